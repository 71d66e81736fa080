// The textures the authored view makes from the scene's: a material's texture with
// its opacity map as alpha (white without a texture), and a mirrored map's four
// mirrored copies. They come from the same texture memory as the scene's table:
// what the table's textures leave of Model3DS::textureMemory, counted for every
// opacity map decoded and every texture made, and checked before each is allocated
// (a mirrored copy also against the device's largest texture side). Each opacity
// map name is looked up once, each file decoded once, and each combination of
// texture, opacity map and mirroring made once, however many materials name it.
// What is left out folds into one line per kind.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "d3d8/D3D8.h"
#include "model/Model3DS.h"
#include "scene/TexturePath.h"

class AuthoredTextures {
public:
    AuthoredTextures(const Model3DS& model, const char* modelPath);
    AuthoredTextures(const AuthoredTextures&) = delete;
    AuthoredTextures& operator=(const AuthoredTextures&) = delete;
    ~AuthoredTextures();

    // The texture material is drawn with: its table texture (null without one),
    // unchanged without an opacity map or mirroring, else the one made here.
    // *opacity: its opacity map is its alpha; *mirrored: it holds four copies.
    IDirect3DTexture8* Texture(const Material& material, const AuthoredMaterial& authored, bool* opacity,
                               bool* mirrored);
    // The textures made, handed over (their references go with them); the lines of
    // what was left out reported.
    std::vector<IDirect3DTexture8*> Finish();

private:
    struct Texels {
        uint32_t width = 0, height = 0;
        std::vector<uint32_t> words;  // A8R8G8B8, row by row
    };
    struct Made {
        IDirect3DTexture8* texture = nullptr;
        bool opacity = false, mirrored = false;
    };

    IDirect3DTexture8* TableTexture(const Material& material) const;
    struct Opacity {
        const Texels* texels = nullptr;  // null when it cannot be had
        bool overBudget = false;
    };
    // The map of an opacity map name: the texels of the table's texture of its file,
    // or its file decoded.
    Opacity OpacityMap(const std::string& name);
    std::unique_ptr<Texels> Decode(const std::string& path, bool* overBudget);
    Made Make(IDirect3DTexture8* base, const Texels* opacity, bool mirror, const std::string& name);
    // Takes bytes from the budget; false (and noted under name) when they are not left.
    bool Spend(uint64_t bytes, const std::string& name);

    const Model3DS& model_;
    TextureFinder finder_;
    uint64_t left_ = 0;                            // of the texture memory
    using FileId = std::pair<uint64_t, uint64_t>;  // device and inode
    std::map<FileId, IDirect3DTexture8*> tableByFile_;
    std::map<std::string, Opacity> byName_;
    std::map<FileId, Opacity> byFile_;
    std::vector<std::unique_ptr<Texels>> maps_;
    std::map<std::tuple<IDirect3DTexture8*, const Texels*, bool>, Made> made_;
    std::vector<IDirect3DTexture8*> own_;
    int overBudget_ = 0, tooLarge_ = 0;
    std::string firstOverBudget_, firstTooLarge_;
};

// Texture files decoded by the scene's loaders (the table's and the opacity maps)
// since the program started, and the step that counts one.
uint64_t TextureFilesDecoded();
void CountTextureFileDecoded();
