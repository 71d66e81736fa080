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
        {{"--start-ms", "4294967296"}, "not a time"},
        {{"--frame-ms", ""}, "not a time"},
        {{"--threads", "2000"}, "not a thread count"},
        {{"--output", ""}, "not a file name ending in .png"},
        {{"--output", "out.jpg"}, "'out.jpg' is not a file name ending in .png"},
        {{"--output", "out.png.txt"}, "not a file name ending in .png"},
        {{"--output", ".png"}, "not a file name ending in .png"},
        {{"--output", "frames/.png"}, "not a file name ending in .png"},
        {{"--output", "png"}, "not a file name ending in .png"},
        {{"--headless=yes"}, "takes no value"},
        {{"--frames", "0", "--output", "x.png"}, "--frames 0 renders none"},
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &options, &error)) << c.args[0];
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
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
}

}  // namespace
