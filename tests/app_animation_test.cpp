// --animation end to end, read back by a chunk reader of the test's own: the APNG
// structure (chunk CRCs, sequence numbers, frame count, delays, loop), every frame
// composed as a player composes it against the frames --output-dir writes, the
// keyframer's cycle, and the first frame as a plain PNG decoder shows it.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Builder3ds.h"
#include "tests/support/DemoRunTest.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;
using namespace b3ds;

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// CRC-32 of PNG chunks, bit by bit.
uint32_t Crc(const uint8_t* data, size_t size)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

struct AnimationFrame {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint16_t delayNumerator = 0, delayDenominator = 0;
    uint8_t dispose = 0, blend = 0;
    std::vector<uint8_t> stream;  // the frame's zlib stream (IDAT, or fdAT without sequence numbers)
};

struct Animation {
    std::vector<uint8_t> header;  // IHDR's data
    uint32_t width = 0, height = 0;
    uint32_t declaredFrames = 0, plays = 0;
    std::vector<AnimationFrame> frames;
};

// Reads an APNG, checking its structure; returns what is wrong, or "".
std::string ReadAnimation(const std::vector<uint8_t>& file, Animation* animation)
{
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), SIGNATURE, 8) != 0) return "no PNG signature";
    std::vector<Chunk> chunks;
    for (size_t at = 8; at < file.size();) {
        if (file.size() - at < 12) return "a chunk cut short";
        const uint32_t length = Be32(&file[at]);
        if (file.size() - at - 12 < length) return "a chunk longer than the file";
        const uint8_t* type = &file[at + 4];
        if (Crc(type, length + 4) != Be32(type + 4 + length)) return "bad CRC in " + std::string(type, type + 4);
        chunks.push_back({std::string(type, type + 4), std::vector<uint8_t>(type + 4, type + 4 + length)});
        at += 12 + length;
    }
    if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13) return "IHDR is not first";
    if (chunks.back().type != "IEND") return "IEND is not last";
    animation->header = chunks[0].data;
    animation->width = Be32(&chunks[0].data[0]);
    animation->height = Be32(&chunks[0].data[4]);
    uint32_t sequence = 0;
    bool sawIdat = false, sawActl = false;
    for (size_t i = 1; i + 1 < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        if (c.type == "acTL") {
            if (sawActl || sawIdat || c.data.size() != 8) return "acTL misplaced or malformed";
            sawActl = true;
            animation->declaredFrames = Be32(&c.data[0]);
            animation->plays = Be32(&c.data[4]);
        } else if (c.type == "fcTL") {
            if (c.data.size() != 26) return "fcTL malformed";
            if (Be32(&c.data[0]) != sequence++) return "fcTL out of sequence";
            AnimationFrame frame;
            frame.width = Be32(&c.data[4]);
            frame.height = Be32(&c.data[8]);
            frame.x = Be32(&c.data[12]);
            frame.y = Be32(&c.data[16]);
            frame.delayNumerator = Be16(&c.data[20]);
            frame.delayDenominator = Be16(&c.data[22]);
            frame.dispose = c.data[24];
            frame.blend = c.data[25];
            if (frame.width == 0 || frame.height == 0 || frame.x + frame.width > animation->width ||
                frame.y + frame.height > animation->height) {
                return "a frame outside the canvas";
            }
            animation->frames.push_back(frame);
        } else if (c.type == "IDAT") {
            // The default image is the first frame: its fcTL comes first and covers the canvas.
            if (!sawActl || animation->frames.size() != 1) return "IDAT is not the first frame's";
            const AnimationFrame& first = animation->frames[0];
            if (first.x != 0 || first.y != 0 || first.width != animation->width || first.height != animation->height)
                return "the first frame is not the whole canvas";
            sawIdat = true;
            animation->frames[0].stream.insert(animation->frames[0].stream.end(), c.data.begin(), c.data.end());
        } else if (c.type == "fdAT") {
            if (animation->frames.size() < 2 || c.data.size() < 4) return "fdAT before a later frame's fcTL";
            if (Be32(&c.data[0]) != sequence++) return "fdAT out of sequence";
            animation->frames.back().stream.insert(animation->frames.back().stream.end(), c.data.begin() + 4,
                                                   c.data.end());
        } else {
            return "unexpected chunk " + c.type;
        }
    }
    if (!sawIdat) return "no IDAT";
    if (animation->declaredFrames != animation->frames.size()) return "acTL's frame count is not the frames'";
    for (const AnimationFrame& frame : animation->frames) {
        if (frame.stream.empty()) return "a frame without data";
    }
    return "";
}

// A frame's rectangle decoded by stb_image, as the PNG its rows would make alone: RGB.
std::vector<uint8_t> DecodeRectangle(const Animation& animation, const AnimationFrame& frame)
{
    auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(data.size() >> s));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const uint32_t crc = Crc(&out[start], data.size() + 4);
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header = animation.header;
    for (int k = 0; k < 4; ++k) {
        header[k] = uint8_t(frame.width >> (24 - 8 * k));
        header[4 + k] = uint8_t(frame.height >> (24 - 8 * k));
    }
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", frame.stream);
    chunk(png, "IEND", {});
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &channels, 3);
    if (pixels == nullptr) return {};
    std::vector<uint8_t> rgb(pixels, pixels + size_t(w) * h * 3);
    stbi_image_free(pixels);
    return rgb;
}

// Every frame as a player shows it: each rectangle replaces its pixels (blend
// source) and stays for the next frame (dispose none).
std::vector<std::vector<uint8_t>> Compose(const Animation& animation)
{
    std::vector<std::vector<uint8_t>> shown;
    std::vector<uint8_t> canvas(size_t(animation.width) * animation.height * 3, 0);
    for (const AnimationFrame& frame : animation.frames) {
        const std::vector<uint8_t> rgb = DecodeRectangle(animation, frame);
        if (rgb.size() != size_t(frame.width) * frame.height * 3) return {};
        for (uint32_t y = 0; y < frame.height; ++y) {
            std::memcpy(&canvas[(size_t(frame.y + y) * animation.width + frame.x) * 3],
                        &rgb[size_t(y) * frame.width * 3], size_t(frame.width) * 3);
        }
        shown.push_back(canvas);
    }
    return shown;
}

std::vector<uint8_t> DecodeFile(const fs::path& path)
{
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (pixels == nullptr) return {};
    std::vector<uint8_t> rgb(pixels, pixels + size_t(w) * h * 3);
    stbi_image_free(pixels);
    return rgb;
}

std::string FrameName(size_t number)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05zu.png", number);
    return name;
}

class AppAnimation : public DemoRunTest {
protected:
    // The animation of a run and the frames of the same run as --output-dir writes them.
    void Run(const std::string& arguments, const std::string& model, Animation* animation, const fs::path& frames,
             const fs::path& directory = SourcePath("assets"))
    {
        const fs::path file = work / "animation.png";
        const RunResult run = Program(
            arguments + " --animation " + Quote(file) + " --output-dir " + Quote(frames) + " " + model, directory);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string problem = ReadAnimation(ReadFileBytes(file), animation);
        ASSERT_EQ(problem, "");
    }
};

// Without --frames: one cycle of the demo's keyframer, 48 keys of three steps each,
// so that the frame after the last is the first again and the loop has no seam.
TEST_F(AppAnimation, OneKeyframerCycleLoopingForEver)
{
    Animation animation;
    Run("--classic --size 160x120", "demo.3ds", &animation, work / "frames");
    ASSERT_EQ(animation.frames.size(), 144u);
    EXPECT_EQ(animation.plays, 0u);  // for ever
    EXPECT_EQ(animation.width, 160u);
    EXPECT_EQ(animation.height, 120u);
    EXPECT_EQ(animation.header[9], 2);  // RGB
    size_t partial = 0;
    for (const AnimationFrame& frame : animation.frames) {
        EXPECT_EQ(frame.delayNumerator, 41);
        EXPECT_EQ(frame.delayDenominator, 1000);
        EXPECT_EQ(frame.dispose, 0);
        EXPECT_EQ(frame.blend, 0);
        if (size_t(frame.width) * frame.height < 160u * 120u) ++partial;
    }
    EXPECT_EQ(partial, 143u) << "every later frame holds only the rectangle that changed";
    const std::vector<std::vector<uint8_t>> shown = Compose(animation);
    ASSERT_EQ(shown.size(), 144u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], DecodeFile(work / "frames" / FrameName(i + 1))) << "frame " << i + 1;
    }
    // The cycle: frame 145 of a longer run is frame 1 again; frame 144 was not.
    ASSERT_EQ(
        Program("--classic --headless --size 160x120 --frames 145 --output-dir " + Quote(work / "long") + " demo.3ds")
            .status,
        0);
    EXPECT_EQ(DecodeFile(work / "long" / FrameName(145)), shown[0]);
    EXPECT_NE(shown[143], shown[0]);
}

// In the authored and the modelled view the cycle is the keyframer's frames at 30 a
// second: the demo's 48 frames last 1600 ms, 40 frames of 40 ms, and the 41st is the
// first again.
TEST_F(AppAnimation, AnAuthoredCycleLastsFromTheStartFrameToTheEndFrame)
{
    for (const std::string view : {"--classic --authored ", ""}) {
        SCOPED_TRACE(view);
        Animation animation;
        Run(view + "--frame-ms 40 --size 96x64", "demo.3ds", &animation, work / "frames");
        ASSERT_EQ(animation.frames.size(), 40u);
        ASSERT_EQ(Program(view + "--headless --frame-ms 40 --size 96x64 --frames 41 --output-dir " +
                          Quote(work / "long") + " demo.3ds")
                      .status,
                  0);
        EXPECT_EQ(DecodeFile(work / "long" / FrameName(41)), DecodeFile(work / "long" / FrameName(1)));
        const std::vector<std::vector<uint8_t>> shown = Compose(animation);
        ASSERT_EQ(shown.size(), 40u);
        EXPECT_EQ(shown[39], DecodeFile(work / "long" / FrameName(40)));
        // 1600 ms in frames of 41 ms: 40 frames, the last one short of the end.
        Animation longer;
        Run(view + "--size 96x64", "demo.3ds", &longer, work / "frames41");
        EXPECT_EQ(longer.frames.size(), 40u);
        // A keyframer frame held still is one frame.
        Animation held;
        Run(view + "--keyframe 12 --size 96x64", "demo.3ds", &held, work / "held");
        EXPECT_EQ(held.frames.size(), 1u);
        for (const char* folder : {"frames", "long", "frames41", "held"}) fs::remove_all(work / folder);
    }
}

// A plain PNG decoder, which knows no animation chunks, shows the first frame.
TEST_F(AppAnimation, APlainDecoderShowsTheFirstFrame)
{
    Animation animation;
    Run("--classic --frames 3 --size 96x64", "demo.3ds", &animation, work / "frames");
    const std::vector<uint8_t> first = DecodeFile(work / "animation.png");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, DecodeFile(work / "frames" / FrameName(1)));
}

TEST_F(AppAnimation, FrameCountAndDelayFollowTheOptions)
{
    const struct {
        std::string arguments;
        size_t frames;
        uint16_t numerator, denominator;
    } cases[] = {
        {"--frames 5 --frame-ms 100", 5, 100, 1000},
        {"--frames 2 --frame-ms 0", 2, 0, 1000},
        {"--frames 2 --frame-ms 65535", 2, 65535, 1000},
        {"--frames 2 --frame-ms 70000", 2, 7000, 100},  // past 16 bits: hundredths of a second
        {"--frames 2 --frame-ms 4294967295", 2, 65535, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Animation animation;
        const fs::path frames = work / std::to_string(c.frames);
        Run(c.arguments + " --size 64x48", "demo.3ds", &animation, frames);
        ASSERT_EQ(animation.frames.size(), c.frames);
        for (const AnimationFrame& frame : animation.frames) {
            EXPECT_EQ(frame.delayNumerator, c.numerator);
            EXPECT_EQ(frame.delayDenominator, c.denominator);
        }
        fs::remove_all(frames);
    }
}

// A model without a keyframer: its cycle is the clock's three steps, and frames that
// change nothing hold one unchanged pixel.
TEST_F(AppAnimation, FramesThatChangeNothingHoldOnePixel)
{
    const fs::path model = work / "still.3ds";
    const Bytes triangle = Ck(0x4000, {Str("tri"), Ck(0x4100, {Ck(0x4110, {U16(3), F32(-20), F32(0), F32(-20), F32(20),
                                                                           F32(0), F32(-20), F32(0), F32(0), F32(20)}),
                                                               Ck(0x4120, {U16(1), U16(0), U16(1), U16(2), U16(0)})})});
    const Bytes file = MeshFile({triangle});
    std::FILE* out = std::fopen(model.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    Animation animation;
    Run("--classic --size 64x48", "still.3ds", &animation, work / "frames", work);
    ASSERT_EQ(animation.frames.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(animation.frames[i].width, 1u);
        EXPECT_EQ(animation.frames[i].height, 1u);
        EXPECT_EQ(animation.frames[i].x, 0u);
        EXPECT_EQ(animation.frames[i].y, 0u);
    }
    const std::vector<std::vector<uint8_t>> shown = Compose(animation);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2], DecodeFile(work / "frames" / FrameName(1)));
}

TEST_F(AppAnimation, BadAnimationCommandLines)
{
    const char* cases[] = {
        "--animation out.gif demo.3ds", "--animation out.png --frames 0 demo.3ds",
        "--animation out.png --frame-ms 0 demo.3ds",  // the cycle would never end
    };
    for (const char* arguments : cases) {
        SCOPED_TRACE(arguments);
        const RunResult run = Program(arguments, work);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(work / "out.png"));
    }
}

}  // namespace
