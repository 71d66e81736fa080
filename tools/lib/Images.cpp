/*
 * Holds a picture as a flat array of RGBA bytes, lets callers draw into it pixel by pixel, and
 * turns it into image files. BMP, JPEG, PNG and TGA go through stb_image_write, with Rgb dropping
 * the alpha first for the three-channel ones; DDS is laid out by hand, with stb_dxt compressing
 * its 4x4 blocks. The writers report failure as false plus a message, set by Result, WriteBytes or
 * the size check in WriteDds. The noise functions stand apart and keep no state, so the same
 * arguments give the same value.
 */
#include "tools/lib/Images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>

namespace tools {

Picture::Picture(int w, int h, Rgba fill) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4)
{
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = fill.r;
        rgba[i + 1] = fill.g;
        rgba[i + 2] = fill.b;
        rgba[i + 3] = fill.a;
    }
}

Rgba Picture::Get(int x, int y) const
{
    // There is no range check here, unlike in Set and Blend: x must lie in 0 to width - 1 and y in
    // 0 to height - 1.
    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void Picture::Set(int x, int y, Rgba c)
{
    // Pixels outside the picture are dropped, so a shape may be drawn across its edges.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

void Picture::Blend(int x, int y, Rgba c, float t)
{
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    t = std::clamp(t, 0.0f, 1.0f);
    uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    const uint8_t in[3] = {c.r, c.g, c.b};
    // Works in float and rounds to nearest: a channel at 100 blended with 200 at t = 0.25 becomes
    // 125. With t clamped to [0, 1] the result stays between the two bytes.
    for (int i = 0; i < 3; ++i) p[i] = uint8_t(std::lround(float(p[i]) + (float(in[i]) - float(p[i])) * t));
}

namespace {

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    // Lowest byte first, whatever the host's byte order: 124 is stored as 7C 00 00 00.
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

bool WriteBytes(const std::vector<uint8_t>& bytes, const std::string& path, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing writes out what stdio still buffers, so a full disk may show up here even though
    // fwrite succeeded.
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok && error) *error = "cannot write " + path;
    return ok;
}

std::vector<uint8_t> Rgb(const Picture& picture)
{
    std::vector<uint8_t> rgb(size_t(picture.width) * size_t(picture.height) * 3);
    // The two offsets step by 4 and 3, so pixel 2 moves from byte 8 to byte 6 and its alpha is
    // left behind.
    for (size_t i = 0, j = 0; i < picture.rgba.size(); i += 4, j += 3) std::memcpy(&rgb[j], &picture.rgba[i], 3);
    return rgb;
}

bool Result(int written, const std::string& path, std::string* error)
{
    if (!written && error) *error = "cannot write " + path;
    return written != 0;
}

uint32_t Hash(int x, int y, uint32_t seed)
{
    uint32_t h = seed * 0x9E3779B9u ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float Lattice(int x, int y, uint32_t seed, int period)
{
    // The second remainder is for negative x: with period 8, -1 gives -1, then 7, the cell left of
    // 0.
    if (period > 0) x = ((x % period) + period) % period;
    // 24 bits fit a float exactly, so the largest value is (2^24 - 1) / 2^24 and 1 is not reached.
    return float(Hash(x, y, seed) >> 8) / float(1u << 24);
}

}  // namespace

std::vector<uint8_t> EncodeDds(const Picture& picture, DdsFormat format)
{
    const bool dxt5 = format == DdsFormat::Dxt5;
    const size_t blockBytes = dxt5 ? 16 : 8;
    const int blocksX = picture.width / 4;
    const int blocksY = picture.height / 4;
    // Zero-filled, so header fields not set below read as 0. An 8x8 picture has 4 blocks: 128 + 32
    // bytes as DXT1, 128 + 64 as DXT5.
    std::vector<uint8_t> out(128 + size_t(blocksX) * size_t(blocksY) * blockBytes, 0);
    std::memcpy(&out[0], "DDS ", 4);
    PutU32(out, 4, 124);
    PutU32(out, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    PutU32(out, 12, uint32_t(picture.height));
    PutU32(out, 16, uint32_t(picture.width));
    PutU32(out, 20, uint32_t(size_t(blocksX) * size_t(blocksY) * blockBytes));
    PutU32(out, 76, 32);   // pixel format size
    PutU32(out, 80, 0x4);  // four-character code present
    std::memcpy(&out[84], dxt5 ? "DXT5" : "DXT1", 4);
    PutU32(out, 108, 0x1000);  // a texture

    size_t at = 128;
    for (int by = 0; by < blocksY; ++by) {
        for (int bx = 0; bx < blocksX; ++bx) {
            uint8_t block[64];
            for (int y = 0; y < 4; ++y) {
                // One row of the block is 4 pixels of 4 bytes. In an 8-pixel-wide picture, row 2
                // of block (1, 0) starts at byte (2 * 8 + 4) * 4 = 80.
                std::memcpy(&block[y * 16],
                            &picture.rgba[(size_t(by * 4 + y) * size_t(picture.width) + size_t(bx * 4)) * 4], 16);
            }
            // The alpha flag must agree with blockBytes: with 1, stb_dxt writes 16 bytes, with 0
            // it writes 8.
            stb_compress_dxt_block(&out[at], block, dxt5 ? 1 : 0, STB_DXT_HIGHQUAL);
            at += blockBytes;
        }
    }
    return out;
}

bool WriteBmp(const Picture& picture, const std::string& path, std::string* error)
{
    // The temporary from Rgb lives until the whole expression ends, so its data stays valid during
    // the call.
    return Result(stbi_write_bmp(path.c_str(), picture.width, picture.height, 3, Rgb(picture).data()), path, error);
}

bool WriteJpeg(const Picture& picture, const std::string& path, std::string* error)
{
    return Result(stbi_write_jpg(path.c_str(), picture.width, picture.height, 3, Rgb(picture).data(), 92), path, error);
}

bool WritePngFile(const Picture& picture, const std::string& path, std::string* error)
{
    return Result(
        stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4), path,
        error);
}

bool WriteTga(const Picture& picture, const std::string& path, std::string* error)
{
    return Result(stbi_write_tga(path.c_str(), picture.width, picture.height, 3, Rgb(picture).data()), path, error);
}

bool WriteDds(const Picture& picture, DdsFormat format, const std::string& path, std::string* error)
{
    // Checked before encoding because EncodeDds divides by 4 and would drop the remainder: 10
    // pixels would give 2 blocks.
    if (picture.width % 4 != 0 || picture.height % 4 != 0 || picture.width <= 0 || picture.height <= 0) {
        if (error) *error = path + ": DDS pictures must be a multiple of 4 pixels wide and high";
        return false;
    }
    return WriteBytes(EncodeDds(picture, format), path, error);
}

float Noise2(float x, float y, uint32_t seed, int period)
{
    // floor rather than a plain cast keeps cells even below zero: x = -0.25 lies in cell -1 at
    // 0.75.
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const int ix = int(fx);
    const int iy = int(fy);
    float tx = x - fx;
    float ty = y - fy;
    // The smoothstep curve is flat at 0 and 1, so neighbouring cells join without a crease; 0.25
    // becomes 0.15625.
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    const float a = Lattice(ix, iy, seed, period);
    const float b = Lattice(ix + 1, iy, seed, period);
    const float c = Lattice(ix, iy + 1, seed, period);
    const float d = Lattice(ix + 1, iy + 1, seed, period);
    const float top = a + (b - a) * tx;
    const float bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

float Fractal2(float x, float y, uint32_t seed, int octaves, int period)
{
    float sum = 0.0f;
    float weight = 0.5f;
    float total = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += Noise2(x, y, seed + uint32_t(i) * 101u, period) * weight;
        total += weight;
        x *= 2.0f;
        y *= 2.0f;
        // Coordinates double with each octave, so the wrap must too: a period of 4 at x equals a
        // period of 8 at 2x.
        if (period > 0) period *= 2;
        weight *= 0.5f;
    }
    // Dividing by the weights used (0.875 for three octaves) keeps the range of Noise2. octaves
    // must be at least 1, or this is 0 / 0.
    return sum / total;
}

}  // namespace tools
