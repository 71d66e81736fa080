// One-line diagnostics about damaged input and resources that failed. Problems of
// one kind are folded into a single line with a count, so a file with a million
// bad entries still gives one line.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "base/Text.h"

class Diagnostics {
public:
    // kind: what folds repeats together (for instance "vertex count cut in file x");
    // line: the text shown for the first occurrence.
    void Report(const std::string& kind, const std::string& line);
    // One line that stands for problems problems (such as "and 20 more textures not
    // found"): the summary counts each of them.
    void Report(const std::string& kind, const std::string& line, size_t problems);
    // In order of first occurrence; a folded line ends with " (N times)".
    std::vector<std::string> Lines() const;
    size_t TotalReports() const;
    bool Empty() const;
    void Clear();

private:
    struct Entry {
        std::string kind;
        std::string line;
        size_t count;
    };
    std::vector<Entry> entries_;
    size_t total_ = 0;
    size_t dropped_ = 0;  // reports of kinds beyond the kind limit
};

// The process-wide collection the program prints.
Diagnostics& GlobalDiagnostics();
// Prints every collected line as "PREFIX: LINE" (prefix: the program's name) and
// clears the collection.
void PrintDiagnostics(const char* prefix, FILE* stream = stderr);
// Held (quiet): PrintDiagnostics keeps what it would print instead, for a run that
// shows its diagnostics only when it fails; not held again, the held text is dropped.
void HoldDiagnostics(bool held);
// Prints what was held and forgets it.
void PrintHeldDiagnostics(FILE* stream = stderr);
