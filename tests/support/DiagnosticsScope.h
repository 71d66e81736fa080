// The process-wide diagnostics for one test or one case: cleared when the scope
// begins and when it ends, so that what a test sees is what its own code reported.
#pragma once
#include <string>
#include <vector>

#include "base/Diagnostics.h"

class DiagnosticsScope {
public:
    DiagnosticsScope() { GlobalDiagnostics().Clear(); }
    ~DiagnosticsScope() { GlobalDiagnostics().Clear(); }
    DiagnosticsScope(const DiagnosticsScope&) = delete;
    DiagnosticsScope& operator=(const DiagnosticsScope&) = delete;

    // The lines so far, in order of first occurrence.
    std::vector<std::string> Lines() const { return GlobalDiagnostics().Lines(); }
    // The lines so far, leaving the collection empty.
    std::vector<std::string> Take()
    {
        std::vector<std::string> lines = GlobalDiagnostics().Lines();
        GlobalDiagnostics().Clear();
        return lines;
    }
    bool Empty() const { return GlobalDiagnostics().Empty(); }
    void Clear() { GlobalDiagnostics().Clear(); }
};
