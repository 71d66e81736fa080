// Scene loading, drawing and teardown: the texture table and one render object
// per object of the model.
//
// Textures are bounded by design: names are looked up only inside the model's
// folder and the current directory (TexturePath.h); materials whose names lead to
// the same file share one texture; each file's header is read before its pixels,
// and a texture that would take the scene's texels beyond textureMemory is not
// made (its material is drawn with its colour). A name not found as spelled is
// looked for under the other image extensions (TexturePath.h), with one line for
// what was read in its place. Repeated problems fold: the first
// MISSING_NAMED missing textures are named with the paths tried, the rest counted
// in one line; the textures left out by the budget share one line.
#include <sys/stat.h>

#include <cinttypes>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Diagnostics.h"
#include "d3d8/TextureFile.h"
#include "scene/AuthoredTextures.h"
#include "scene/RenderObject.h"
#include "scene/TexturePath.h"

namespace {

constexpr int MISSING_NAMED = 5;

uint64_t Megabytes(uint64_t bytes) { return (bytes + (uint64_t(1) << 20) - 1) >> 20; }

// A file's texture as the first material naming it got it; later ones share it.
struct SharedTexture {
    IDirect3DTexture8* texture;
    TextureFileInfo info;
};

// The texture step of one Create.
class TextureLoader {
public:
    TextureLoader(IDirect3DDevice8* device, const char* modelPath, uint64_t budget, bool headersOnly)
        : device_(device), finder_(modelPath != nullptr ? modelPath : ""), budget_(budget), headersOnly_(headersOnly)
    {
    }

    // Fills entry (whose fileName is set) and its info.
    void Load(TextureEntry& entry, TextureFileInfo& info)
    {
        entry.texture = nullptr;
        info = TextureFileInfo{0, 0, false};
        const TextureLookup& lookup = finder_.FindAnyExtension(entry.fileName);
        if (lookup.byBaseName) {
            GlobalDiagnostics().Report("texture outside the folders",
                                       "texture '" + Printable(entry.fileName) +
                                           "' names a file outside the model's folder and the current directory; "
                                           "only its base name is looked up, beside the model");
        }
        if (lookup.path.empty()) {
            ReportMissing(entry.fileName, lookup.tried);
            return;
        }
        if (lookup.otherExtension) ReportOtherExtension(entry.fileName, lookup.path);
        struct stat status {};
        const bool known = stat(lookup.path.c_str(), &status) == 0;
        const std::pair<uint64_t, uint64_t> file{uint64_t(status.st_dev), uint64_t(status.st_ino)};
        if (known) {
            const auto shared = shared_.find(file);
            if (shared != shared_.end()) {
                entry.texture = shared->second.texture;
                if (entry.texture != nullptr) entry.texture->AddRef();
                info = shared->second.info;
                return;
            }
        }
        Make(lookup.path, entry, info);
        if (known) shared_[file] = SharedTexture{entry.texture, info};
    }

    // The folded lines, once every entry is loaded.
    void Finish()
    {
        if (missingMore_ > 0) {
            GlobalDiagnostics().Report("more textures not found",
                                       Format("and %d more textures not found", missingMore_), size_t(missingMore_));
        }
        if (overBudget_ > 0) {
            const std::string more = overBudget_ > 1 ? Format(" and %d more textures", overBudget_ - 1) : "";
            GlobalDiagnostics().Report(
                "texture memory",
                Format("texture '%s' (%" PRIu64 " MB)%s not loaded: the scene's textures would take more than the "
                       "%" PRIu64 " MB of texture memory (--texture-memory MB); their materials are drawn with their "
                       "colour",
                       Printable(firstOverBudget_).c_str(), Megabytes(firstOverBudgetBytes_), more.c_str(),
                       Megabytes(budget_)),
                size_t(overBudget_));
        }
    }

private:
    void Make(const std::string& path, TextureEntry& entry, TextureFileInfo& info)
    {
        TextureFileData data;
        if (FAILED(ReadTextureFile(path.c_str(), &data))) return;
        info.width = data.width;
        info.height = data.height;
        const uint64_t bytes = data.TexelBytes();
        if (bytes > budget_ - used_) {
            if (overBudget_++ == 0) {
                firstOverBudget_ = path;
                firstOverBudgetBytes_ = bytes;
            }
            return;
        }
        if (!headersOnly_) {
            if (device_ == nullptr) return;
            CountTextureFileDecoded();
            if (FAILED(MakeTexture(device_, path.c_str(), data, &entry.texture))) return;
        }
        used_ += bytes;
        info.accepted = true;
    }

    void ReportOtherExtension(const char* name, const std::string& path)
    {
        GlobalDiagnostics().Report("texture under another extension", "texture '" + Printable(name) +
                                                                          "' not found under its own extension; '" +
                                                                          Printable(path) + "' is read in its place");
    }

    void ReportMissing(const char* name, const std::vector<std::string>& tried)
    {
        std::string paths;
        for (const std::string& path : tried) {
            paths += (paths.empty() ? "'" : ", '") + Printable(path) + "'";
        }
        const std::string line = "texture '" + Printable(name) + "' not found (tried " +
                                 (paths.empty() ? std::string("nothing: the name is empty") : paths) +
                                 "); its material is drawn with its colour";
        if (named_.count(line) != 0) {
            GlobalDiagnostics().Report(line, line);  // the same name again: its line counts it
        } else if (int(named_.size()) < MISSING_NAMED) {
            named_.insert(line);
            GlobalDiagnostics().Report(line, line);
        } else if (unnamed_.insert(line).second) {
            ++missingMore_;
        }
    }

    IDirect3DDevice8* device_;
    TextureFinder finder_;
    uint64_t budget_;
    bool headersOnly_;
    uint64_t used_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, SharedTexture> shared_;  // by device and inode
    std::set<std::string> named_, unnamed_;
    int missingMore_ = 0;
    int overBudget_ = 0;
    std::string firstOverBudget_;
    uint64_t firstOverBudgetBytes_ = 0;
};

// Adds the material's table entry and loads it; false when memory ran out (the entry
// stays, without its texture).
bool AddTextureEntry(TextureLoader& loader, const Material& material, bool load, TextureEntry& entry,
                     TextureFileInfo& info)
{
    std::memcpy(entry.fileName, material.textureFile, sizeof(entry.fileName));
    entry.fileName[sizeof(entry.fileName) - 1] = '\0';
    entry.texture = nullptr;
    info = TextureFileInfo{0, 0, false};
    if (!load) return true;
    try {
        loader.Load(entry, info);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ReportNoMemory(const char* what, const char* consequence)
{
    GlobalDiagnostics().Report(std::string("no memory for ") + what,
                               std::string("not enough memory for ") + what + "; " + consequence);
}

}  // namespace

// Reads the model, fills the texture table (at most MAX_TEXTURES entries, one
// diagnostic for the textured materials left without one) and builds one render
// object per object. False when the model file cannot be read (the scene is then
// empty but may still be rendered and released) or the render objects cannot be
// allocated. Memory that runs out while textures or batches are made leaves those
// out, with one line; it ends nothing.
bool Model3DS::Create(IDirect3DDevice8** deviceHandle, const char* path)
{
    device = deviceHandle != nullptr ? *deviceHandle : nullptr;
    const bool loaded = Load(path);
    LoadTextures(path);
    if (!BuildRenderObjects()) {
        return false;
    }
    return loaded;
}

void Model3DS::LoadTextures(const char* path)
{
    // One table entry per textured material, in material order, while there is room.
    numTextures = 0;
    int32_t withoutEntry = 0;
    bool texturesFailed = false;
    try {
        TextureLoader loader(device, path, textureMemory, textureHeadersOnly);
        for (int32_t m = 0; m < numMaterials; ++m) {
            const Material& material = materials[static_cast<size_t>(m)];
            if (!material.hasTexture) continue;
            if (numTextures >= MAX_TEXTURES) {
                ++withoutEntry;
                continue;
            }
            const int32_t t = numTextures++;
            const bool load = device != nullptr || textureHeadersOnly;
            texturesFailed = !AddTextureEntry(loader, material, load, textures[t], textureInfo[t]) || texturesFailed;
        }
        loader.Finish();
    } catch (const std::bad_alloc&) {
        texturesFailed = true;
    }
    if (texturesFailed) ReportNoMemory("some textures", "their materials are drawn with their colour");
    if (withoutEntry > 0) {
        GlobalDiagnostics().Report("texture table full",
                                   Format("%d textured materials beyond the %d texture-table entries get no "
                                          "texture of their own",
                                          withoutEntry, MAX_TEXTURES));
    }
}

bool Model3DS::BuildRenderObjects()
{
    nodeIndex = NodeIndex{};
    numRenderObjects = 0;
    renderObjects = nullptr;
    if (numObjects > 0) {
        renderObjects = new (std::nothrow) RenderObject[static_cast<size_t>(numObjects)];
        if (renderObjects == nullptr) {
            GlobalDiagnostics().Report("render objects not allocated",
                                       Format("no memory for %d render objects; nothing is drawn", numObjects));
            return false;
        }
        numRenderObjects = numObjects;
    }
    for (int32_t i = 0; i < numRenderObjects; ++i) {
        renderObjects[i].Init();
    }
    bool batchesFailed = false;
    for (int32_t i = 0; i < numRenderObjects; ++i) {
        try {
            const ObjectRecord* object = &objects[static_cast<size_t>(i)];
            if (batchesPlannedOnly) {
                renderObjects[i].Plan(&device, object, materials.data(), numTextures, textures, numMaterials);
            } else {
                renderObjects[i].Create(&device, object, materials.data(), numTextures, textures, numMaterials);
            }
        } catch (const std::bad_alloc&) {
            batchesFailed = true;  // the batches made so far stay
        }
    }
    if (batchesFailed) ReportNoMemory("the batches of some objects", "their faces are not drawn");
    return true;
}

void Model3DS::Release()
{
    for (int32_t t = 0; t < numTextures; ++t) {
        if (textures[t].texture != nullptr) {
            textures[t].texture->Release();
        }
    }
    for (int32_t i = 0; i < numRenderObjects; ++i) {
        renderObjects[i].Release();
    }
    delete[] renderObjects;
    nodeIndex = NodeIndex{};
    FreeModelArrays();
}

void Model3DS::Render()
{
    for (int32_t i = 0; i < numRenderObjects; ++i) {
        renderObjects[i].Draw();
    }
}
