// The drawable form of one object: up to MAX_BATCHES vertex-buffer batches, each
// drawn with one texture binding.
//
// Batch building checks what the records leave unchecked:
// - A face with a vertex index outside 0 .. numVertices - 1 is left out of every
//   batch; each object with such faces gives one diagnostic with their count.
// - A face whose material index has no material (every face of a model without
//   materials, among others) is untextured and drawn in MISSING_MATERIAL_COLOUR.
// - A vertex without a texture-coordinate entry (texCoords shorter than the
//   vertex list) gets u = v = 0; so do all vertices where no coordinates are
//   written (the coloured batch, textured batches of objects without them).
// - A textured material whose file name has no texture-table entry gets
//   textureIndex NO_TEXTURE_ENTRY and its batch is drawn with no texture bound.
// - Batches beyond MAX_BATCHES are not built; a diagnostic gives the number of
//   faces left out.
// - A batch whose vertex buffer cannot be created, sized or locked is not added;
//   the following batches take its place in the arrays, and a diagnostic says so.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "d3d8/D3D8.h"
#include "model/Model3DS.h"

inline constexpr int MAX_BATCHES = 100;
inline constexpr uint32_t SCENE_FVF = 338;  // XYZ | NORMAL | DIFFUSE | TEX1
// Opaque mid grey, for faces whose material index has no material.
inline constexpr uint32_t MISSING_MATERIAL_COLOUR = 0xFF808080u;
// textureIndex of a textured batch whose file name no table entry holds.
inline constexpr int32_t NO_TEXTURE_ENTRY = -1;

struct SceneVertex {
    Vec3 position;
    Vec3 normal;
    uint32_t diffuse;  // ARGB
    float u;
    float v;
};
static_assert(sizeof(SceneVertex) == 36, "SceneVertex is a device format");

// Most faces one batch can hold: its vertex buffer's length is 32-bit.
inline constexpr int32_t MAX_BATCH_FACES = static_cast<int32_t>(UINT32_MAX / (3 * 36));

// One batch as batch building lays it out.
struct PlannedBatch {
    uint8_t textured;      // 0: the coloured batch
    int32_t textureIndex;  // table index of the material's texture; 0 for the coloured batch
    int32_t material;      // the textured batch's material; -1 for the coloured batch
    int32_t faceCount;
};

// The batches of an object in order, without any vertex buffer: what --info lists
// and what RenderObject::BuildBatches builds.
struct BatchPlan {
    int32_t numBatches = 0;
    PlannedBatch batches[MAX_BATCHES];
};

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

    // Identity world, fvf SCENE_FVF, no batches; touches nothing else.
    RenderObject* Init();
    // Copies the device pointer, the name and the table, then builds the batches.
    // Always true.
    bool Create(IDirect3DDevice8** deviceHandle, const ObjectRecord* object, const Material* materials,
                int32_t numTextures, TextureEntry* textureTable, int32_t numMaterials);
    // Create without the batches: copies the same and plans the batches, which
    // gives their diagnostics, but builds none (numBatches stays 0).
    void Plan(IDirect3DDevice8** deviceHandle, const ObjectRecord* object, const Material* materials,
              int32_t numTextures, TextureEntry* textureTable, int32_t numMaterials);
    // The coloured batch (if any face is untextured), then one batch per textured
    // material in order of first use.
    void BuildBatches(const ObjectRecord* object, const Material* materials);
    void BuildColouredBatch(const ObjectRecord* object, const Material* materials, const BatchPlan& plan);
    void BuildTexturedBatches(const ObjectRecord* object, const Material* materials, const BatchPlan& plan);
    // Per batch: SetTransform(WORLD), SetTexture(0), SetStreamSource(0, 36),
    // SetVertexShader(fvf), DrawPrimitive(TRIANGLELIST, 0, count / 3).
    void Draw();
    // Releases the batches' vertex buffers; resets nothing, so it runs once.
    void Release();
    // Copies *matrix into world; null changes nothing.
    void SetWorld(const Matrix4* matrix);
};

// The batches batch building makes of object, given the scene's materials and
// texture table, with the diagnostics of the checks above (faces out of range,
// batches beyond MAX_BATCHES or MAX_BATCH_FACES); name is the object's for them.
BatchPlan PlanBatches(const ObjectRecord* object, const Material* materials, int32_t numMaterials,
                      const TextureEntry* textureTable, int32_t numTextures, const char* name);
// True when all three vertex indices of the face lie below numVertices.
inline bool FaceInRange(const ObjectRecord* object, const Face& face)
{
    // negative indices become large unsigned ones
    const uint32_t n = object->vertices != nullptr && object->numVertices > 0 ? uint32_t(object->numVertices) : 0;
    return uint32_t(face.vertexA) < n && uint32_t(face.vertexB) < n && uint32_t(face.vertexC) < n;
}
// The material behind index, or null when there is none.
inline const Material* FaceMaterial(const Material* materials, int32_t numMaterials, int32_t index)
{
    return materials != nullptr && index >= 0 && index < numMaterials ? &materials[index] : nullptr;
}
// Which batch a face goes into: none when a vertex index is out of range, else the
// coloured batch, or its material's textured batch when the material has a texture.
enum class FaceBatch { None, Coloured, Textured };
inline FaceBatch ClassifyFace(const ObjectRecord* object, const Face& face, const Material* materials,
                              int32_t numMaterials)
{
    if (!FaceInRange(object, face)) return FaceBatch::None;
    const Material* material = FaceMaterial(materials, numMaterials, face.material);
    return material != nullptr && material->hasTexture ? FaceBatch::Textured : FaceBatch::Coloured;
}
// Faces in range whose material has no texture (or no material at all).
int32_t CountUntexturedFaces(const ObjectRecord* object, const Material* materials, int32_t numMaterials);
// Faces in range whose material has a texture.
int32_t CountTexturedFaces(const ObjectRecord* object, const Material* materials, int32_t numMaterials);
// Faces per material index (every face, in range or not), ascending by index, only
// the indices faces use; linear in the faces whatever the number of materials.
std::vector<std::pair<int32_t, int64_t>> FaceCountsByMaterial(const ObjectRecord& object);
// True when one of the first count entries equals value; false for count <= 0.
bool ListContains(const int32_t* list, int32_t count, int32_t value);
// 0xFF, r, g, b from the top byte down; MISSING_MATERIAL_COLOUR for null.
uint32_t FaceColour(const Material* material);
// -normalise((b - a) x (c - a)); zero for a degenerate face.
Vec3 FaceNormal(const Vec3& a, const Vec3& b, const Vec3& c);
