// Where a model's texture name is found on disk, and only inside the model's folder
// and the current directory.
#pragma once
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// Looks for the texture a model names, in this order:
// 1. the name exactly as given, relative to the current directory;
// 2. the model file's folder followed by the name;
// 3. in the current directory, then in the model's folder, every component of the
//    name matched without regard to ASCII case, with '\' taken as '/'.
// A try whose path would lead out of both the current directory and the model's
// folder (by its ".." components) is not made, and the case-insensitive search is
// made only for names without "..". A name that is absolute (a drive letter of the
// tools that wrote the model counts) or whose every exact try would lead out is
// looked up by its base name in the model's folder alone: as spelled, then in any
// letter case (byBaseName says so). Only regular files are found.
//
// FindAnyExtension goes on where that finds nothing: the same name with its extension
// (the part of its last component after the last '.', if any) replaced by each of
// TEXTURE_EXTENSIONS in turn, its own skipped, each looked up as above, in the same
// folders; the first found is used (otherExtension says so). tried keeps the tries
// of the name as spelled.
struct TextureLookup {
    std::string path;                // the path to open, relative to the current directory; "" when none
    std::vector<std::string> tried;  // every path checked, in order
    bool byBaseName = false;         // the name led outside, and its base name was looked up
    bool otherExtension = false;     // path has another extension than the name
};

// The extensions of the image files the program reads, in the order a texture not
// found as named is looked for under them.
inline constexpr const char* TEXTURE_EXTENSIONS[] = {"png", "jpg", "jpeg", "bmp", "tga", "dds"};

// The lookups of one load: each folder is listed at most once, however many names
// are looked up in it, and each name is looked up once.
class TextureFinder {
public:
    explicit TextureFinder(const std::string& modelPath);
    const TextureLookup& Find(const std::string& name);
    // Find, then the other extensions where it finds nothing; told to the lookup observer.
    const TextureLookup& FindAnyExtension(const std::string& name);

private:
    const TextureLookup& LookUpAnyExtension(const std::string& name);
    // The entries of folder ("" for the current directory), by lower-case name.
    const std::unordered_multimap<std::string, std::string>& Listing(const std::string& folder);
    std::string MatchIgnoringCase(const std::string& base, const std::vector<std::string>& parts);
    bool Inside(const std::string& path) const;

    std::string modelFolder_;
    std::string currentRoot_;  // the current directory, absolute and lexically normal
    std::string modelRoot_;    // the model's folder, the same way
    std::map<std::string, std::unordered_multimap<std::string, std::string>> listings_;
    std::map<std::string, TextureLookup> found_;
    std::map<std::string, TextureLookup> foundAnyExtension_;  // names Find found nothing for
};

// Told every FindAnyExtension of every finder: the name and what was found (the
// program's verbose listing, its live reload's textures). Null: nobody.
using TextureLookupObserver = void (*)(const std::string& name, const TextureLookup& lookup);
void SetTextureLookupObserver(TextureLookupObserver observer);

// One lookup of its own (a finder for a single name).
std::string ResolveTexturePath(const std::string& name, const std::string& modelPath, std::vector<std::string>* tried);
