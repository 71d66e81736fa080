// Procedural pictures and the image files the demo's materials name: BMP, JPEG,
// PNG and TGA through stb_image_write, DDS (DXT1, DXT5) written here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct Rgba {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a = 255;
};

// RGBA pixels, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    Picture(int w, int h, Rgba fill = {0, 0, 0, 255});
    Rgba Get(int x, int y) const;
    void Set(int x, int y, Rgba c);
    // Blends c over the pixel with weight t in [0, 1]; the pixel's alpha is kept.
    void Blend(int x, int y, Rgba c, float t);
};

enum class DdsFormat { Dxt1, Dxt5 };

// A DDS file of one level: the 128-byte header and the compressed 4x4 blocks.
// Width and height must be multiples of 4.
std::vector<uint8_t> EncodeDds(const Picture& picture, DdsFormat format);

// Each writes the picture to path; false with *error set on failure.
bool WriteBmp(const Picture& picture, const std::string& path, std::string* error);
bool WriteJpeg(const Picture& picture, const std::string& path, std::string* error);
bool WritePngFile(const Picture& picture, const std::string& path, std::string* error);
bool WriteTga(const Picture& picture, const std::string& path, std::string* error);
bool WriteDds(const Picture& picture, DdsFormat format, const std::string& path, std::string* error);

// Smooth deterministic noise in [0, 1): value noise over an integer lattice,
// summed over octaves; wraps every `period` lattice cells in x (0: no wrap).
float Noise2(float x, float y, uint32_t seed, int period = 0);
float Fractal2(float x, float y, uint32_t seed, int octaves, int period = 0);

}  // namespace tools
