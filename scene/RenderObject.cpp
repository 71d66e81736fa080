#include "scene/RenderObject.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "base/Diagnostics.h"

namespace {

constexpr UINT STRIDE = sizeof(SceneVertex);

// The object's name for diagnostics (the field may lack its terminator).
std::string ObjectName(const char* name) { return std::string(name, strnlen(name, 256)); }

// Problems fold by kind, not by object: a model of many faulty objects gives one
// line per kind, naming the first.

// Opens batch numBatches for faceCount faces (at most MAX_BATCH_FACES): records
// its header, creates the buffer and locks it whole. On failure nothing is added
// and the buffer is gone.
SceneVertex* BeginBatch(RenderObject& object, int32_t faceCount, uint8_t textured)
{
    const int32_t i = object.numBatches;
    const UINT length = static_cast<UINT>(faceCount) * 3u * STRIDE;
    const std::string name = ObjectName(object.name);
    object.textured[i] = textured;
    object.vertexCount[i] = faceCount * 3;
    if (!textured) {
        object.textureIndex[i] = 0;
    }
    IDirect3DVertexBuffer8* buffer = nullptr;
    if (object.device == nullptr ||
        FAILED(object.device->CreateVertexBuffer(length, 0, object.fvf, D3DPOOL_DEFAULT, &buffer)) ||
        buffer == nullptr) {
        GlobalDiagnostics().Report("vertex buffer not created",
                                   Format("object '%s': no vertex buffer for a batch of %d faces; "
                                          "its faces are not drawn",
                                          name.c_str(), faceCount));
        return nullptr;
    }
    BYTE* data = nullptr;
    if (FAILED(buffer->Lock(0, length, &data, 0)) || data == nullptr) {
        buffer->Release();
        GlobalDiagnostics().Report("vertex buffer not locked",
                                   Format("object '%s': the vertex buffer for a batch of %d faces cannot be "
                                          "locked; its faces are not drawn",
                                          name.c_str(), faceCount));
        return nullptr;
    }
    object.vertexBuffer[i] = buffer;
    return reinterpret_cast<SceneVertex*>(data);
}

// Unlocks the open batch and makes it count.
void EndBatch(RenderObject& object)
{
    object.vertexBuffer[object.numBatches]->Unlock();
    object.numBatches = object.numBatches + 1;
}

// Writes the three vertices of face at out but for their normal. Texture
// coordinates come from the object's list by vertex index when withTexCoords is
// set, 0 otherwise and for vertices beyond the list.
void WriteFace(SceneVertex* out, const ObjectRecord* object, const Face& face, uint32_t colour, bool withTexCoords)
{
    const int32_t index[3] = {face.vertexA, face.vertexB, face.vertexC};
    for (int j = 0; j < 3; ++j) {
        out[j].position = object->vertices[index[j]];
        out[j].diffuse = colour;
        TexCoord uv{0.0f, 0.0f};
        if (withTexCoords && object->texCoords != nullptr && index[j] < object->numTexCoords) {
            uv = object->texCoords[index[j]];
        }
        out[j].u = uv.u;
        out[j].v = uv.v;
    }
}

// FaceNormal of each of count faces written at out, stored in its three
// vertices. With SSE four faces go at once through the same IEEE single
// operations in the same order, so the results are FaceNormal's bit for bit.
void WriteNormals(SceneVertex* out, size_t count)
{
    size_t f = 0;
#if defined(__SSE2__)
    const __m128 tiny = _mm_set1_ps(0x1p-126f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; f + 4 <= count; f += 4) {
        SceneVertex* v = out + 3 * f;
        auto lanes = [v](int corner, float Vec3::*axis) {
            return _mm_setr_ps(v[corner].position.*axis, v[3 + corner].position.*axis, v[6 + corner].position.*axis,
                               v[9 + corner].position.*axis);
        };
        const __m128 ax = lanes(0, &Vec3::x), ay = lanes(0, &Vec3::y), az = lanes(0, &Vec3::z);
        const __m128 e1x = _mm_sub_ps(lanes(1, &Vec3::x), ax), e1y = _mm_sub_ps(lanes(1, &Vec3::y), ay),
                     e1z = _mm_sub_ps(lanes(1, &Vec3::z), az);
        const __m128 e2x = _mm_sub_ps(lanes(2, &Vec3::x), ax), e2y = _mm_sub_ps(lanes(2, &Vec3::y), ay),
                     e2z = _mm_sub_ps(lanes(2, &Vec3::z), az);
        const __m128 nx = _mm_sub_ps(_mm_mul_ps(e1y, e2z), _mm_mul_ps(e1z, e2y));
        const __m128 ny = _mm_sub_ps(_mm_mul_ps(e1z, e2x), _mm_mul_ps(e1x, e2z));
        const __m128 nz = _mm_sub_ps(_mm_mul_ps(e1x, e2y), _mm_mul_ps(e1y, e2x));
        const __m128 lengthSquared = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, nx), _mm_mul_ps(ny, ny)), _mm_mul_ps(nz, nz));
        // Lanes not above 2^-126 (NaN among them) normalise to zero.
        const __m128 keep = _mm_cmpgt_ps(lengthSquared, tiny);
        const __m128 length = _mm_sqrt_ps(lengthSquared);
        alignas(16) float x[4], y[4], z[4];
        _mm_store_ps(x, _mm_xor_ps(_mm_and_ps(keep, _mm_div_ps(nx, length)), sign));
        _mm_store_ps(y, _mm_xor_ps(_mm_and_ps(keep, _mm_div_ps(ny, length)), sign));
        _mm_store_ps(z, _mm_xor_ps(_mm_and_ps(keep, _mm_div_ps(nz, length)), sign));
        for (int k = 0; k < 4; ++k) {
            const Vec3 normal{x[k], y[k], z[k]};
            v[3 * k].normal = normal;
            v[3 * k + 1].normal = normal;
            v[3 * k + 2].normal = normal;
        }
    }
#endif
    for (; f < count; ++f) {
        SceneVertex* v = out + 3 * f;
        const Vec3 normal = FaceNormal(v[0].position, v[1].position, v[2].position);
        v[0].normal = normal;
        v[1].normal = normal;
        v[2].normal = normal;
    }
}

// Writes faces one after another into a locked buffer, adding the normals a
// block at a time while the block's positions are still in cache.
class FaceWriter {
public:
    explicit FaceWriter(SceneVertex* out) : next_(out), pending_(out) {}
    ~FaceWriter() { Flush(); }
    FaceWriter(const FaceWriter&) = delete;
    FaceWriter& operator=(const FaceWriter&) = delete;

    void Write(const ObjectRecord* object, const Face& face, uint32_t colour, bool withTexCoords)
    {
        WriteFace(next_, object, face, colour, withTexCoords);
        next_ += 3;
        if (next_ - pending_ == 3 * BLOCK) {
            Flush();
        }
    }
    void Flush()
    {
        WriteNormals(pending_, static_cast<size_t>(next_ - pending_) / 3);
        pending_ = next_;
    }

private:
    static constexpr ptrdiff_t BLOCK = 64;
    SceneVertex* next_;
    SceneVertex* pending_;
};

int32_t FaceCount(const ObjectRecord* object)
{
    return object->faces != nullptr && object->numFaces > 0 ? object->numFaces : 0;
}

}  // namespace

int32_t CountFaces(const ObjectRecord* object, const Material* materials, int32_t numMaterials, FaceBatch batch)
{
    int32_t count = 0;
    const int32_t numFaces = FaceCount(object);
    for (int32_t f = 0; f < numFaces; ++f) {
        if (ClassifyFace(object, object->faces[f], materials, numMaterials) == batch) ++count;
    }
    return count;
}

int32_t CountUntexturedFaces(const ObjectRecord* object, const Material* materials, int32_t numMaterials)
{
    return CountFaces(object, materials, numMaterials, FaceBatch::Coloured);
}

int32_t CountTexturedFaces(const ObjectRecord* object, const Material* materials, int32_t numMaterials)
{
    return CountFaces(object, materials, numMaterials, FaceBatch::Textured);
}

std::vector<std::pair<int32_t, int64_t>> FaceCountsByMaterial(const ObjectRecord& object)
{
    // run by run: faces of one material mostly follow each other
    std::unordered_map<int32_t, int64_t> byIndex;
    const int32_t numFaces = FaceCount(&object);
    for (int32_t i = 0; i < numFaces;) {
        const int32_t material = object.faces[i].material;
        int32_t end = i + 1;
        while (end < numFaces && object.faces[end].material == material) ++end;
        byIndex[material] += end - i;
        i = end;
    }
    std::vector<std::pair<int32_t, int64_t>> counts(byIndex.begin(), byIndex.end());
    std::sort(counts.begin(), counts.end());
    return counts;
}

bool ListContains(const int32_t* list, int32_t count, int32_t value)
{
    for (int32_t i = 0; i < count; ++i) {
        if (list[i] == value) {
            return true;
        }
    }
    return false;
}

uint32_t FaceColour(const Material* material)
{
    if (material == nullptr) {
        return MISSING_MATERIAL_COLOUR;
    }
    return (0xFFu << 24) | (static_cast<uint32_t>(material->r) << 16) | (static_cast<uint32_t>(material->g) << 8) |
           static_cast<uint32_t>(material->b);
}

Vec3 FaceNormal(const Vec3& a, const Vec3& b, const Vec3& c)
{
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    NormalizeVec3(&n, &n);
    return Vec3{-n.x, -n.y, -n.z};
}

RenderObject* RenderObject::Init()
{
    BuildTranslation(&world, 0.0f, 0.0f, 0.0f);
    fvf = SCENE_FVF;
    numBatches = 0;
    return this;
}

namespace {

// What Create and Plan copy: the device pointer, the name and the table.
void Attach(RenderObject& render, IDirect3DDevice8** deviceHandle, const ObjectRecord* object,
            const Material* materials, int32_t numTextures, TextureEntry* textureTable, int32_t numMaterials)
{
    render.device = deviceHandle != nullptr ? *deviceHandle : nullptr;
    std::memcpy(render.name, object->name, sizeof(render.name));
    render.name[sizeof(render.name) - 1] = '\0';
    render.textureTable = textureTable;
    render.numTextures = textureTable != nullptr && numTextures > 0 ? numTextures : 0;
    render.numMaterials = materials != nullptr && numMaterials > 0 ? numMaterials : 0;
}

}  // namespace

bool RenderObject::Create(IDirect3DDevice8** deviceHandle, const ObjectRecord* object, const Material* materials,
                          int32_t numTextures, TextureEntry* textureTable, int32_t numMaterials)
{
    Attach(*this, deviceHandle, object, materials, numTextures, textureTable, numMaterials);
    BuildBatches(object, materials);
    return true;
}

void RenderObject::Plan(IDirect3DDevice8** deviceHandle, const ObjectRecord* object, const Material* materials,
                        int32_t numTextures, TextureEntry* textureTable, int32_t numMaterials)
{
    Attach(*this, deviceHandle, object, materials, numTextures, textureTable, numMaterials);
    PlanBatches(object, materials, this->numMaterials, this->textureTable, this->numTextures, name);
}

namespace {

// One walk over an object's faces: the out-of-range faces, the coloured faces, and
// the distinct textured materials in order of first use with their face counts.
struct FaceTally {
    int32_t outOfRange = 0;
    int32_t coloured = 0;
    std::vector<int32_t> materials;  // textured, in order of first use
    std::vector<int32_t> counts;     // faces of each
};

FaceTally TallyFaces(const ObjectRecord* object, const Material* materials, int32_t numMaterials)
{
    FaceTally tally;
    std::unordered_map<int32_t, size_t> slotOf;  // material -> its place in the list
    // Run by run of faces with one material, which is classified once: within a run
    // only the vertex indices decide, and the run's first face in range is where its
    // material is first used.
    const Face* faces = object->faces;
    const int32_t numFaces = FaceCount(object);
    for (int32_t f = 0; f < numFaces;) {
        const int32_t material = faces[f].material;
        int32_t inRange = 0;
        int32_t end = f;
        for (; end < numFaces && faces[end].material == material; ++end) inRange += FaceInRange(object, faces[end]);
        tally.outOfRange += (end - f) - inRange;
        f = end;
        if (inRange == 0) continue;
        const Material* used = FaceMaterial(materials, numMaterials, material);
        if (used == nullptr || !used->hasTexture) {
            tally.coloured += inRange;
            continue;
        }
        const auto [slot, added] = slotOf.emplace(material, tally.materials.size());
        if (added) {
            tally.materials.push_back(material);
            tally.counts.push_back(0);
        }
        tally.counts[slot->second] += inRange;
    }
    return tally;
}

// The first table entry of the material's file name, NO_TEXTURE_ENTRY without one.
int32_t TextureEntryOf(const Material& material, const TextureEntry* textureTable, int32_t numTextures)
{
    for (int32_t t = 0; t < numTextures; ++t)
        if (std::strncmp(textureTable[t].fileName, material.textureFile, sizeof(material.textureFile)) == 0) return t;
    return NO_TEXTURE_ENTRY;
}

// Adds batch to plan when it fits one vertex buffer, whose length is 32-bit.
void AddPlanned(BatchPlan& plan, const PlannedBatch& batch, const std::string& objectName)
{
    if (batch.faceCount <= MAX_BATCH_FACES) {
        plan.batches[plan.numBatches++] = batch;
        return;
    }
    GlobalDiagnostics().Report("batch too large", Format("object '%s': a batch of %d faces is too large for one "
                                                         "vertex buffer; its faces are not drawn",
                                                         objectName.c_str(), batch.faceCount));
}

void ReportOutOfRange(const ObjectRecord* object, int32_t outOfRange, const std::string& objectName)
{
    if (outOfRange == 0) return;
    GlobalDiagnostics().Report("face vertex index out of range",
                               Format("object '%s': %d faces with a vertex index not below its %d vertices "
                                      "are not drawn",
                                      objectName.c_str(), outOfRange,
                                      object->vertices != nullptr ? object->numVertices : 0));
}

void ReportBeyondBatches(const FaceTally& tally, int32_t kept, const std::string& objectName)
{
    const int32_t listed = static_cast<int32_t>(tally.materials.size());
    if (kept == listed) return;
    int64_t leftOut = 0;
    for (int32_t s = kept; s < listed; ++s) leftOut += tally.counts[static_cast<size_t>(s)];
    GlobalDiagnostics().Report("too many batches",
                               Format("object '%s': %lld faces of %d textured materials beyond %d batches "
                                      "are not drawn",
                                      objectName.c_str(), static_cast<long long>(leftOut), listed - kept, MAX_BATCHES));
}

}  // namespace

BatchPlan PlanBatches(const ObjectRecord* object, const Material* materials, int32_t numMaterials,
                      const TextureEntry* textureTable, int32_t numTextures, const char* name)
{
    BatchPlan plan;
    if (materials == nullptr || numMaterials < 0) numMaterials = 0;
    if (textureTable == nullptr || numTextures < 0) numTextures = 0;
    const FaceTally tally = TallyFaces(object, materials, numMaterials);
    const std::string objectName = ObjectName(name);
    ReportOutOfRange(object, tally.outOfRange, objectName);
    if (tally.coloured > 0) AddPlanned(plan, PlannedBatch{0, 0, -1, tally.coloured}, objectName);
    // Materials beyond the batch capacity get no batch.
    const int32_t kept = std::min(static_cast<int32_t>(tally.materials.size()), MAX_BATCHES - plan.numBatches);
    ReportBeyondBatches(tally, kept, objectName);
    for (int32_t s = 0; s < kept; ++s) {
        const int32_t m = tally.materials[static_cast<size_t>(s)];
        AddPlanned(plan,
                   PlannedBatch{1, TextureEntryOf(materials[m], textureTable, numTextures), m,
                                tally.counts[static_cast<size_t>(s)]},
                   objectName);
    }
    return plan;
}

void RenderObject::BuildBatches(const ObjectRecord* object, const Material* materials)
{
    const BatchPlan plan = PlanBatches(object, materials, numMaterials, textureTable, numTextures, name);
    BuildColouredBatch(object, materials, plan);
    BuildTexturedBatches(object, materials, plan);
}

void RenderObject::BuildColouredBatch(const ObjectRecord* object, const Material* materials, const BatchPlan& plan)
{
    if (plan.numBatches == 0 || plan.batches[0].textured) {
        return;
    }
    const int32_t k = plan.batches[0].faceCount;
    SceneVertex* vertices = BeginBatch(*this, k, 0);
    if (vertices == nullptr) {
        return;
    }
    int32_t written = 0;
    const int32_t numFaces = FaceCount(object);
    {
        FaceWriter writer(vertices);
        for (int32_t f = 0; f < numFaces && written < k; ++f) {
            const Face& face = object->faces[f];
            if (ClassifyFace(object, face, materials, numMaterials) == FaceBatch::Coloured) {
                writer.Write(object, face, FaceColour(FaceMaterial(materials, numMaterials, face.material)), false);
                ++written;
            }
        }
    }
    EndBatch(*this);
}

void RenderObject::BuildTexturedBatches(const ObjectRecord* object, const Material* materials, const BatchPlan& plan)
{
    const int32_t first = plan.numBatches > 0 && !plan.batches[0].textured ? 1 : 0;
    if (first == plan.numBatches) {
        return;
    }
    // The planned faces grouped by batch, each group in face order; slotOf maps a
    // material index to its batch.
    std::unordered_map<int32_t, int32_t> slotOf;
    std::vector<int64_t> start(static_cast<size_t>(plan.numBatches) + 1, 0);
    for (int32_t b = first; b < plan.numBatches; ++b) {
        slotOf[plan.batches[b].material] = b;
        start[static_cast<size_t>(b) + 1] = start[static_cast<size_t>(b)] + plan.batches[b].faceCount;
    }
    std::vector<int32_t> order(static_cast<size_t>(start[static_cast<size_t>(plan.numBatches)]));
    std::vector<int64_t> cursor(start.begin(), start.end() - 1);
    const int32_t numFaces = FaceCount(object);
    for (int32_t f = 0; f < numFaces; ++f) {
        const Face& face = object->faces[f];
        if (ClassifyFace(object, face, materials, numMaterials) != FaceBatch::Textured) continue;
        const auto slot = slotOf.find(face.material);
        if (slot != slotOf.end()) order[static_cast<size_t>(cursor[static_cast<size_t>(slot->second)]++)] = f;
    }

    for (int32_t b = first; b < plan.numBatches; ++b) {
        const PlannedBatch& batch = plan.batches[b];
        SceneVertex* vertices = BeginBatch(*this, batch.faceCount, 1);
        if (vertices == nullptr) {
            continue;
        }
        textureIndex[numBatches] = batch.textureIndex;
        const uint32_t colour = FaceColour(&materials[batch.material]);
        const bool withTexCoords = object->hasTexCoords;
        {
            FaceWriter writer(vertices);
            for (int64_t j = start[static_cast<size_t>(b)]; j < start[static_cast<size_t>(b) + 1]; ++j) {
                writer.Write(object, object->faces[order[static_cast<size_t>(j)]], colour, withTexCoords);
            }
        }
        EndBatch(*this);
    }
}

void RenderObject::Draw()
{
    if (device == nullptr) {
        return;
    }
    const int32_t n = numBatches < MAX_BATCHES ? numBatches : MAX_BATCHES;
    for (int32_t i = 0; i < n; ++i) {
        IDirect3DTexture8* texture = nullptr;
        if (textured[i] == 1 && textureTable != nullptr && textureIndex[i] >= 0 && textureIndex[i] < numTextures) {
            texture = textureTable[textureIndex[i]].texture;
        }
        device->SetTransform(D3DTS_WORLD, &world);
        device->SetTexture(0, texture);
        device->SetStreamSource(0, vertexBuffer[i], STRIDE);
        device->SetVertexShader(fvf);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertexCount[i] / 3));
    }
}

void RenderObject::Release()
{
    const int32_t n = numBatches < MAX_BATCHES ? numBatches : MAX_BATCHES;
    for (int32_t i = 0; i < n; ++i) {
        vertexBuffer[i]->Release();
    }
}

void RenderObject::SetWorld(const Matrix4* matrix)
{
    if (matrix != nullptr) {
        world = *matrix;
    }
}
