// A test that runs the program beside the shipped demo: skipped until the demo is
// generated, with a folder of its own and an empty "scratch" folder in it to run in.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

class DemoRunTest : public ::testing::Test {
protected:
    TempFolder temp_;
    const std::filesystem::path work = temp_.Path();

    void SetUp() override
    {
        if (!std::filesystem::exists(SourcePath("assets/demo.3ds")))
            GTEST_SKIP() << "assets/demo.3ds not generated yet";
        std::filesystem::create_directories(work / "scratch");
    }
    // The program run from the scratch folder, with the model names taken from directory.
    RunResult Program(const std::string& arguments, const std::filesystem::path& directory = SourcePath("assets")) const
    {
        return RunViewer(arguments, directory, work / "scratch");
    }
};
