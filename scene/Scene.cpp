// Scene loading, drawing and teardown: the texture table and one render object
// per object of the model.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/Diagnostics.h"
#include "d3d8/TextureFile.h"
#include "scene/RenderObject.h"
#include "scene/TexturePath.h"

namespace {

// The path handed to LoadTextureFile for a texture the model names: the name as
// the model gives it when that file exists, else where ResolveTexturePath finds
// it. A name found nowhere gives one diagnostic with every path tried and "".
std::string TextureLoadPath(const char* fileName, const char* modelPath)
{
    std::vector<std::string> tried;
    const std::string found = ResolveTexturePath(fileName, modelPath != nullptr ? modelPath : "", &tried);
    if (found.empty()) {
        std::string paths;
        for (const std::string& path : tried) {
            paths += (paths.empty() ? "'" : ", '") + Printable(path) + "'";
        }
        const std::string line = "texture '" + Printable(fileName) + "' not found (tried " +
                                 (paths.empty() ? std::string("nothing: the name is empty") : paths) +
                                 "); its material is drawn with its colour";
        GlobalDiagnostics().Report(line, line);
    }
    return found;
}

}  // namespace

// Reads the model, fills the texture table (at most MAX_TEXTURES entries, one
// diagnostic for the textured materials left without one) and builds one render
// object per object. False when the model file cannot be read (the scene is then
// empty but may still be rendered and released) or the render objects cannot be
// allocated.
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
    for (int32_t m = 0; m < numMaterials; ++m) {
        const Material& material = materials[static_cast<size_t>(m)];
        if (!material.hasTexture) {
            continue;
        }
        if (numTextures >= MAX_TEXTURES) {
            ++withoutEntry;
            continue;
        }
        TextureEntry& entry = textures[numTextures];
        std::memcpy(entry.fileName, material.textureFile, sizeof(entry.fileName));
        entry.fileName[sizeof(entry.fileName) - 1] = '\0';
        entry.texture = nullptr;
        if (device != nullptr) {
            const std::string found = TextureLoadPath(entry.fileName, path);
            if (!found.empty()) LoadTextureFile(device, found.c_str(), &entry.texture);
        }
        numTextures = numTextures + 1;
    }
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
    for (int32_t i = 0; i < numRenderObjects; ++i) {
        renderObjects[i].Create(&device, &objects[static_cast<size_t>(i)], materials.data(), numTextures, textures,
                                numMaterials);
    }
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
