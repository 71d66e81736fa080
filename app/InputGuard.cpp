#include "app/InputGuard.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <system_error>

#include "base/Text.h"
#include "scene/TexturePath.h"

namespace fs = std::filesystem;

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path)
{
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

// The input that output is, or null.
const InputFile* InputAt(const std::string& output, const std::vector<InputFile>& inputs)
{
    const std::optional<FileId> id = IdOf(output);
    if (!id) return nullptr;
    for (const InputFile& input : inputs) {
        if (IdOf(input.path) == id) return &input;
    }
    return nullptr;
}

std::string Line(const std::string& option, const std::string& output, const InputFile& input)
{
    return Format("%s '%s' is %s '%s' this run reads; nothing written", option.c_str(), Printable(output).c_str(),
                  input.role.c_str(), Printable(input.path).c_str());
}

// The frames a folder would receive that are already inputs: every frame-NNNNN.png in it.
std::string FrameOverInput(const OutputTarget& target, const std::vector<InputFile>& inputs)
{
    static const std::regex FRAME_NAME("frame-[0-9]{5}\\.png");
    std::error_code error;
    for (fs::directory_iterator entry(target.path, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!std::regex_match(name, FRAME_NAME)) continue;
        if (const InputFile* input = InputAt(entry->path().string(), inputs)) {
            return Line(target.option, entry->path().string(), *input);
        }
    }
    return "";
}

}  // namespace

std::vector<InputFile> ModelInputs(const Model3DS& model, const std::string& modelPath)
{
    std::vector<InputFile> inputs{{"the model", modelPath}};
    TextureFinder finder(modelPath);
    for (int32_t i = 0; i < model.numMaterials; ++i) {
        const Material& material = model.materials[size_t(i)];
        if (!material.hasTexture) continue;
        const std::string path = finder.Find(material.textureFile).path;
        if (!path.empty()) inputs.push_back(InputFile{"the texture", path});
    }
    for (const AuthoredMaterial& material : model.authored.materials) {
        if (!material.opacity.present) continue;
        const std::string path = finder.Find(material.opacity.file).path;
        if (!path.empty()) inputs.push_back(InputFile{"the opacity map", path});
    }
    return inputs;
}

std::string OutputOverInput(const std::vector<OutputTarget>& outputs, const std::vector<InputFile>& inputs)
{
    for (const OutputTarget& target : outputs) {
        if (target.frameFolder) {
            if (std::string line = FrameOverInput(target, inputs); !line.empty()) return line;
        } else if (const InputFile* input = InputAt(target.path, inputs)) {
            return Line(target.option, target.path, *input);
        }
    }
    return "";
}
