// The drawable form of one object: up to MAX_BATCHES vertex-buffer batches, each
// drawn with one texture binding.
#pragma once
#include <cstdint>

#include "model/Model3DS.h"
#include "platform/D3D8.h"

inline constexpr int MAX_BATCHES = 100;
inline constexpr uint32_t SCENE_FVF = 338;  // XYZ | NORMAL | DIFFUSE | TEX1

struct SceneVertex {
    Vec3 position;
    Vec3 normal;
    uint32_t diffuse;  // ARGB
    float u;
    float v;
};
static_assert(sizeof(SceneVertex) == 36, "SceneVertex is a device format");

struct RenderObject {
    TextureEntry* textureTable;
    int32_t numTextures;
    Matrix4 world;
    IDirect3DDevice8* device;
    char name[256];
    IDirect3DVertexBuffer8* vertexBuffer[MAX_BATCHES];
    int32_t vertexCount[MAX_BATCHES];
    uint8_t textured[MAX_BATCHES];
    int32_t textureIndex[MAX_BATCHES];
    int32_t numBatches;
    uint32_t fvf;
    // Materials behind the faces' indices, for the range check of batch building.
    int32_t numMaterials;

    RenderObject* Init();
    bool Create(IDirect3DDevice8** deviceHandle, const ObjectRecord* object, const Material* materials,
                int32_t numTextures, TextureEntry* textureTable, int32_t numMaterials);
    void BuildBatches(const ObjectRecord* object, const Material* materials);
    void BuildColouredBatch(const ObjectRecord* object, const Material* materials);
    void BuildTexturedBatches(const ObjectRecord* object, const Material* materials);
    void Draw();
    void Release();
    void SetWorld(const Matrix4* matrix);
};

int32_t CountUntexturedFaces(const ObjectRecord* object, const Material* materials);
int32_t CountTexturedFaces(const ObjectRecord* object, const Material* materials);
bool ListContains(const int32_t* list, int32_t count, int32_t value);
uint32_t FaceColour(const Material* material);
Vec3 FaceNormal(const Vec3& a, const Vec3& b, const Vec3& c);
