#include "scene/TexturePath.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Components split at '/' and '\', without empty and "." ones.
std::vector<std::string> Components(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += name[i];
        }
    }
    return parts;
}

bool IsAbsolute(const std::string& name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    // A drive letter of the tools that wrote the model: "C:..." names nothing here.
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

std::string Join(const std::string& base, const std::string& rest) { return base.empty() ? rest : base + "/" + rest; }

// Matches each component in turn against the listing of the folder reached so far:
// folders on the way, a regular file last; the exact spelling first, otherwise the
// first case-insensitive match in byte order.
std::string MatchIgnoringCase(const std::string& base, const std::vector<std::string>& parts)
{
    std::string current = base;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::error_code ec;
        fs::directory_iterator it(current.empty() ? fs::path(".") : fs::path(current), ec);
        if (ec) return "";
        std::string best;
        for (const fs::directory_entry& entry : it) {
            const std::string entryName = entry.path().filename().string();
            if (!SameIgnoringCase(entryName, parts[i])) continue;
            std::error_code typeError;
            const bool fits = last ? entry.is_regular_file(typeError) : entry.is_directory(typeError);
            if (!fits || typeError) continue;
            if (entryName == parts[i]) {
                best = entryName;
                break;
            }
            if (best.empty() || entryName < best) best = entryName;
        }
        if (best.empty()) return "";
        current = Join(current, best);
    }
    return current;
}

}  // namespace

std::string ResolveTexturePath(const std::string& name, const std::string& modelPath, std::vector<std::string>* tried)
{
    std::vector<std::string> local;
    std::vector<std::string>& checked = tried ? *tried : local;
    checked.clear();
    if (name.empty()) return "";
    auto attempt = [&checked](const std::string& path) {
        if (std::find(checked.begin(), checked.end(), path) != checked.end()) return false;
        checked.push_back(path);
        return IsFile(path);
    };

    const std::string modelFolder = fs::path(modelPath).parent_path().string();
    if (attempt(name)) return name;
    const std::string inModelFolder = Join(modelFolder, name);
    if (attempt(inModelFolder)) return inModelFolder;

    const std::vector<std::string> parts = Components(name);
    if (IsAbsolute(name) || parts.empty() || std::find(parts.begin(), parts.end(), std::string("..")) != parts.end()) {
        return "";
    }
    std::string spelled;
    for (const std::string& part : parts) spelled = Join(spelled, part);
    const std::string bases[2] = {"", modelFolder};
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && modelFolder.empty()) break;
        const std::string pattern = Join(bases[i], spelled);
        if (std::find(checked.begin(), checked.end(), pattern) == checked.end()) checked.push_back(pattern);
        const std::string found = MatchIgnoringCase(bases[i], parts);
        if (!found.empty()) return found;
    }
    return "";
}
