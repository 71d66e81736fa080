// The 3DS reader's mesh and material payloads: an object's name, vertices, faces,
// face material groups and texture coordinates; a material's name, diffuse colour and
// texture file. Counts are cut to what their chunk holds; the arrays go straight into
// the object's record.
#include <cinttypes>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/ChunkReading.h"
#include "model/Chunks.h"

using namespace read3ds;

namespace {

// The four words of a face in the file: three vertex indices and a flags word.
struct FileFace {
    uint16_t words[4];
};
static_assert(sizeof(FileFace) == 8);

void ConvertFaces(const FileFace* from, size_t count, Face* to)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Two faces at a time: their words widened to 32 bits, the flags word cleared.
    static_assert(sizeof(Face) == 16);
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_setr_epi32(-1, -1, -1, 0);
    for (; i + 2 <= count; i += 2) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_and_si128(_mm_unpacklo_epi16(words, zero), keep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 1), _mm_and_si128(_mm_unpackhi_epi16(words, zero), keep));
    }
#endif
    for (; i < count; ++i) {
        const uint16_t* word = from[i].words;
        to[i].vertexA = word[0];
        to[i].vertexB = word[1];
        to[i].vertexC = word[2];
        to[i].material = 0;
    }
}

// A list of the last object: its 16-bit count as declared and cut to the elements of
// elementSize that the chunk holds. Null (the chunk skipped) without an object or a count.
ObjectRecord* StartList(Model3DS& model, Chunk& chunk, size_t elementSize, const char* what, uint16_t& declared,
                        size_t& count)
{
    ObjectRecord* object = model.LastObjectFor(chunk);
    uint8_t countBytes[2];
    if (object == nullptr || !model.ReadExact(chunk, countBytes, 2)) {
        model.SkipChunk(chunk);
        return nullptr;
    }
    declared = LoadLe16(countBytes);
    count = CutCount(model, chunk, declared, elementSize, what);
    return object;
}

// Reads count faces (fewer when the file ends, count then cut to them).
Face* ReadFaces(Model3DS& model, Chunk& chunk, size_t& count)
{
    if (!model.reader.sizeKnown) {
        std::unique_ptr<FileFace[]> fileFaces(ReadArray<FileFace>(model, chunk, count));
        Face* faces = new Face[count];
        ConvertFaces(fileFaces.get(), count, faces);
        return faces;
    }
    // The file holds them all: convert block by block through a small buffer.
    Face* faces = new Face[count];
    FileFace block[4096];
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(count - done, sizeof block / sizeof block[0]);
        const size_t got = model.ReadField(chunk, block, want * sizeof(FileFace)) / sizeof(FileFace);
        ConvertFaces(block, got, faces + done);
        done += got;
        if (got < want) {
            count = done;
            return Shrink(faces, done);
        }
    }
    return faces;
}

}  // namespace

void Model3DS::ReadObjectBlock(Chunk& chunk)
{
    char name[256] = {};
    ReadName(*this, chunk, name);
    std::memcpy(objects.back().name, name, sizeof name);
    WalkChunks(chunk);
}

void Model3DS::ReadVertexList(Chunk& chunk)
{
    uint16_t declared = 0;
    size_t count = 0;
    ObjectRecord* object = StartList(*this, chunk, sizeof(Vec3), "vertex count", declared, count);
    if (object == nullptr) return;
    Vec3* vertices = ReadArray<Vec3>(*this, chunk, count);
    for (size_t i = 0; i < count; ++i) {
        std::swap(vertices[i].y, vertices[i].z);
    }
    Replace(*this, chunk, object->vertices, vertices, "vertex list");
    object->numVertices = int32_t(count);
    SkipChunk(chunk);
}

void Model3DS::ReadFaceList(Chunk& chunk)
{
    uint16_t declared = 0;
    size_t count = 0;
    ObjectRecord* object = StartList(*this, chunk, sizeof(FileFace), "face count", declared, count);
    if (object == nullptr) return;
    Face* faces = ReadFaces(*this, chunk, count);
    Replace(*this, chunk, object->faces, faces, "face list");
    object->numFaces = int32_t(count);
    // Fewer faces than declared: what is left is part of a face, not a child chunk.
    if (count < declared) {
        SkipChunk(chunk);
        return;
    }
    WalkChunks(chunk);
}

void Model3DS::ReadFaceMaterialGroup(Chunk& chunk)
{
    ObjectRecord* object = LastObjectFor(chunk);
    if (object == nullptr) {
        SkipChunk(chunk);
        return;
    }
    char name[256] = {};
    ReadName(*this, chunk, name);
    uint8_t countBytes[2];
    if (!ReadExact(chunk, countBytes, 2)) {
        return;
    }
    size_t count = CutCount(*this, chunk, LoadLe16(countBytes), 2, "face index count");
    std::unique_ptr<uint16_t[]> indices(ReadArray<uint16_t>(*this, chunk, count));
    // The highest index whose name matches wins; no match gives 0.
    int32_t material = 0;
    const auto match = reader.materialsByName.find(name);
    if (match != reader.materialsByName.end() && !match->second.empty()) {
        material = match->second.back();
    }
    size_t ignored = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint16_t f = indices[k];
        if (f < object->numFaces) {
            object->faces[f].material = material;
        } else {
            ++ignored;
        }
    }
    if (ignored > 0) {
        Warn(chunk, "face index out of range",
             Format("%zu face indices not below the face count %" PRId32 " are ignored", ignored, object->numFaces));
    }
}

void Model3DS::ReadTexCoords(Chunk& chunk)
{
    uint16_t declared = 0;
    size_t count = 0;
    ObjectRecord* object = StartList(*this, chunk, sizeof(TexCoord), "texture coordinate count", declared, count);
    if (object == nullptr) return;
    TexCoord* texCoords = ReadArray<TexCoord>(*this, chunk, count);
    for (size_t i = 0; i < count; ++i) {
        texCoords[i].v = 1.0f - texCoords[i].v;
    }
    Replace(*this, chunk, object->texCoords, texCoords, "texture coordinate list");
    object->hasTexCoords = true;
    object->numTexCoords = int32_t(count);
    SkipChunk(chunk);
}

void Model3DS::ReadMaterialName(Chunk& chunk)
{
    Material* material = LastMaterialFor(chunk);
    if (material == nullptr) {
        SkipChunk(chunk);
        return;
    }
    char name[256] = {};
    ReadName(*this, chunk, name);
    // The last material holds the highest index, so it is last in its name's list.
    const int32_t index = numMaterials - 1;
    std::vector<int32_t>& before = reader.materialsByName[material->name];
    if (!before.empty() && before.back() == index) {
        before.pop_back();
    }
    reader.materialsByName[name].push_back(index);
    std::memcpy(material->name, name, sizeof name);
}

void Model3DS::ReadDiffuseColour(Chunk& chunk)
{
    Material* material = LastMaterialFor(chunk);
    uint8_t nestedHeader[HEADER_SIZE];
    uint8_t rgb[3];
    // The three bytes after the nested chunk's header, whatever its kind.
    if (material != nullptr && ReadExact(chunk, nestedHeader, sizeof nestedHeader) &&
        ReadExact(chunk, rgb, sizeof rgb)) {
        material->r = rgb[0];
        material->g = rgb[1];
        material->b = rgb[2];
    }
    SkipChunk(chunk);
}

void Model3DS::ReadTextureFileName(Chunk& chunk)
{
    if (reader.authoredOnlyDepth > 0) {
        // an opacity map's file: the authored view's alone
        char name[256] = {};
        ReadName(*this, chunk, name);
        if (AuthoredMap* map = AuthoredMapBeingRead(*this)) map->file = name;
        return;
    }
    Material* material = LastMaterialFor(chunk);
    if (material == nullptr) {
        SkipChunk(chunk);
        return;
    }
    char name[256] = {};
    ReadName(*this, chunk, name);
    std::memcpy(material->textureFile, name, sizeof name);
    material->hasTexture = true;
}
