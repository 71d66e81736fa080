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

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), Lower);
    return text;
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

std::string JoinAll(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const std::string& part : parts) joined = Join(joined, part);
    return joined;
}

// path is root or below it; both absolute and lexically normal.
bool Below(const fs::path& path, const std::string& root)
{
    const fs::path relative = path.lexically_relative(fs::path(root));
    return !relative.empty() && *relative.begin() != "..";
}

void Note(std::vector<std::string>& tried, const std::string& path)
{
    if (std::find(tried.begin(), tried.end(), path) == tried.end()) tried.push_back(path);
}

}  // namespace

TextureFinder::TextureFinder(const std::string& modelPath) : modelFolder_(fs::path(modelPath).parent_path().string())
{
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec) current = "/";
    currentRoot_ = current.lexically_normal().string();
    modelRoot_ = (current / modelFolder_).lexically_normal().string();
}

bool TextureFinder::Inside(const std::string& path) const
{
    const fs::path absolute = (fs::path(currentRoot_) / path).lexically_normal();
    return Below(absolute, currentRoot_) || Below(absolute, modelRoot_);
}

const std::unordered_multimap<std::string, std::string>& TextureFinder::Listing(const std::string& folder)
{
    const auto known = listings_.find(folder);
    if (known != listings_.end()) return known->second;
    std::unordered_multimap<std::string, std::string>& names = listings_[folder];
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        names.emplace(Lowered(name), std::move(name));
    }
    return names;
}

// Matches each component in turn against the listing of the folder reached so far:
// folders on the way, a regular file last; the exact spelling first, otherwise the
// first case-insensitive match in byte order.
std::string TextureFinder::MatchIgnoringCase(const std::string& base, const std::vector<std::string>& parts)
{
    std::string current = base;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const auto [first, end] = Listing(current).equal_range(Lowered(parts[i]));
        std::string best;
        for (auto entry = first; entry != end; ++entry) {
            const std::string& entryName = entry->second;
            if (!best.empty() && entryName != parts[i] && entryName > best) continue;
            std::error_code ec;
            const fs::file_status status = fs::status(fs::path(Join(current, entryName)), ec);
            if (ec || !(last ? fs::is_regular_file(status) : fs::is_directory(status))) continue;
            if (entryName == parts[i]) {
                best = entryName;
                break;
            }
            best = entryName;
        }
        if (best.empty()) return "";
        current = Join(current, best);
    }
    return current;
}

const TextureLookup& TextureFinder::Find(const std::string& name)
{
    const auto known = found_.find(name);
    if (known != found_.end()) return known->second;
    TextureLookup& lookup = found_[name];
    if (name.empty()) return lookup;
    const std::vector<std::string> parts = Components(name);
    const std::string spelled = JoinAll(parts);
    auto attempt = [&lookup](const std::string& path) {
        if (std::find(lookup.tried.begin(), lookup.tried.end(), path) != lookup.tried.end()) return false;
        lookup.tried.push_back(path);
        if (!IsFile(path)) return false;
        lookup.path = path;
        return true;
    };

    // The exact tries, each only where the name, '\' read as '/', stays inside.
    bool anyInside = false;
    if (!IsAbsolute(name) && !parts.empty()) {
        for (const std::string& base : {std::string(), modelFolder_}) {
            if (!Inside(Join(base, spelled))) continue;
            anyInside = true;
            if (attempt(Join(base, name))) return lookup;
        }
    }
    if (!anyInside) {
        // Absolute, or leading outside from both: the base name beside the model.
        if (parts.empty()) return lookup;
        lookup.byBaseName = true;
        const std::string inModelFolder = Join(modelFolder_, parts.back());
        if (attempt(inModelFolder)) return lookup;
        lookup.path = MatchIgnoringCase(modelFolder_, {parts.back()});
        return lookup;
    }
    if (std::find(parts.begin(), parts.end(), std::string("..")) != parts.end()) return lookup;
    for (const std::string& base : {std::string(), modelFolder_}) {
        Note(lookup.tried, Join(base, spelled));
        lookup.path = MatchIgnoringCase(base, parts);
        if (!lookup.path.empty()) return lookup;
        if (modelFolder_.empty()) break;
    }
    return lookup;
}

namespace {

TextureLookupObserver g_lookupObserver = nullptr;

}  // namespace

void SetTextureLookupObserver(TextureLookupObserver observer) { g_lookupObserver = observer; }

const TextureLookup& TextureFinder::FindAnyExtension(const std::string& name)
{
    const TextureLookup& lookup = LookUpAnyExtension(name);
    if (g_lookupObserver != nullptr) g_lookupObserver(name, lookup);
    return lookup;
}

const TextureLookup& TextureFinder::LookUpAnyExtension(const std::string& name)
{
    const TextureLookup& named = Find(name);
    if (!named.path.empty() || named.tried.empty()) return named;
    const auto known = foundAnyExtension_.find(name);
    if (known != foundAnyExtension_.end()) return known->second;
    TextureLookup& lookup = foundAnyExtension_[name] = named;
    const size_t slash = name.find_last_of("/\\"), dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string own = hasExtension ? Lowered(name.substr(dot + 1)) : "";
    // A bare file name can be found only where a listing holds it in some letter case:
    // the folders' listings rule out most names without a try.
    const bool bare = stem.find_first_of("/\\") == std::string::npos && stem != "..";
    for (const char* extension : TEXTURE_EXTENSIONS) {
        if (own == extension) continue;
        const std::string listed = Lowered(stem + "." + extension);
        if (bare && Listing("").count(listed) == 0 && Listing(modelFolder_).count(listed) == 0) continue;
        const TextureLookup& other = Find(stem + "." + extension);
        if (other.path.empty()) continue;
        lookup.path = other.path;
        lookup.otherExtension = true;
        break;
    }
    return lookup;
}

std::string ResolveTexturePath(const std::string& name, const std::string& modelPath, std::vector<std::string>* tried)
{
    TextureFinder finder(modelPath);
    const TextureLookup& lookup = finder.Find(name);
    if (tried != nullptr) *tried = lookup.tried;
    return lookup.path;
}
