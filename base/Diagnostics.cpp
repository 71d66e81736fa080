#include "base/Diagnostics.h"

#include <mutex>

namespace {

constexpr size_t MAX_KINDS = 256;
std::mutex g_diagnosticsMutex;

}  // namespace

void Diagnostics::Report(const std::string& kind, const std::string& line) { Report(kind, line, 1); }

void Diagnostics::Report(const std::string& kind, const std::string& line, size_t problems)
{
    std::lock_guard<std::mutex> lock(g_diagnosticsMutex);
    total_ += problems;
    for (Entry& entry : entries_) {
        if (entry.kind == kind) {
            ++entry.count;
            return;
        }
    }
    if (entries_.size() >= MAX_KINDS) {
        ++dropped_;
        return;
    }
    entries_.push_back(Entry{kind, line, 1});
}

std::vector<std::string> Diagnostics::Lines() const
{
    std::lock_guard<std::mutex> lock(g_diagnosticsMutex);
    std::vector<std::string> lines;
    lines.reserve(entries_.size() + 1);
    for (const Entry& entry : entries_) {
        if (entry.count == 1) {
            lines.push_back(entry.line);
        } else {
            lines.push_back(entry.line + " (" + std::to_string(entry.count) + " times)");
        }
    }
    if (dropped_ > 0) {
        lines.push_back(std::to_string(dropped_) + " further problems of other kinds");
    }
    return lines;
}

size_t Diagnostics::TotalReports() const
{
    std::lock_guard<std::mutex> lock(g_diagnosticsMutex);
    return total_;
}

bool Diagnostics::Empty() const
{
    std::lock_guard<std::mutex> lock(g_diagnosticsMutex);
    return entries_.empty() && dropped_ == 0;
}

void Diagnostics::Clear()
{
    std::lock_guard<std::mutex> lock(g_diagnosticsMutex);
    entries_.clear();
    total_ = 0;
    dropped_ = 0;
}

Diagnostics& GlobalDiagnostics()
{
    static Diagnostics diagnostics;
    return diagnostics;
}

namespace {

bool g_held = false;
std::string g_heldText;

}  // namespace

void PrintDiagnostics(const char* prefix, FILE* stream)
{
    Diagnostics& diagnostics = GlobalDiagnostics();
    const std::vector<std::string> lines = diagnostics.Lines();
    std::string text;
    for (const std::string& line : lines) text += Format("%s: %s\n", prefix, line.c_str());
    // More than one problem ends with a summary, so folded and dropped ones are not missed.
    const size_t total = diagnostics.TotalReports();
    if (total > 1) text += Format("%s: %zu problems in all, shown in %zu lines\n", prefix, total, lines.size());
    diagnostics.Clear();
    if (g_held) {
        g_heldText += text;
        return;
    }
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

void HoldDiagnostics(bool held)
{
    g_held = held;
    g_heldText.clear();
}

void PrintHeldDiagnostics(FILE* stream)
{
    std::fputs(g_heldText.c_str(), stream);
    std::fflush(stream);
    g_heldText.clear();
}
