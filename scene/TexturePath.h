// Where a model's texture name is found on disk.
#pragma once
#include <string>
#include <vector>

// Looks for the texture a model names, in this order:
// 1. the name exactly as given, relative to the current directory;
// 2. the model file's folder followed by the name;
// 3. in the current directory, then in the model's folder, every component of the
//    name matched without regard to ASCII case, with '\' taken as '/'.
// A name that is absolute or has a ".." component gets only tries 1 and 2, so the
// case-insensitive search never leaves its base folder. Returns the path to open
// (relative to the current directory), or "" when nothing matches; every path
// checked is listed in tried (when given), in order.
std::string ResolveTexturePath(const std::string& name, const std::string& modelPath, std::vector<std::string>* tried);
