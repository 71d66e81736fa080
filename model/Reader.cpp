// The 3DS reader: one forward walk over the chunk tree into the scene's lists.
// Every length and count is measured against what its chunk and the file really
// hold before anything is allocated; each problem gives one diagnostic (folded by
// kind) and the walk goes on in step with the declared lengths.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Diagnostics.h"
#include "model/Chunks.h"
#include "model/Model3DS.h"

static_assert(std::endian::native == std::endian::little,
              "the reader takes little-endian arrays from the file as they are");
static_assert(sizeof(Vec3) == 12 && sizeof(TexCoord) == 8, "arrays are read straight into records");

namespace {

constexpr int MAX_DEPTH = 64;
// Records per list: each costs hundreds of bytes (and an object a render object of
// about 2 kB) for as little as 7 bytes of file, so their number is capped.
constexpr int32_t MAX_RECORDS = 65536;
constexpr size_t STREAM_BUFFER_SIZE = size_t(1) << 20;
constexpr size_t NAME_CAPACITY = 255;
constexpr uint32_t HEADER_SIZE = 6;
constexpr float ANGLE_OFFSET = 1.57f;

float F32(const uint8_t* p) { return std::bit_cast<float>(LoadLe32(p)); }

// A chunk cut to its parent's end: problems inside it that follow from the cut
// have been reported with the cut.
bool WasCut(const Chunk& chunk) { return chunk.length < chunk.declaredLength; }

// After a short read: the file has ended, or the stream failed (reported once).
void NoteShortRead(Model3DS& model)
{
    model.endOfFile = true;
    if (std::ferror(model.file) && !model.readFailed) {
        const int error = errno;
        model.readFailed = true;
        GlobalDiagnostics().Report(model.sourceName + "|read error",
                                   Format("%s: read error at offset %" PRIu64 ": %s", model.sourceName.c_str(),
                                          model.position, std::strerror(error)));
    }
}

// Reads up to n bytes, never past model.limit; a short read marks the end of the file.
size_t ReadRaw(Model3DS& model, void* destination, size_t n)
{
    if (model.position >= model.limit) {
        return 0;
    }
    n = size_t(std::min<uint64_t>(n, model.limit - model.position));
    if (n == 0) {
        return 0;
    }
    const size_t got = std::fread(destination, 1, n, model.file);
    model.position += got;
    if (got < n) {
        NoteShortRead(model);
    }
    return got;
}

void ReportFileEnd(Model3DS& model, const Chunk& chunk)
{
    model.Warn(chunk, "file ends",
               Format("the file ends inside it, after %" PRIu64 " of its %" PRIu32 " bytes",
                      model.position - chunk.offset, chunk.length));
}

// Reads a zero-terminated name into destination (256 bytes) and counts it.
void ReadName(Model3DS& model, Chunk& chunk, char* destination)
{
    const int32_t count = model.ReadString(destination);
    chunk.bytesRead += uint32_t(count);
    if (model.stringUnterminated) {
        if (model.endOfFile) {
            ReportFileEnd(model, chunk);
        } else if (!WasCut(chunk)) {
            model.Warn(chunk, "unterminated string", "a string runs to the chunk's end without a zero byte");
        }
    }
    if (model.stringCut) {
        model.Warn(chunk, "long name",
                   Format("a name of %" PRId32 " characters is stored as its first %zu", count - 1, NAME_CAPACITY));
    }
}

// The declared count, cut to the whole elements that the rest of the chunk holds.
size_t CutCount(Model3DS& model, const Chunk& chunk, uint32_t declared, size_t elementSize, const char* what)
{
    const uint64_t holds = model.Remaining(chunk) / elementSize;
    if (declared <= holds) {
        return declared;
    }
    const uint64_t declaredHolds =
        chunk.declaredLength > chunk.bytesRead ? (chunk.declaredLength - chunk.bytesRead) / elementSize : 0;
    if (declared > declaredHolds) {
        model.Warn(chunk, what,
                   Format("%s %" PRIu32 " cut to %" PRIu64 ", what the chunk holds", what, declared, holds));
    }
    return size_t(holds);
}

// An array of the first count entries of array (which has at least count).
template <class T> T* Shrink(T* array, size_t count)
{
    T* smaller = new T[count];
    std::copy(array, array + count, smaller);
    delete[] array;
    return smaller;
}

// Reads count elements of T straight into a new array; fewer when the file ends.
// When the file's size is unknown (a pipe), a large array grows with what arrives,
// so that a lying length costs no more than the bytes that are really there.
template <class T> T* ReadArray(Model3DS& model, Chunk& chunk, size_t& count)
{
    constexpr size_t STEP = 65536 / sizeof(T);
    if (model.sizeKnown || count <= STEP) {
        T* array = new T[count];
        const size_t got = model.ReadField(chunk, array, count * sizeof(T)) / sizeof(T);
        if (got < count) {
            array = Shrink(array, got);
            count = got;
        }
        return array;
    }
    std::vector<T> grown;
    while (grown.size() < count) {
        const size_t before = grown.size();
        const size_t step = std::min(count - before, std::max(before, STEP));
        grown.resize(before + step);
        const size_t got = model.ReadField(chunk, grown.data() + before, step * sizeof(T)) / sizeof(T);
        grown.resize(before + got);
        if (got < step) {
            break;
        }
    }
    count = grown.size();
    T* array = new T[count];
    std::copy(grown.begin(), grown.end(), array);
    return array;
}

// The four words of a face in the file: three vertex indices and a flags word.
struct FileFace {
    uint16_t words[4];
};
static_assert(sizeof(FileFace) == 8);

void ConvertFaces(const FileFace* from, size_t count, Face* to)
{
    for (size_t i = 0; i < count; ++i) {
        const uint16_t* word = from[i].words;
        to[i].vertexA = word[0];
        to[i].vertexB = word[1];
        to[i].vertexC = word[2];
        to[i].material = 0;
    }
}

template <class T> void Replace(Model3DS& model, const Chunk& chunk, T*& slot, T* array, const char* what)
{
    if (slot != nullptr) {
        model.Warn(chunk, what, Format("a second %s in one record replaces the first", what));
        delete[] slot;
    }
    slot = array;
}

// One key of a track as the file gives it: the frame and up to four values.
struct FileKey {
    int32_t frame;
    float values[4];
};

// Reads a track's header and its keys, each with the optional spline fields that its
// flags announce. False (and nothing read) when the header does not fit the chunk.
bool ReadTrackKeys(Model3DS& model, Chunk& chunk, int valueCount, std::vector<FileKey>& keys)
{
    uint8_t header[14];
    if (!model.ReadExact(chunk, header, sizeof header)) {
        return false;
    }
    const int16_t declared = int16_t(LoadLe16(header + 10));
    size_t count = 0;
    if (declared < 0) {
        model.Warn(chunk, "negative key count", Format("key count %d is negative, read as no keys", int(declared)));
        model.SkipChunk(chunk);
    } else {
        count = CutCount(model, chunk, uint32_t(declared), HEADER_SIZE + 4 * size_t(valueCount), "key count");
    }
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint8_t head[6];
        if (model.ReadField(chunk, head, sizeof head) < sizeof head) {
            break;
        }
        // Flag bits 0x01..0x10: tension, continuity, bias, ease-to, ease-from follow.
        const size_t splineBytes = 4 * size_t(std::popcount(unsigned(LoadLe16(head + 4) & 0x1F)));
        uint8_t values[20 + 16];
        const size_t want = splineBytes + 4 * size_t(valueCount);
        if (model.ReadField(chunk, values, want) < want) {
            break;
        }
        FileKey key{};
        key.frame = int16_t(LoadLe16(head));
        for (int v = 0; v < valueCount; ++v) {
            key.values[v] = F32(values + splineBytes + 4 * size_t(v));
        }
        keys.push_back(key);
    }
    if (keys.size() < count && !model.endOfFile && !WasCut(chunk)) {
        model.Warn(chunk, "track cut",
                   Format("the track ends inside key %zu of %zu; the keys before it are kept", keys.size(), count));
    }
    return true;
}

void AddObjectRecord(std::vector<ObjectRecord>& list, int32_t& count)
{
    ObjectRecord record;
    std::memset(&record, 0, sizeof record);
    list.push_back(record);
    ++count;
}

// True when the list is full: the block is then skipped whole, with a diagnostic.
bool ListFull(Model3DS& model, Chunk& child, int32_t count, const char* what)
{
    if (count < MAX_RECORDS) {
        return false;
    }
    model.Warn(child, what, Format("more than %d %s; this one and the rest are skipped", MAX_RECORDS, what));
    model.SkipChunk(child);
    return true;
}

void Dispatch(Model3DS& model, Chunk& child)
{
    const ChunkRule* rule = FindChunkRule(child.id);
    if (rule == nullptr) {
        model.SkipChunk(child);
        return;
    }
    switch (rule->action) {
    case ChunkAction::Walk: model.WalkChunks(child); break;
    case ChunkAction::Object:
        if (ListFull(model, child, model.numObjects, "objects")) break;
        AddObjectRecord(model.objects, model.numObjects);
        (model.*rule->read)(child);
        break;
    case ChunkAction::Material: {
        if (ListFull(model, child, model.numMaterials, "materials")) break;
        Material material;
        std::memset(&material, 0, sizeof material);
        model.materials.push_back(material);
        model.materialsByName[""].push_back(model.numMaterials);
        ++model.numMaterials;
        model.WalkChunks(child);
        break;
    }
    case ChunkAction::Node:
        if (ListFull(model, child, model.numNodes, "object nodes")) break;
        AddObjectRecord(model.nodes, model.numNodes);
        model.WalkChunks(child);
        break;
    case ChunkAction::Read: (model.*rule->read)(child); break;
    case ChunkAction::Note:
        model.*rule->note = true;
        model.SkipChunk(child);
        break;
    }
}

constexpr ChunkRule RULES[] = {
    {CHUNK_MESH_DATA, ChunkAction::Walk},
    {CHUNK_TRIANGLE_MESH, ChunkAction::Walk},
    {CHUNK_TEXTURE_MAP, ChunkAction::Walk},
    {CHUNK_KEYFRAMER, ChunkAction::Walk},
    {CHUNK_OBJECT, ChunkAction::Object, &Model3DS::ReadObjectBlock},
    {CHUNK_VERTEX_LIST, ChunkAction::Read, &Model3DS::ReadVertexList},
    {CHUNK_FACE_LIST, ChunkAction::Read, &Model3DS::ReadFaceList},
    {CHUNK_FACE_MATERIAL, ChunkAction::Read, &Model3DS::ReadFaceMaterialGroup, nullptr, true},
    {CHUNK_TEX_COORDS, ChunkAction::Read, &Model3DS::ReadTexCoords},
    {CHUNK_MATERIAL_NAME, ChunkAction::Read, &Model3DS::ReadMaterialName, nullptr, true},
    {CHUNK_DIFFUSE, ChunkAction::Read, &Model3DS::ReadDiffuseColour},
    {CHUNK_MAP_FILE, ChunkAction::Read, &Model3DS::ReadTextureFileName, nullptr, true},
    {CHUNK_MATERIAL, ChunkAction::Material},
    {CHUNK_OBJECT_NODE, ChunkAction::Node},
    {CHUNK_FRAMES, ChunkAction::Read, &Model3DS::ReadFrames, nullptr, true},
    {CHUNK_NODE_HEADER, ChunkAction::Read, &Model3DS::ReadNodeHeader},
    {CHUNK_PIVOT, ChunkAction::Read, &Model3DS::ReadPivot, nullptr, true},
    {CHUNK_POSITION_TRACK, ChunkAction::Read, &Model3DS::ReadPositionTrack, nullptr, true},
    {CHUNK_ROTATION_TRACK, ChunkAction::Read, &Model3DS::ReadRotationTrack, nullptr, true},
    {CHUNK_SCALE_TRACK, ChunkAction::Read, &Model3DS::ReadScaleTrack, nullptr, true},
    {CHUNK_SMOOTHING_GROUPS, ChunkAction::Note, nullptr, &Model3DS::hasSmoothingGroups},
    {CHUNK_LIGHT, ChunkAction::Note, nullptr, &Model3DS::hasLights},
    {CHUNK_CAMERA, ChunkAction::Note, nullptr, &Model3DS::hasCameras},
};

}  // namespace

const ChunkRule* FindChunkRule(uint16_t id)
{
    for (const ChunkRule& rule : RULES) {
        if (rule.id == id) return &rule;
    }
    return nullptr;
}

bool IsContainerChunk(uint16_t id)
{
    if (id == CHUNK_MAIN) return true;
    const ChunkRule* rule = FindChunkRule(id);
    return rule != nullptr && (rule->action == ChunkAction::Walk || rule->action == ChunkAction::Material ||
                               rule->action == ChunkAction::Node);
}

bool Model3DS::Load(const char* path)
{
    FILE* stream = std::fopen(path, "rb");
    int error = errno;
    // No larger than the file, so that a small file costs a small buffer.
    size_t bufferSize = STREAM_BUFFER_SIZE;
    if (stream != nullptr) {
        struct stat status;
        if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
            bufferSize = size_t(std::clamp<off_t>(status.st_size, 1, off_t(STREAM_BUFFER_SIZE)));
        }
        if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
            std::fclose(stream);
            stream = nullptr;
            error = EISDIR;
        }
    }
    if (stream == nullptr) {
        GlobalDiagnostics().Report(std::string(path) + "|cannot open",
                                   Format("cannot open '%s': %s", path, std::strerror(error)));
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    std::setvbuf(stream, buffer.get(), _IOFBF, bufferSize);
    const bool loaded = LoadStream(stream, path);
    std::fclose(stream);
    return loaded;
}

bool Model3DS::LoadStream(FILE* stream, const char* name)
{
    file = stream;
    sourceName = name;
    position = 0;
    depth = 0;
    endOfFile = false;
    readFailed = false;
    sizeKnown = false;
    fileSize = 0;
    streamStart = 0;
    materialsByName.clear();
    for (int32_t i = 0; i < numMaterials; ++i) {
        materialsByName[materials[i].name].push_back(i);
    }
    const off_t start = ftello(stream);
    if (start >= 0 && fseeko(stream, 0, SEEK_END) == 0) {
        const off_t end = ftello(stream);
        if (fseeko(stream, start, SEEK_SET) == 0 && end >= start) {
            sizeKnown = true;
            streamStart = uint64_t(start);
            fileSize = uint64_t(end - start);
        }
    }
    limit = sizeKnown ? fileSize : UINT64_MAX;

    Chunk root = ReadChunkHeader();
    if (root.bytesRead < HEADER_SIZE) {
        if (!readFailed) {
            GlobalDiagnostics().Report(
                sourceName + "|no header",
                Format("%s: %s", name,
                       root.bytesRead == 0 ? "the file is empty" : "the file is too short for a chunk header"));
        }
    } else if (root.length < HEADER_SIZE) {
        Warn(root, "length below header",
             Format("declares length %" PRIu32 ", below its 6-byte header; nothing is read", root.length));
    } else {
        if (sizeKnown && root.length > fileSize) {
            // A root that is not the main chunk and overruns the file: most likely no model at all.
            Warn(root, "file ends",
                 Format("declares %" PRIu32 " bytes but the file ends %" PRIu64 " bytes after its start%s", root.length,
                        fileSize,
                        root.id != CHUNK_MAIN ? "; it does not look like a 3DS file (they start with chunk 0x4D4D)"
                                              : ""));
            root.length = uint32_t(fileSize);
        }
        WalkChunks(root);
    }
    file = nullptr;
    return !readFailed;
}

Chunk Model3DS::ReadChunkHeader()
{
    Chunk chunk{};
    chunk.offset = position;
    uint8_t bytes[HEADER_SIZE] = {};
    chunk.bytesRead = uint32_t(ReadRaw(*this, bytes, HEADER_SIZE));
    chunk.id = LoadLe16(bytes);
    chunk.length = LoadLe32(bytes + 2);
    chunk.declaredLength = chunk.length;
    return chunk;
}

void Model3DS::SkipChunk(Chunk& chunk)
{
    if (!SkipTo(chunk.offset + chunk.length)) {
        ReportFileEnd(*this, chunk);
    }
    chunk.bytesRead = uint32_t(position - chunk.offset);
}

int32_t Model3DS::ReadString(char* destination)
{
    int32_t count = 0;
    size_t stored = 0;
    stringCut = false;
    stringUnterminated = true;
    while (position < limit) {
        const int c = getc_unlocked(file);
        if (c == EOF) {
            NoteShortRead(*this);
            break;
        }
        ++position;
        ++count;
        if (c == 0) {
            stringUnterminated = false;
            break;
        }
        if (stored < NAME_CAPACITY) {
            destination[stored++] = char(c);
        } else {
            stringCut = true;
        }
    }
    destination[stored] = '\0';
    return count;
}

void Model3DS::WalkChunks(Chunk& parent)
{
    if (parent.bytesRead >= parent.length) {
        return;
    }
    if (depth >= MAX_DEPTH) {
        Warn(parent, "nested too deep", Format("its children lie deeper than %d levels and are skipped", MAX_DEPTH));
        return;
    }
    ++depth;
    const uint64_t parentEnd = parent.offset + parent.length;
    while (parent.bytesRead < parent.length && !endOfFile) {
        const uint32_t remaining = parent.length - parent.bytesRead;
        if (remaining < HEADER_SIZE) {
            if (WasCut(parent)) {
                break;
            }
            Warn(parent, "stray bytes",
                 Format("%" PRIu32 " bytes after its last child, too few for a chunk, are skipped", remaining));
            break;
        }
        limit = parentEnd;
        Chunk child = ReadChunkHeader();
        if (child.bytesRead < HEADER_SIZE) {
            ReportFileEnd(*this, parent);
            break;
        }
        if (child.length < HEADER_SIZE) {
            Warn(child, "length below header",
                 Format("declares length %" PRIu32 ", below its 6-byte header; the rest of its parent is skipped",
                        child.length));
            break;
        }
        // Cut to the parent's end, which lies within the file; only a chunk that reaches
        // beyond what its parent declared is at fault itself.
        const uint64_t declaredEnd = child.offset + child.length;
        if (declaredEnd > parentEnd) {
            if (declaredEnd > parent.offset + parent.declaredLength) {
                Warn(child, "beyond parent",
                     Format("declares %" PRIu32 " bytes, beyond its parent's end; it is read up to %" PRIu64,
                            child.length, parentEnd - child.offset));
            }
            child.length = uint32_t(parentEnd - child.offset);
        }
        const uint64_t childEnd = child.offset + child.length;
        limit = childEnd;
        Dispatch(*this, child);
        if (!endOfFile && position < childEnd) {
            if (const ChunkRule* rule = FindChunkRule(child.id); rule != nullptr && rule->fieldsOnly) {
                Warn(child, "unread bytes",
                     Format("%" PRIu64 " bytes after its fields are skipped", childEnd - position));
            }
            if (!SkipTo(childEnd)) {
                ReportFileEnd(*this, child);
            }
        }
        parent.bytesRead += child.length;
    }
    --depth;
}

void Model3DS::ReadObjectBlock(Chunk& chunk)
{
    char name[256] = {};
    ReadName(*this, chunk, name);
    std::memcpy(objects.back().name, name, sizeof name);
    WalkChunks(chunk);
}

void Model3DS::ReadVertexList(Chunk& chunk)
{
    ObjectRecord* object = LastObjectFor(chunk);
    uint8_t countBytes[2];
    if (object == nullptr || !ReadExact(chunk, countBytes, 2)) {
        SkipChunk(chunk);
        return;
    }
    size_t count = CutCount(*this, chunk, LoadLe16(countBytes), sizeof(Vec3), "vertex count");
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
    ObjectRecord* object = LastObjectFor(chunk);
    uint8_t countBytes[2];
    if (object == nullptr || !ReadExact(chunk, countBytes, 2)) {
        SkipChunk(chunk);
        return;
    }
    const size_t declared = LoadLe16(countBytes);
    size_t count = CutCount(*this, chunk, uint32_t(declared), sizeof(FileFace), "face count");
    Face* faces;
    if (sizeKnown) {
        // The file holds them all: convert block by block through a small buffer.
        faces = new Face[count];
        FileFace block[4096];
        size_t done = 0;
        while (done < count) {
            const size_t want = std::min(count - done, sizeof block / sizeof block[0]);
            const size_t got = ReadField(chunk, block, want * sizeof(FileFace)) / sizeof(FileFace);
            ConvertFaces(block, got, faces + done);
            done += got;
            if (got < want) {
                faces = Shrink(faces, done);
                count = done;
                break;
            }
        }
    } else {
        std::unique_ptr<FileFace[]> fileFaces(ReadArray<FileFace>(*this, chunk, count));
        faces = new Face[count];
        ConvertFaces(fileFaces.get(), count, faces);
    }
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
    const auto match = materialsByName.find(name);
    if (match != materialsByName.end() && !match->second.empty()) {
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
    ObjectRecord* object = LastObjectFor(chunk);
    uint8_t countBytes[2];
    if (object == nullptr || !ReadExact(chunk, countBytes, 2)) {
        SkipChunk(chunk);
        return;
    }
    size_t count = CutCount(*this, chunk, LoadLe16(countBytes), sizeof(TexCoord), "texture coordinate count");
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
    std::vector<int32_t>& before = materialsByName[material->name];
    if (!before.empty() && before.back() == index) {
        before.pop_back();
    }
    materialsByName[name].push_back(index);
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

void Model3DS::ReadFrames(Chunk& chunk)
{
    uint8_t frames[8];
    if (ReadExact(chunk, frames, sizeof frames)) {
        endFrame = int32_t(LoadLe32(frames + 4));
    }
}

void Model3DS::ReadNodeHeader(Chunk& chunk)
{
    ObjectRecord* node = LastNodeFor(chunk);
    if (node != nullptr) {
        char name[256] = {};
        ReadName(*this, chunk, name);
        std::memcpy(node->name, name, sizeof name);
        // Two flag words, then the parent's node id; 0xFFFF is none.
        uint8_t fields[6];
        if (ReadField(chunk, fields, sizeof fields) == sizeof fields && LoadLe16(fields + 4) != 0xFFFF) {
            hasHierarchy = true;
        }
    }
    SkipChunk(chunk);
}

void Model3DS::ReadPivot(Chunk& chunk)
{
    uint8_t pivot[12];
    ReadExact(chunk, pivot, sizeof pivot);
}

void Model3DS::ReadPositionTrack(Chunk& chunk)
{
    ObjectRecord* node = LastNodeFor(chunk);
    std::vector<FileKey> keys;
    if (node == nullptr || !ReadTrackKeys(*this, chunk, 3, keys)) {
        SkipChunk(chunk);
        return;
    }
    PositionKey* array = new PositionKey[keys.size()];
    for (size_t i = 0; i < keys.size(); ++i) {
        const FileKey& key = keys[i];
        array[i] = PositionKey{key.frame, key.values[0], key.values[2], key.values[1]};
    }
    Replace(*this, chunk, node->positionKeys, array, "position track");
    node->numPositionKeys = int32_t(keys.size());
}

void Model3DS::ReadRotationTrack(Chunk& chunk)
{
    ObjectRecord* node = LastNodeFor(chunk);
    std::vector<FileKey> keys;
    if (node == nullptr || !ReadTrackKeys(*this, chunk, 4, keys)) {
        SkipChunk(chunk);
        return;
    }
    RotationKey* array = new RotationKey[keys.size()];
    for (size_t i = 0; i < keys.size(); ++i) {
        const float a = keys[i].values[0];
        const float x = keys[i].values[1];
        const float y = keys[i].values[2];
        const float z = keys[i].values[3];
        float angle;
        if (i == 0) {
            angle = a - ANGLE_OFFSET;
        } else {
            // ((Z + Y) + X) * A + previous angle, one float operation at a time.
            float weight = z + y;
            weight = weight + x;
            const float turn = weight * a;
            angle = turn + array[i - 1].angle;
        }
        array[i].frame = keys[i].frame;
        array[i].angle = angle;
        array[i].wx = x * x;
        array[i].wy = z * z;
        array[i].wz = y * y;
    }
    Replace(*this, chunk, node->rotationKeys, array, "rotation track");
    node->numRotationKeys = int32_t(keys.size());
}

void Model3DS::ReadScaleTrack(Chunk& chunk)
{
    ObjectRecord* node = LastNodeFor(chunk);
    std::vector<FileKey> keys;
    if (node == nullptr || !ReadTrackKeys(*this, chunk, 3, keys)) {
        SkipChunk(chunk);
        return;
    }
    ScaleKey* array = new ScaleKey[keys.size()];
    for (size_t i = 0; i < keys.size(); ++i) {
        const FileKey& key = keys[i];
        array[i] = ScaleKey{key.frame, key.values[0], key.values[1], key.values[2]};
    }
    Replace(*this, chunk, node->scaleKeys, array, "scale track");
    node->numScaleKeys = int32_t(keys.size());
}

size_t Model3DS::ReadField(Chunk& chunk, void* destination, size_t n)
{
    const size_t ask = size_t(std::min<uint64_t>(n, Remaining(chunk)));
    const size_t got = ReadRaw(*this, destination, ask);
    chunk.bytesRead += uint32_t(got);
    if (got < ask) {
        ReportFileEnd(*this, chunk);
    }
    return got;
}

bool Model3DS::ReadExact(Chunk& chunk, void* destination, size_t n)
{
    const size_t got = ReadField(chunk, destination, n);
    if (got < n && !endOfFile && !WasCut(chunk)) {
        Warn(chunk, "too short", Format("its %" PRIu32 " bytes are too few for its fields", chunk.length));
    }
    return got == n;
}

bool Model3DS::SkipTo(uint64_t target)
{
    if (position >= target) {
        return true;
    }
    if (sizeKnown && target <= fileSize && fseeko(file, off_t(streamStart + target), SEEK_SET) == 0) {
        position = target;
        return true;
    }
    char scratch[16384];
    while (position < target) {
        const size_t ask = size_t(std::min<uint64_t>(sizeof scratch, target - position));
        const size_t got = std::fread(scratch, 1, ask, file);
        position += got;
        if (got < ask) {
            NoteShortRead(*this);
            return false;
        }
    }
    return true;
}

uint64_t Model3DS::Remaining(const Chunk& chunk) const
{
    return chunk.length > chunk.bytesRead ? chunk.length - chunk.bytesRead : 0;
}

void Model3DS::Warn(const Chunk& chunk, const char* problem, const std::string& text)
{
    GlobalDiagnostics().Report(sourceName + "|" + problem,
                               Format("%s: chunk 0x%04X at offset %" PRIu64 ": %s", sourceName.c_str(),
                                      unsigned(chunk.id), chunk.offset, text.c_str()));
}

ObjectRecord* Model3DS::LastObjectFor(const Chunk& chunk)
{
    if (objects.empty()) {
        Warn(chunk, "no record", "no object block precedes it; it is skipped");
        return nullptr;
    }
    return &objects.back();
}

Material* Model3DS::LastMaterialFor(const Chunk& chunk)
{
    if (materials.empty()) {
        Warn(chunk, "no record", "no material block precedes it; it is skipped");
        return nullptr;
    }
    return &materials.back();
}

ObjectRecord* Model3DS::LastNodeFor(const Chunk& chunk)
{
    if (nodes.empty()) {
        Warn(chunk, "no record", "no object node precedes it; it is skipped");
        return nullptr;
    }
    return &nodes.back();
}
