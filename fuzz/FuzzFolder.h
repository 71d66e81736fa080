// The folder a fuzz target writes its model to, beside copies of small textures.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace fuzzentry {

// A private folder in /tmp holding copies of the named files of assets/, removed at
// exit; /tmp itself, never removed, when no folder can be made.
inline std::string TextureFolder(const std::string& prefix, std::initializer_list<const char*> textures)
{
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    const std::string path = made != nullptr ? made : "/tmp";
    const fs::path assets = fs::path(__FILE__).parent_path().parent_path() / "assets";
    for (const char* name : textures) {
        std::error_code ec;
        fs::copy_file(assets / name, fs::path(path) / name, fs::copy_options::overwrite_existing, ec);
    }
    if (made != nullptr) {
        static std::vector<std::string> removeAtExit;
        if (removeAtExit.empty())
            std::atexit([] {
                for (const std::string& folder : removeAtExit) {
                    std::error_code ec;
                    std::filesystem::remove_all(folder, ec);
                }
            });
        removeAtExit.push_back(path);
    }
    return path;
}

}  // namespace fuzzentry
