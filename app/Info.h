// The model summary of --info: for people, or one JSON document with --json.
#pragma once
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "anim/AuthoredView.h"
#include "model/Model3DS.h"

struct InfoOptions {
    std::string modelPath;
    bool json = false;
    uint64_t textureMemory = DEFAULT_TEXTURE_MEMORY;  // as the program would load them
    bool authored = false;  // add the authored pose at keyframe (NaN: the start frame) and the authored data
    double keyframe = std::numeric_limits<double>::quiet_NaN();
    int64_t faceBudget = DEFAULT_FACE_BUDGET;  // posed faces the authored view counts
};

// Reads the model, prints the summary to out and the diagnostics to standard error.
// Returns the exit status: 0, or 1 when the model cannot be opened.
int RunInfo(const InfoOptions& options, FILE* out = stdout);
