// The shipped demo: a small animated scene laid out for the viewer's fixed
// camera (at (0, 1, -250) looking at the origin) and its point light at
// (0, 0, -100), and the procedural texture pictures its materials name.
#pragma once
#include <string>
#include <vector>

#include "tools/lib/Images.h"
#include "tools/lib/Writer3ds.h"

namespace tools {

enum class ImageKind { Bmp, Jpeg, Png, Tga, Dxt1, Dxt5 };

struct DemoTexture {
    std::string file;
    ImageKind kind;
    Picture picture;
};

SceneDesc BuildDemoScene();
std::vector<DemoTexture> BuildDemoTextures();

// Writes directory/demo.3ds and every texture file it names.
bool WriteDemo(const std::string& directory, std::string* error);

}  // namespace tools
