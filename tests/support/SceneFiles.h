// Small model and image files for scene tests, written into a folder of the
// build tree that the test makes its current directory.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Builder3ds.h"

namespace scenefiles {

using b3ds::Bytes;

inline Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A material block with a 24-bit diffuse colour and, when texture is not empty,
// a texture map naming it.
inline Bytes MaterialBlock(const std::string& name, uint8_t r, uint8_t g, uint8_t b, const std::string& texture = "")
{
    using namespace b3ds;
    Bytes block = Cat({Ck(0xA000, {Str(name)}), Ck(0xA020, {Ck(0x0011, {U8(r), U8(g), U8(b)})})});
    if (!texture.empty()) {
        block = Cat({block, Ck(0xA200, {Ck(0xA300, {Str(texture)})})});
    }
    return Ck(0xAFFF, {block});
}

// A 24-bit bitmap; pixels are 0xRRGGBB, rows from the top.
inline Bytes Bitmap(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels)
{
    using namespace b3ds;
    const uint32_t row = (width * 3 + 3) / 4 * 4;
    Bytes file = Cat({Text("BM"), U32(54 + row * height), U32(0), U32(54), U32(40), U32(width), U32(height), U16(1),
                      U16(24), U32(0), U32(row * height), U32(2835), U32(2835), U32(0), U32(0)});
    for (uint32_t y = height; y-- > 0;) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = pixels[y * width + x];
            file.push_back(static_cast<uint8_t>(p));
            file.push_back(static_cast<uint8_t>(p >> 8));
            file.push_back(static_cast<uint8_t>(p >> 16));
        }
        for (uint32_t pad = width * 3; pad < row; ++pad) {
            file.push_back(0);
        }
    }
    return file;
}

inline void Write(const std::string& path, const Bytes& bytes)
{
    FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fclose(stream);
}

// Makes BINARY_DIR/scene-files/<test name> the current directory while it lives.
class InTestFolder {
public:
    InTestFolder()
    {
        previous_ = std::filesystem::current_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path folder = std::filesystem::path(BINARY_DIR) / "scene-files" /
                                             (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~InTestFolder() { std::filesystem::current_path(previous_); }
    InTestFolder(const InTestFolder&) = delete;
    InTestFolder& operator=(const InTestFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace scenefiles
