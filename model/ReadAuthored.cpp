// The 3DS reader's payloads for the authored view alone: mesh matrices, smoothing
// groups and cameras; a material's specular colour, percentages, sidedness and map
// parameters; the keyframer's current frame and its nodes' ids, instance names and
// bounds. They are read inside chunks the classic reader skips, their diagnostics
// kept aside (AuthoredScene::quietReports).
#include <algorithm>
#include <memory>

#include "model/ChunkReading.h"
#include "model/Chunks.h"

using namespace read3ds;

namespace {

// The first nested chunk's percentage as a fraction (0x0030 whole, 0x0031 float).
bool ReadPercent(Model3DS& model, Chunk& chunk, float* fraction)
{
    uint8_t nested[HEADER_SIZE];
    uint8_t value[4];
    if (!model.ReadExact(chunk, nested, sizeof nested)) return false;
    const uint16_t id = LoadLe16(nested);
    if (id == CHUNK_PERCENT_INT && model.ReadExact(chunk, value, 2)) {
        *fraction = float(int16_t(LoadLe16(value))) / 100.0f;
        return true;
    }
    if (id == CHUNK_PERCENT_FLOAT && model.ReadExact(chunk, value, 4)) {
        *fraction = F32(value) / 100.0f;
        return true;
    }
    return false;
}

// The first nested chunk's colour as bytes (0x0011 and 0x0012 bytes, 0x0010 and 0x0013 floats).
bool ReadColour(Model3DS& model, Chunk& chunk, uint8_t rgb[3])
{
    uint8_t nested[HEADER_SIZE];
    uint8_t value[12];
    if (!model.ReadExact(chunk, nested, sizeof nested)) return false;
    const uint16_t id = LoadLe16(nested);
    if ((id == CHUNK_COLOUR_24 || id == CHUNK_LINEAR_COLOUR_24) && model.ReadExact(chunk, value, 3)) {
        std::copy(value, value + 3, rgb);
        return true;
    }
    if ((id == CHUNK_COLOUR_FLOAT || id == CHUNK_LINEAR_COLOUR_FLOAT) && model.ReadExact(chunk, value, 12)) {
        for (int c = 0; c < 3; ++c) {
            const float level = F32(value + 4 * c);  // NaN gives 0
            rgb[c] = level > 0.0f ? (level < 1.0f ? uint8_t(level * 255.0f + 0.5f) : uint8_t(255)) : uint8_t(0);
        }
        return true;
    }
    return false;
}

// The authored material a material chunk fills, or null.
AuthoredMaterial* LastAuthoredMaterial(Model3DS& model, const Chunk& chunk)
{
    return model.LastMaterialFor(chunk) != nullptr ? &model.authored.materials.back() : nullptr;
}

}  // namespace

void Model3DS::ReadMeshMatrix(Chunk& chunk)
{
    uint8_t values[48];
    if (LastObjectFor(chunk) == nullptr || !ReadExact(chunk, values, sizeof values)) return;
    AuthoredObject& object = authored.objects.back();
    object.hasMatrix = true;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) object.matrix[row][column] = F32(values + 12 * row + 4 * column);
}

void Model3DS::ReadSmoothingGroups(Chunk& chunk)
{
    hasSmoothingGroups = true;
    ObjectRecord* object = LastObjectFor(chunk);
    if (object == nullptr) return;
    // One 32-bit word per face of the object, no count of its own.
    const size_t faces = object->faces != nullptr ? size_t(std::max(object->numFaces, 0)) : 0;
    size_t count = std::min<size_t>(faces, size_t(Remaining(chunk) / 4));
    std::unique_ptr<uint32_t[]> words(ReadArray<uint32_t>(*this, chunk, count));
    if (count < faces) {
        Warn(chunk, "smoothing groups cut",
             Format("smoothing groups for %zu of %zu faces; the others are in none", count, faces));
    }
    authored.objects.back().smoothing.assign(words.get(), words.get() + count);
}

void Model3DS::ReadCamera(Chunk& chunk)
{
    hasCameras = true;
    uint8_t values[32];
    if (LastObjectFor(chunk) == nullptr || !ReadExact(chunk, values, sizeof values)) return;
    AuthoredObject& object = authored.objects.back();
    object.hasCamera = true;
    object.camera = AuthoredCamera{Vec3At(values), Vec3At(values + 12), F32(values + 24), F32(values + 28)};
}

void Model3DS::ReadSpecularColour(Chunk& chunk)
{
    AuthoredMaterial* material = LastAuthoredMaterial(*this, chunk);
    if (material != nullptr && ReadColour(*this, chunk, material->specular)) material->hasSpecular = true;
}

void Model3DS::ReadMaterialPercent(Chunk& chunk)
{
    AuthoredMaterial* material = LastAuthoredMaterial(*this, chunk);
    if (material == nullptr) return;
    float* field = chunk.id == CHUNK_SHININESS            ? &material->shininess
                   : chunk.id == CHUNK_SHININESS_STRENGTH ? &material->shininessStrength
                   : chunk.id == CHUNK_TRANSPARENCY       ? &material->transparency
                                                          : &material->selfIllumination;
    ReadPercent(*this, chunk, field);
}

void Model3DS::ReadTwoSided(Chunk& chunk)
{
    if (AuthoredMaterial* material = LastAuthoredMaterial(*this, chunk)) material->twoSided = true;
}

void Model3DS::ReadMapTiling(Chunk& chunk)
{
    uint8_t flags[2];
    AuthoredMap* map = AuthoredMapBeingRead(*this);
    if (map != nullptr && ReadExact(chunk, flags, sizeof flags)) map->tiling = LoadLe16(flags);
}

void Model3DS::ReadMapValue(Chunk& chunk)
{
    uint8_t value[4];
    AuthoredMap* map = AuthoredMapBeingRead(*this);
    if (map == nullptr || !ReadExact(chunk, value, sizeof value)) return;
    float* field = chunk.id == CHUNK_MAP_U_SCALE    ? &map->uScale
                   : chunk.id == CHUNK_MAP_V_SCALE  ? &map->vScale
                   : chunk.id == CHUNK_MAP_U_OFFSET ? &map->uOffset
                   : chunk.id == CHUNK_MAP_V_OFFSET ? &map->vOffset
                                                    : &map->rotation;
    *field = F32(value);
}

void Model3DS::ReadCurrentFrame(Chunk& chunk)
{
    uint8_t frame[4];
    if (ReadExact(chunk, frame, sizeof frame)) {
        authored.hasCurrentFrame = true;
        authored.currentFrame = int32_t(LoadLe32(frame));
    }
}

void Model3DS::ReadNodeId(Chunk& chunk)
{
    uint8_t id[2];
    AuthoredNode* node = CurrentAuthoredNode();
    if (node != nullptr && ReadExact(chunk, id, sizeof id)) node->id = LoadLe16(id);
}

void Model3DS::ReadInstanceName(Chunk& chunk)
{
    AuthoredNode* node = CurrentAuthoredNode();
    if (node == nullptr) return;
    char name[256] = {};
    ReadName(*this, chunk, name);
    node->instance = name;
}

void Model3DS::ReadBounds(Chunk& chunk)
{
    uint8_t values[24];
    AuthoredNode* node = CurrentAuthoredNode();
    if (node == nullptr || !ReadExact(chunk, values, sizeof values)) return;
    node->hasBounds = true;
    node->boundsMin = Vec3At(values);
    node->boundsMax = Vec3At(values + 12);
}
