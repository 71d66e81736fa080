#include "scene/AuthoredTextures.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <set>

#include "base/Diagnostics.h"
#include "d3d8/TextureFile.h"
#include "image/Image.h"

namespace {

// Tiling flags of a map.
constexpr uint16_t MAP_MIRROR = 0x2;

std::atomic<uint64_t> g_decodes{0};

uint64_t Megabytes(uint64_t bytes) { return (bytes + (uint64_t(1) << 20) - 1) >> 20; }

// Texels of a texture as A8R8G8B8 words; false when it cannot be read.
bool ReadTexels(IDirect3DTexture8* texture, uint32_t* width, uint32_t* height, std::vector<uint32_t>* texels)
{
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (texture == nullptr || FAILED(texture->GetLevelDesc(0, &desc)) ||
        FAILED(texture->LockRect(0, &locked, nullptr, 0)))
        return false;
    texels->resize(size_t(desc.Width) * desc.Height);
    for (uint32_t y = 0; y < desc.Height; ++y)
        std::memcpy(texels->data() + size_t(y) * desc.Width,
                    static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch, size_t(desc.Width) * 4);
    texture->UnlockRect(0);
    *width = desc.Width;
    *height = desc.Height;
    return true;
}

// A texture of width x height texels, or (mirror) of their four copies mirrored
// across the right and lower edges, written straight into the texture.
IDirect3DTexture8* MakeTextureOf(IDirect3DDevice8* device, uint32_t width, uint32_t height,
                                 const std::vector<uint32_t>& texels, bool mirror)
{
    const uint32_t side = mirror ? 2 : 1;
    IDirect3DTexture8* texture = nullptr;
    if (FAILED(device->CreateTexture(width * side, height * side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture)) ||
        !texture)
        return nullptr;
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) {
        texture->Release();
        return nullptr;
    }
    for (uint32_t y = 0; y < height * side; ++y) {
        const uint32_t* from = texels.data() + size_t(y < height ? y : 2 * height - 1 - y) * width;
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch);
        std::memcpy(row, from, size_t(width) * 4);
        if (mirror) std::reverse_copy(from, from + width, row + width);
    }
    texture->UnlockRect(0);
    return texture;
}

// The map's brightness, point-sampled at the same place, becomes the alpha of texels.
void ApplyOpacity(const std::vector<uint32_t>& alpha, uint32_t mw, uint32_t mh, uint32_t width, uint32_t height,
                  std::vector<uint32_t>& texels)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* row = alpha.data() + size_t(uint64_t(y) * mh / height) * mw;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t a = row[size_t(uint64_t(x) * mw / width)];
            const uint32_t level = (((a >> 16) & 0xFF) * 77 + ((a >> 8) & 0xFF) * 150 + (a & 0xFF) * 29 + 128) >> 8;
            uint32_t& texel = texels[size_t(y) * width + x];
            texel = (texel & 0x00FFFFFFu) | (level << 24);
        }
    }
}

bool Identify(const std::string& path, std::pair<uint64_t, uint64_t>* file)
{
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0) return false;
    *file = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
    return true;
}

// Texels of the distinct table textures the scene made.
uint64_t TableTexelBytes(const Model3DS& model)
{
    std::set<IDirect3DTexture8*> counted;
    uint64_t bytes = 0;
    for (int32_t t = 0; t < model.numTextures; ++t) {
        const TextureFileInfo& info = model.textureInfo[t];
        if (!info.accepted || model.textures[t].texture == nullptr) continue;
        if (counted.insert(model.textures[t].texture).second) bytes += uint64_t(info.width) * info.height * 4;
    }
    return bytes;
}

}  // namespace

AuthoredTextures::AuthoredTextures(const Model3DS& model, const char* modelPath)
    : model_(model), finder_(modelPath != nullptr ? modelPath : "")
{
    const uint64_t table = TableTexelBytes(model);
    left_ = table < model.textureMemory ? model.textureMemory - table : 0;
    for (int32_t t = 0; t < model.numTextures; ++t) {
        FileId file;
        if (model.textures[t].texture != nullptr &&
            Identify(finder_.FindAnyExtension(model.textures[t].fileName).path, &file))
            tableByFile_.emplace(file, model.textures[t].texture);
    }
}

AuthoredTextures::~AuthoredTextures()
{
    for (IDirect3DTexture8* texture : own_) texture->Release();
}

uint64_t TextureFilesDecoded() { return g_decodes.load(); }
void CountTextureFileDecoded() { ++g_decodes; }

IDirect3DTexture8* AuthoredTextures::TableTexture(const Material& material) const
{
    if (!material.hasTexture) return nullptr;
    for (int32_t t = 0; t < model_.numTextures; ++t)
        if (std::strncmp(model_.textures[t].fileName, material.textureFile, sizeof(material.textureFile)) == 0)
            return model_.textures[t].texture;
    return nullptr;
}

IDirect3DTexture8* AuthoredTextures::Texture(const Material& material, const AuthoredMaterial& authored, bool* opacity,
                                             bool* mirrored)
{
    IDirect3DTexture8* base = TableTexture(material);
    *opacity = false;
    *mirrored = false;
    const bool mirror = (authored.texture.tiling & MAP_MIRROR) != 0;
    const bool withOpacity = authored.opacity.present && !authored.opacity.file.empty();
    if (model_.device == nullptr || (!mirror && !withOpacity)) return base;
    const Texels* map = nullptr;
    if (withOpacity) {
        const Opacity found = OpacityMap(authored.opacity.file);
        map = found.texels;
        if (map == nullptr && !found.overBudget)
            GlobalDiagnostics().Report("opacity map not read",
                                       "opacity map '" + Printable(authored.opacity.file) +
                                           "' not found or not readable; its material is drawn opaque");
    }
    if (map == nullptr && !mirror) return base;
    const auto key = std::make_tuple(base, map, mirror);
    auto made = made_.find(key);
    if (made == made_.end()) {
        const std::string& name = map != nullptr ? authored.opacity.file : std::string(material.textureFile);
        made = made_.emplace(key, Make(base, map, mirror, name)).first;
    }
    if (made->second.texture == nullptr) return base;
    *opacity = made->second.opacity;
    *mirrored = made->second.mirrored;
    return made->second.texture;
}

AuthoredTextures::Opacity AuthoredTextures::OpacityMap(const std::string& name)
{
    const auto known = byName_.find(name);
    if (known != byName_.end()) return known->second;
    Opacity& result = byName_[name];
    const TextureLookup& lookup = finder_.FindAnyExtension(name);
    const std::string& path = lookup.path;
    if (lookup.otherExtension)
        GlobalDiagnostics().Report("opacity map under another extension",
                                   "opacity map '" + Printable(name) + "' not found under its own extension; '" +
                                       Printable(path) + "' is read in its place");
    FileId file;
    const bool identified = Identify(path, &file);
    if (identified) {
        const auto shared = byFile_.find(file);
        if (shared != byFile_.end()) return result = shared->second;
    }
    std::unique_ptr<Texels> texels;
    if (const auto table = identified ? tableByFile_.find(file) : tableByFile_.end(); table != tableByFile_.end()) {
        texels = std::make_unique<Texels>();
        if (!ReadTexels(table->second, &texels->width, &texels->height, &texels->words)) texels.reset();
    } else if (!path.empty()) {
        texels = Decode(path, &result.overBudget);
    }
    result.texels = texels.get();
    if (texels != nullptr) maps_.push_back(std::move(texels));
    if (identified) byFile_[file] = result;
    return result;
}

std::unique_ptr<AuthoredTextures::Texels> AuthoredTextures::Decode(const std::string& path, bool* overBudget)
{
    TextureFileData data;
    if (FAILED(ReadTextureFile(path.c_str(), &data))) return nullptr;
    if (!Spend(data.TexelBytes(), path)) {
        *overBudget = true;
        return nullptr;
    }
    CountTextureFileDecoded();
    IDirect3DTexture8* decoded = nullptr;
    if (FAILED(MakeTexture(model_.device, path.c_str(), data, &decoded))) return nullptr;
    auto texels = std::make_unique<Texels>();
    if (!ReadTexels(decoded, &texels->width, &texels->height, &texels->words)) texels.reset();
    decoded->Release();
    return texels;
}

AuthoredTextures::Made AuthoredTextures::Make(IDirect3DTexture8* base, const Texels* opacity, bool mirror,
                                              const std::string& name)
{
    // the size first, so that nothing is read or allocated for a texture not made
    uint32_t width = 1, height = 1;
    D3DSURFACE_DESC desc{};
    if (base != nullptr) {
        if (FAILED(base->GetLevelDesc(0, &desc))) return Made{};
        width = desc.Width;
        height = desc.Height;
    } else if (opacity != nullptr) {
        width = opacity->width;
        height = opacity->height;
    }
    const uint32_t side = mirror ? 2 : 1;
    if (uint64_t(width) * side > MAX_TEXTURE_SIDE || uint64_t(height) * side > MAX_TEXTURE_SIDE) {
        if (tooLarge_++ == 0)
            firstTooLarge_ = Format("'%s' (%ux%u)", Printable(name).c_str(), width * side, height * side);
        return Made{};
    }
    if (!Spend(uint64_t(width) * height * side * side * 4, name)) return Made{};
    std::vector<uint32_t> texels{0xFFFFFFFFu};
    if (base != nullptr && !ReadTexels(base, &width, &height, &texels)) return Made{};
    if (opacity != nullptr) {
        if (base == nullptr) texels.assign(size_t(width) * height, 0xFFFFFFFFu);
        ApplyOpacity(opacity->words, opacity->width, opacity->height, width, height, texels);
    }
    IDirect3DTexture8* made = MakeTextureOf(model_.device, width, height, texels, mirror);
    if (made == nullptr) return Made{};
    own_.push_back(made);
    return Made{made, opacity != nullptr, mirror};
}

bool AuthoredTextures::Spend(uint64_t bytes, const std::string& name)
{
    if (bytes <= left_) {
        left_ -= bytes;
        return true;
    }
    if (overBudget_++ == 0)
        firstOverBudget_ = Format("'%s' (%" PRIu64 " MB)", Printable(name).c_str(), Megabytes(bytes));
    return false;
}

std::vector<IDirect3DTexture8*> AuthoredTextures::Finish()
{
    if (overBudget_ > 0) {
        const std::string more = overBudget_ > 1 ? Format(" and %d more", overBudget_ - 1) : "";
        GlobalDiagnostics().Report(
            "authored texture memory",
            Format("opacity or mirrored map %s%s not made: the scene's textures would take more than the %" PRIu64
                   " MB of texture memory (--texture-memory MB); their materials are drawn without it",
                   firstOverBudget_.c_str(), more.c_str(), Megabytes(model_.textureMemory)));
    }
    if (tooLarge_ > 0) {
        const std::string more = tooLarge_ > 1 ? Format(" and %d more", tooLarge_ - 1) : "";
        GlobalDiagnostics().Report("authored texture too large",
                                   Format("mirrored map %s%s not made: wider or taller than the %u texels a texture "
                                          "may have; their materials are drawn without it",
                                          firstTooLarge_.c_str(), more.c_str(), unsigned(MAX_TEXTURE_SIDE)));
    }
    std::vector<IDirect3DTexture8*> own;
    own.swap(own_);
    return own;
}
