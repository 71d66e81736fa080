// The command line: accepted forms and refused ones.
#include <gtest/gtest.h>

#include <vector>

#include "app/Options.h"

namespace {

bool Parse(std::vector<const char*> args, Options* options, std::string* error)
{
    args.insert(args.begin(), "3dsview");
    return ParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(AppOptions, NoneIsTheFixedProgram)
{
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({}, &options, &error));
    EXPECT_EQ(options.model, "demo.3ds");
    EXPECT_FALSE(options.headless);
    EXPECT_EQ(options.frames, -1);
    EXPECT_TRUE(options.output.empty());
    EXPECT_EQ(options.width, 584);
    EXPECT_EQ(options.height, 561);
    EXPECT_EQ(options.startMs, 1000000u);
    EXPECT_EQ(options.frameMs, 41u);
    EXPECT_EQ(options.threads, -1);
}

TEST(AppOptions, EveryOptionInBothForms)
{
    const std::vector<std::vector<const char*>> forms = {
        {"--headless", "--frames", "12", "--output", "o.png", "--output-dir", "d", "--size", "320x200", "--start-ms",
         "4294967295", "--frame-ms", "0", "--threads", "3", "m.3ds"},
        {"m.3ds", "--headless", "--frames=12", "--output=o.png", "--output-dir=d", "--size=320x200",
         "--start-ms=4294967295", "--frame-ms=0", "--threads=3"},
    };
    for (const auto& args : forms) {
        Options options;
        std::string error;
        ASSERT_TRUE(Parse(args, &options, &error)) << error;
        EXPECT_EQ(options.model, "m.3ds");
        EXPECT_TRUE(options.headless);
        EXPECT_EQ(options.frames, 12);
        EXPECT_EQ(options.output, "o.png");
        EXPECT_EQ(options.outputDir, "d");
        EXPECT_TRUE(options.sizeGiven);
        EXPECT_EQ(options.width, 320);
        EXPECT_EQ(options.height, 200);
        EXPECT_EQ(options.startMs, 4294967295u);
        EXPECT_EQ(options.frameMs, 0u);
        EXPECT_EQ(options.threads, 3);
    }
}

TEST(AppOptions, ResolutionIsSizeWithAComma)
{
    for (const std::vector<const char*>& args :
         {std::vector<const char*>{"--resolution", "320,200"}, std::vector<const char*>{"--resolution=320,200"}}) {
        Options options;
        std::string error;
        ASSERT_TRUE(Parse(args, &options, &error)) << error;
        EXPECT_TRUE(options.sizeGiven);
        EXPECT_EQ(options.width, 320);
        EXPECT_EQ(options.height, 200);
    }
}

TEST(AppOptions, PictureNamesEndInPngInAnyLetterCase)
{
    for (const char* name : {"a.png", "A.PNG", "dir/x.Png", "/tmp/.hidden.pNg", "-.png"}) {
        Options options;
        std::string error;
        EXPECT_TRUE(Parse({"--output", name}, &options, &error)) << name << ": " << error;
        EXPECT_EQ(options.output, name);
    }
}

TEST(AppOptions, ModelAfterDoubleDashMayStartWithADash)
{
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--", "-odd.3ds"}, &options, &error));
    EXPECT_EQ(options.model, "-odd.3ds");
}

TEST(AppOptions, BadCommandLinesAreRefusedWithAReason)
{
    const struct {
        std::vector<const char*> args;
        const char* reasonPart;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"a.3ds", "b.3ds"}, "more than one model"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "-1"}, "not a frame count"},
        {{"--frames", "12x"}, "not a frame count"},
        {{"--frames", "99999999999"}, "not a frame count"},
        {{"--size", "0x10"}, "not a size"},
        {{"--size", "10"}, "not a size"},
        {{"--size", "10x99999"}, "not a size"},
        {{"--size", "x"}, "not a size"},
        {{"--resolution", "320x200"}, "not a size W,H"},
        {{"--resolution", "0,10"}, "not a size W,H"},
        {{"--resolution", "10,99999"}, "not a size W,H"},
        {{"--start-ms", "4294967296"}, "not a time"},
        {{"--frame-ms", ""}, "not a time"},
        {{"--threads", "2000"}, "not a thread count"},
        {{"--face-budget", "0"}, "not a face count"},
        {{"--face-budget", "2147483648"}, "not a face count"},
        {{"--output", ""}, "not a file name ending in .png"},
        {{"--output", "out.jpg"}, "'out.jpg' is not a file name ending in .png"},
        {{"--output", "out.png.txt"}, "not a file name ending in .png"},
        {{"--output", ".png"}, "not a file name ending in .png"},
        {{"--output", "frames/.png"}, "not a file name ending in .png"},
        {{"--output", "png"}, "not a file name ending in .png"},
        {{"--headless=yes"}, "takes no value"},
        {{"--frames", "0", "--output", "x.png"}, "--frames 0 renders none"},
        {{"--orbit", "30"}, "not two angles"},
        {{"--orbit", "30,"}, "not two angles"},
        {{"--orbit", "30,89.5"}, "EL from -89 to 89"},
        {{"--orbit", "nan,0"}, "not two angles"},
        {{"--orbit", "1e39,0"}, "not two angles"},
        {{"--orbit", "30 ,10"}, "not two angles"},
        {{"--zoom", "0"}, "not a factor above 0"},
        {{"--zoom", "-2"}, "not a factor above 0"},
        {{"--zoom", "inf"}, "not a factor above 0"},
        {{"--zoom", "2x"}, "not a factor above 0"},
        {{"--no-vsync=1"}, "takes no value"},
        {{"--png-compression", "best"}, "'best' is not fast or small"},
        {{"--info", "--output", "x.png"}, "take no --output"},
        {{"--json", "--animation", "x.png"}, "take no --output"},
        {{"--keyframe", "3"}, "--keyframe needs --authored"},
        {{"--classic", "--camera", "file", "m.3ds"}, "--camera needs --authored"},
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &options, &error)) << c.args[0];
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
    }
}

TEST(AppOptions, TheViewsOptions)
{
    const struct {
        std::vector<const char*> args;
        float azimuth, elevation, zoom;
        bool noVsync;
    } cases[] = {
        {{}, 0.0f, 0.0f, 1.0f, false},
        {{"--orbit", "0,0", "--zoom", "1"}, 0.0f, 0.0f, 1.0f, false},
        {{"--orbit=-45.5,89", "--zoom=0.25", "--no-vsync"}, -45.5f, 89.0f, 0.25f, true},
        {{"--orbit", "720,-89", "--zoom", "1e3"}, 720.0f, -89.0f, 1000.0f, false},
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        ASSERT_TRUE(Parse(c.args, &options, &error)) << error;
        EXPECT_EQ(options.orbitAzimuth, c.azimuth);
        EXPECT_EQ(options.orbitElevation, c.elevation);
        EXPECT_EQ(options.zoom, c.zoom);
        EXPECT_EQ(options.noVsync, c.noVsync);
    }
}

TEST(AppOptions, HelpListsEveryOptionWithTheDefaultsOfOptions)
{
    const std::string help = OptionsHelp();
    for (const std::string& name : OptionNames()) {
        const bool listed = help.find("  " + name + " ") != std::string::npos ||
                            help.find(", " + name + " ") != std::string::npos ||
                            help.find("  " + name + ",") != std::string::npos;
        EXPECT_TRUE(listed) << name;
    }
    const Options defaults;
    EXPECT_NE(help.find(std::to_string(defaults.width) + "x" + std::to_string(defaults.height)), std::string::npos);
    EXPECT_NE(help.find("(default: " + std::to_string(defaults.startMs) + ")"), std::string::npos);
    EXPECT_NE(help.find("(default: " + std::to_string(defaults.frameMs) + ")"), std::string::npos);
    // And the window's keys and mouse actions.
    for (const char* control : {"In the window:", "Escape", "Space", "Page Down", "F11", "left drag", "wheel"}) {
        EXPECT_NE(help.find(control), std::string::npos) << control;
    }
}

}  // namespace
