// The model summary of --info: for people, or one JSON document with --json.
#pragma once
#include <cstdio>
#include <string>

struct InfoOptions {
    std::string modelPath;
    bool json = false;
};

// Reads the model, prints the summary to out and the diagnostics to standard error.
// Returns the exit status: 0, or 1 when the model cannot be opened.
int RunInfo(const InfoOptions& options, FILE* out = stdout);
