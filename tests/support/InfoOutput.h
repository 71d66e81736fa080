// What --info prints for a model, run in-process.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "app/Info.h"
#include "tests/support/Streams.h"

struct InfoOutput {
    int status;
    std::string out;
};

// RunInfo on the model at path, as JSON when json is set: its exit status and its output.
inline InfoOutput RunInfoOn(const std::string& path, bool json)
{
    teststream::MemoryOutput out;
    InfoOptions options;
    options.modelPath = path;
    options.json = json;
    const int status = RunInfo(options, out.get());
    return InfoOutput{status, out.Text()};
}

// The output for a model that loads (exit status 0).
inline std::string InfoText(const std::string& path, bool json)
{
    const InfoOutput output = RunInfoOn(path, json);
    EXPECT_EQ(output.status, 0) << path;
    return output.out;
}
