#include "scene/AuthoredObjects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include "base/Diagnostics.h"
#include "scene/AuthoredTextures.h"
#include "scene/RenderObject.h"

namespace {

// A vertex with more distinct smoothing masks around it than this sums its normals
// per smoothing bit instead, so that a hostile file costs 32 sums a corner at most.
constexpr size_t MAX_MASKS_PER_VERTEX = 32;

int32_t FaceCount(const ObjectRecord& object) { return object.faces != nullptr ? std::max(object.numFaces, 0) : 0; }

struct PositionBits {
    uint32_t x, y, z;
    bool operator==(const PositionBits&) const = default;
};
struct PositionHash {
    size_t operator()(const PositionBits& k) const
    {
        return size_t(k.x) * 0x9E3779B97F4A7C15ull ^ size_t(k.y) * 0xC2B2AE3D27D4EB4Full ^
               size_t(k.z) * 0x165667B19E3779F9ull;
    }
};

struct DoubleVec {
    double x = 0, y = 0, z = 0;
    void Add(double w, const Vec3& v)
    {
        x += w * v.x;
        y += w * v.y;
        z += w * v.z;
    }
    void Add(const DoubleVec& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
    }
};

// The angle of the triangle at p between the edges to a and b.
double CornerAngle(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const double ux = double(a.x) - p.x, uy = double(a.y) - p.y, uz = double(a.z) - p.z;
    const double vx = double(b.x) - p.x, vy = double(b.y) - p.y, vz = double(b.z) - p.z;
    const double lu = std::sqrt(ux * ux + uy * uy + uz * uz), lv = std::sqrt(vx * vx + vy * vy + vz * vz);
    if (!(lu > 0 && lv > 0)) return 0;
    const double c = (ux * vx + uy * vy + uz * vz) / (lu * lv);
    const double angle = std::acos(std::clamp(c, -1.0, 1.0));
    return std::isfinite(angle) ? angle : 0;
}

Vec3 Normalise(const DoubleVec& v, const Vec3& fallback)
{
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 1e-30) || !std::isfinite(length)) return fallback;
    return Vec3{float(v.x / length), float(v.y / length), float(v.z / length)};
}

float Fraction(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }
float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

AuthoredShading MakeShading(const Material* material, const AuthoredMaterial* authored, AuthoredTextures& textures)
{
    AuthoredShading shading;
    shading.material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    shading.colour = FaceColour(material);
    if (material == nullptr || authored == nullptr) return shading;
    const float transparency = Fraction(authored->transparency);
    const uint32_t alpha = uint32_t(std::lround((1.0f - transparency) * 255.0f));
    shading.colour = (shading.colour & 0x00FFFFFFu) | (alpha << 24);
    bool opacity = false, mirrored = false;
    shading.texture = textures.Texture(*material, *authored, &opacity, &mirrored);
    shading.transparent = transparency > 0.0f || opacity;
    shading.twoSided = authored->twoSided;
    const float strength = Fraction(authored->shininessStrength);
    // shininess 0 is no highlight at all, however strong
    if (authored->hasSpecular && strength > 0.0f && Fraction(authored->shininess) > 0.0f) {
        shading.material.Specular =
            D3DCOLORVALUE{authored->specular[0] / 255.0f * strength, authored->specular[1] / 255.0f * strength,
                          authored->specular[2] / 255.0f * strength, 1.0f};
        shading.material.Power = std::max(1.0f, Fraction(authored->shininess) * 128.0f);
        shading.specular = shading.material.Specular.r + shading.material.Specular.g + shading.material.Specular.b > 0;
    }
    const float glow = Fraction(authored->selfIllumination);
    shading.material.Emissive =
        D3DCOLORVALUE{material->r / 255.0f * glow, material->g / 255.0f * glow, material->b / 255.0f * glow, 0.0f};
    shading.mapping = TextureMapping::Of(authored->texture);
    shading.mirrorDivisor = mirrored ? 2.0f : 1.0f;
    return shading;
}

// Faces of shadings a and b drawn in one call draw as they do in a call each: the
// device state they are drawn with is the same (their colour and texture mapping are
// in their vertices).
bool DrawAlike(const AuthoredShading& a, const AuthoredShading& b)
{
    return a.transparent == b.transparent && a.specular == b.specular && a.texture == b.texture &&
           std::memcmp(&a.material, &b.material, sizeof(a.material)) == 0;
}

TexCoord MapCoordinate(const AuthoredShading& s, TexCoord stored)
{
    const TexCoord mapped = s.mapping.Apply(stored);
    return TexCoord{mapped.u / s.mirrorDivisor, mapped.v / s.mirrorDivisor};
}

}  // namespace

TextureMapping TextureMapping::Of(const AuthoredMap& map)
{
    TextureMapping mapping;
    const float angle = FiniteOr(map.rotation, 0.0f) * std::numbers::pi_v<float> / 180.0f;
    mapping.rotationCos = std::cos(angle);
    mapping.rotationSin = std::sin(angle);
    mapping.uScale = FiniteOr(map.uScale, 1.0f);
    mapping.vScale = FiniteOr(map.vScale, 1.0f);
    mapping.uOffset = FiniteOr(map.uOffset, 0.0f);
    mapping.vOffset = FiniteOr(map.vOffset, 0.0f);
    return mapping;
}

TexCoord TextureMapping::Apply(TexCoord stored) const
{
    // back to the file's v, about the map's centre, and into the stored form again
    const float du = stored.u - 0.5f, dv = (1.0f - stored.v) - 0.5f;
    const float ru = rotationCos * du - rotationSin * dv, rv = rotationSin * du + rotationCos * dv;
    const float u = ru * uScale + 0.5f + uOffset, v = rv * vScale + 0.5f + vOffset;
    return TexCoord{u, 1.0f - v};
}

namespace {

// Per vertex, the first vertex at its position: corners meet where their positions
// are equal, whatever their vertex index. The first vertices are found in a table
// of their own (open addressing, at least twice the vertices' slots, each a vertex
// + 1 or 0 when free), one allocation for the object rather than one per vertex.
std::vector<int32_t> CanonicalVertices(const ObjectRecord& object, size_t numVertices)
{
    std::vector<int32_t> canonical(numVertices);
    auto key = [&](size_t v) {
        const Vec3& p = object.vertices[v];
        return PositionBits{std::bit_cast<uint32_t>(p.x + 0.0f), std::bit_cast<uint32_t>(p.y + 0.0f),
                            std::bit_cast<uint32_t>(p.z + 0.0f)};
    };
    int bits = 1;
    while (bits < 62 && (size_t(1) << bits) < numVertices * 2) ++bits;
    const size_t mask = (size_t(1) << bits) - 1;
    std::vector<uint32_t> first(mask + 1, 0);
    for (size_t v = 0; v < numVertices; ++v) {
        const PositionBits k = key(v);
        // the hash's high bits, which depend on all of the position's
        size_t at = size_t((uint64_t(PositionHash{}(k)) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
        while (first[at] != 0 && !(key(first[at] - 1) == k)) at = (at + 1) & mask;
        if (first[at] == 0) first[at] = uint32_t(v + 1);
        canonical[v] = int32_t(first[at] - 1);
    }
    return canonical;
}

// The corners (face * 3 + corner) of the faces in range, grouped by canonical vertex:
// those of vertex v are corners[start[v] .. start[v + 1]).
struct CornersByVertex {
    std::vector<uint32_t> start, corners;
};

CornersByVertex GroupCorners(const ObjectRecord& object, int32_t numFaces, const std::vector<int32_t>& canonical)
{
    const size_t numVertices = canonical.size();
    CornersByVertex grouped;
    grouped.start.assign(numVertices + 1, 0);
    for (int32_t f = 0; f < numFaces; ++f) {
        const Face& face = object.faces[f];
        if (!FaceInRange(&object, face)) continue;
        for (int32_t index : {face.vertexA, face.vertexB, face.vertexC})
            ++grouped.start[size_t(canonical[size_t(index)]) + 1];
    }
    for (size_t v = 0; v < numVertices; ++v) grouped.start[v + 1] += grouped.start[v];
    grouped.corners.resize(grouped.start[numVertices]);
    std::vector<uint32_t> fill(grouped.start.begin(), grouped.start.end() - 1);
    for (int32_t f = 0; f < numFaces; ++f) {
        const Face& face = object.faces[f];
        if (!FaceInRange(&object, face)) continue;
        const int32_t index[3] = {face.vertexA, face.vertexB, face.vertexC};
        for (int k = 0; k < 3; ++k)
            grouped.corners[fill[size_t(canonical[size_t(index[k])])]++] = uint32_t(f) * 3 + uint32_t(k);
    }
    return grouped;
}

// The smoothing of the corners around one position at a time: one sum of weighted
// face normals per distinct smoothing mask (or per bit, where too many masks meet),
// and each corner the normalised total of the sums that share a bit with its mask.
class CornerSmoother {
public:
    CornerSmoother(const ObjectRecord& object, const std::vector<uint32_t>& groups,
                   const std::vector<Vec3>& faceNormals, std::vector<Vec3>& normals)
        : object_(object), groups_(groups), faceNormals_(faceNormals), normals_(normals)
    {
    }

    void Smooth(const uint32_t* begin, const uint32_t* end)
    {
        if (!SumPerMask(begin, end)) SumPerBit(begin, end);
        for (const uint32_t* c = begin; c != end; ++c) WriteCorner(*c);
    }

private:
    struct MaskSum {
        uint32_t mask;
        DoubleVec sum;
    };

    uint32_t Group(uint32_t face) const { return face < groups_.size() ? groups_[face] : 0u; }

    double Weight(uint32_t corner) const
    {
        const Face& face = object_.faces[corner / 3];
        const int32_t index[3] = {face.vertexA, face.vertexB, face.vertexC};
        const int k = int(corner % 3);
        return CornerAngle(object_.vertices[index[k]], object_.vertices[index[(k + 1) % 3]],
                           object_.vertices[index[(k + 2) % 3]]);
    }

    // False when more than MAX_MASKS_PER_VERTEX masks meet here.
    bool SumPerMask(const uint32_t* begin, const uint32_t* end)
    {
        sums_.clear();
        for (const uint32_t* c = begin; c != end; ++c) {
            const uint32_t mask = Group(*c / 3);
            if (mask == 0) continue;
            auto found = std::find_if(sums_.begin(), sums_.end(), [&](const MaskSum& s) { return s.mask == mask; });
            if (found == sums_.end()) {
                if (sums_.size() == MAX_MASKS_PER_VERTEX) return false;
                sums_.push_back(MaskSum{mask, {}});
                found = sums_.end() - 1;
            }
            found->sum.Add(Weight(*c), faceNormals_[*c / 3]);
        }
        return true;
    }

    void SumPerBit(const uint32_t* begin, const uint32_t* end)
    {
        sums_.assign(32, MaskSum{});
        for (int bit = 0; bit < 32; ++bit) sums_[size_t(bit)].mask = 1u << bit;
        for (const uint32_t* c = begin; c != end; ++c) {
            const uint32_t mask = Group(*c / 3);
            const double weight = mask != 0 ? Weight(*c) : 0.0;
            for (int bit = 0; bit < 32; ++bit)
                if (mask & (1u << bit)) sums_[size_t(bit)].sum.Add(weight, faceNormals_[*c / 3]);
        }
    }

    void WriteCorner(uint32_t corner)
    {
        const uint32_t mask = Group(corner / 3);
        const Vec3& flat = faceNormals_[corner / 3];
        if (mask == 0) {
            normals_[corner] = flat;
            return;
        }
        DoubleVec total;
        for (const MaskSum& s : sums_)
            if (s.mask & mask) total.Add(s.sum);
        normals_[corner] = Normalise(total, flat);
    }

    const ObjectRecord& object_;
    const std::vector<uint32_t>& groups_;
    const std::vector<Vec3>& faceNormals_;
    std::vector<Vec3>& normals_;
    std::vector<MaskSum> sums_;
};

}  // namespace

std::vector<Vec3> SmoothedNormals(const ObjectRecord& object, const std::vector<uint32_t>& groups)
{
    const int32_t numFaces = FaceCount(object);
    std::vector<Vec3> normals(size_t(numFaces) * 3, Vec3{0, 0, 0});
    std::vector<Vec3> faceNormals(size_t(numFaces), Vec3{0, 0, 0});
    const size_t numVertices = object.vertices != nullptr ? size_t(std::max(object.numVertices, 0)) : 0;
    for (int32_t f = 0; f < numFaces; ++f) {
        const Face& face = object.faces[f];
        if (!FaceInRange(&object, face)) continue;
        faceNormals[size_t(f)] =
            FaceNormal(object.vertices[face.vertexA], object.vertices[face.vertexB], object.vertices[face.vertexC]);
    }
    const CornersByVertex grouped = GroupCorners(object, numFaces, CanonicalVertices(object, numVertices));
    CornerSmoother smoother(object, groups, faceNormals, normals);
    for (size_t v = 0; v < numVertices; ++v) {
        if (grouped.start[v] == grouped.start[v + 1]) continue;
        smoother.Smooth(grouped.corners.data() + grouped.start[v], grouped.corners.data() + grouped.start[v + 1]);
    }
    return normals;
}

// The faces in range of one shading, in face order.
struct ShadingFaces {
    int32_t shading = 0;
    std::vector<int32_t> faces;
};

namespace {

// The faces in range of object grouped by the shading they are drawn with, in
// shading order; only the shadings its faces use have a group.
std::vector<ShadingFaces> GroupFacesByShading(const ObjectRecord& object, int32_t numMaterials)
{
    const int32_t numFaces = FaceCount(object);
    std::vector<ShadingFaces> groups;
    std::unordered_map<int32_t, size_t> slot;  // shading -> its group
    int32_t lastShading = -1;
    size_t last = 0;
    for (int32_t f = 0; f < numFaces; ++f) {
        const Face& face = object.faces[f];
        if (!FaceInRange(&object, face)) continue;
        const int32_t s = face.material >= 0 && face.material < numMaterials ? face.material : numMaterials;
        if (s != lastShading) {
            const auto [found, added] = slot.emplace(s, groups.size());
            if (added) groups.push_back(ShadingFaces{s, {}});
            lastShading = s;
            last = found->second;
        }
        groups[last].faces.push_back(f);
    }
    std::sort(groups.begin(), groups.end(),
              [](const ShadingFaces& a, const ShadingFaces& b) { return a.shading < b.shading; });
    return groups;
}

// The centre of the bounds of the vertices of the faces in range.
Vec3 FaceBoundsCentre(const ObjectRecord& object, const std::vector<ShadingFaces>& groups)
{
    Vec3 low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
    for (const ShadingFaces& group : groups) {
        for (int32_t f : group.faces) {
            const Face& face = object.faces[f];
            for (int32_t index : {face.vertexA, face.vertexB, face.vertexC}) {
                const Vec3& p = object.vertices[index];
                low = Vec3{std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
                high = Vec3{std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
            }
        }
    }
    return Vec3{low.x * 0.5f + high.x * 0.5f, low.y * 0.5f + high.y * 0.5f, low.z * 0.5f + high.z * 0.5f};
}

// The batches of one object: the faces in drawing order, by shading and side, are
// gathered in runs; consecutive runs whose shadings draw alike share one batch (one
// draw of them draws what a draw of each did, in the same order), up to
// MAX_BATCH_FACES faces.
class BatchMaker {
public:
    BatchMaker(IDirect3DDevice8* device, const ObjectRecord& object, const std::vector<Vec3>& normals,
               const std::vector<AuthoredShading>& shadings, const std::vector<ShadingFaces>& groups,
               AuthoredDrawable& drawable)
        : device_(device), object_(object), normals_(normals), shadings_(shadings), groups_(groups), drawable_(drawable)
    {
    }

    // Adds every face of the group, from the front or (back) from behind.
    void Add(size_t group, bool back)
    {
        const AuthoredShading& shading = shadings_[size_t(groups_[group].shading)];
        if (!runs_.empty() && (runs_.back().back != back || !DrawAlike(ShadingOf(runs_.back()), shading))) Emit();
        const size_t total = groups_[group].faces.size();
        for (size_t first = 0; first < total;) {
            if (gathered_ == size_t(MAX_BATCH_FACES)) Emit();
            const size_t count = std::min(total - first, size_t(MAX_BATCH_FACES) - gathered_);
            runs_.push_back(Run{group, first, count, back});
            gathered_ += count;
            first += count;
        }
    }

    // Makes the batch of the runs gathered.
    void Emit()
    {
        if (runs_.empty()) return;
        std::vector<Run> runs;
        runs.swap(runs_);
        const size_t count = gathered_;
        gathered_ = 0;
        IDirect3DVertexBuffer8* buffer = nullptr;
        SceneVertex* out = LockNewBuffer(count, &buffer);
        if (out == nullptr) return;
        for (const Run& run : runs) out = WriteRun(run, out);
        buffer->Unlock();
        drawable_.batches.push_back(
            AuthoredBatch{groups_[runs.front().group].shading, buffer, int32_t(count * 3), runs.front().back});
    }

private:
    struct Run {
        size_t group, first, count;  // faces [first, first + count) of groups_[group]
        bool back;
    };

    const AuthoredShading& ShadingOf(const Run& run) const { return shadings_[size_t(groups_[run.group].shading)]; }

    // A locked vertex buffer of count faces, or null (reported) when none can be made.
    SceneVertex* LockNewBuffer(size_t count, IDirect3DVertexBuffer8** buffer) const
    {
        const UINT length = UINT(count * 3 * sizeof(SceneVertex));
        BYTE* data = nullptr;
        if (device_ == nullptr || FAILED(device_->CreateVertexBuffer(length, 0, SCENE_FVF, D3DPOOL_DEFAULT, buffer)) ||
            *buffer == nullptr) {
            GlobalDiagnostics().Report("authored vertex buffer",
                                       "no vertex buffer for a batch of the authored mode; its faces "
                                       "are not drawn");
            return nullptr;
        }
        if (FAILED((*buffer)->Lock(0, length, &data, 0)) || data == nullptr) {
            (*buffer)->Release();
            return nullptr;
        }
        return reinterpret_cast<SceneVertex*>(data);
    }

    SceneVertex* WriteRun(const Run& run, SceneVertex* out) const
    {
        const AuthoredShading& shading = ShadingOf(run);
        const std::vector<int32_t>& faces = groups_[run.group].faces;
        for (size_t k = 0; k < run.count; ++k, out += 3) WriteFace(faces[run.first + k], shading, run.back, out);
        return out;
    }

    void WriteFace(int32_t f, const AuthoredShading& shading, bool back, SceneVertex* out) const
    {
        const Face& face = object_.faces[f];
        const int32_t index[3] = {face.vertexA, face.vertexB, face.vertexC};
        // from behind: the corners in the other order, the normals reversed
        static constexpr int FRONT[3] = {0, 1, 2}, BACK[3] = {0, 2, 1};
        for (int j = 0; j < 3; ++j) {
            const int corner = back ? BACK[j] : FRONT[j];
            SceneVertex& vertex = out[j];
            vertex.position = object_.vertices[index[corner]];
            const Vec3 n = normals_[size_t(f) * 3 + size_t(corner)];
            vertex.normal = back ? Vec3{-n.x, -n.y, -n.z} : n;
            vertex.diffuse = shading.colour;
            TexCoord uv{0, 0};
            if (object_.texCoords != nullptr && index[corner] < object_.numTexCoords)
                uv = MapCoordinate(shading, object_.texCoords[index[corner]]);
            vertex.u = uv.u;
            vertex.v = uv.v;
        }
    }

    IDirect3DDevice8* device_;
    const ObjectRecord& object_;
    const std::vector<Vec3>& normals_;
    const std::vector<AuthoredShading>& shadings_;
    const std::vector<ShadingFaces>& groups_;
    AuthoredDrawable& drawable_;
    std::vector<Run> runs_;  // of the batch being gathered
    size_t gathered_ = 0;
};

const std::vector<uint32_t>& SmoothingGroups(const Model3DS& model, size_t object)
{
    static const std::vector<uint32_t> noGroups;
    return object < model.authored.objects.size() ? model.authored.objects[object].smoothing : noGroups;
}

}  // namespace

void AuthoredObjects::Build(const Model3DS& model, const char* modelPath)
{
    Release();
    built_ = true;
    AuthoredTextures textures(model, modelPath);
    const int32_t numMaterials = std::max(model.numMaterials, 0);
    for (int32_t m = 0; m < numMaterials; ++m) {
        const AuthoredMaterial* authored =
            size_t(m) < model.authored.materials.size() ? &model.authored.materials[size_t(m)] : nullptr;
        shadings_.push_back(MakeShading(&model.materials[size_t(m)], authored, textures));
        tinted_.push_back(authored != nullptr && Fraction(authored->transparency) > 0.0f);
    }
    shadings_.push_back(MakeShading(nullptr, nullptr, textures));  // no material
    tinted_.push_back(false);
    ownTextures_ = textures.Finish();
    objects_.resize(size_t(std::max(model.numObjects, 0)));
    for (size_t i = 0; i < objects_.size(); ++i) BuildObject(model, i);
}

void AuthoredObjects::BuildObject(const Model3DS& model, size_t index)
{
    const ObjectRecord& object = model.objects[index];
    AuthoredDrawable& drawable = objects_[index];
    std::vector<ShadingFaces> groups = GroupFacesByShading(object, std::max(model.numMaterials, 0));
    if (object.texCoords == nullptr || object.numTexCoords <= 0) DrawUntextured(object, groups);
    for (const ShadingFaces& group : groups) drawable.faces += int64_t(group.faces.size());
    if (drawable.faces == 0) return;
    drawable.centre = FaceBoundsCentre(object, groups);
    const std::vector<Vec3> normals = SmoothedNormals(object, SmoothingGroups(model, index));
    BatchMaker maker(model.device, object, normals, shadings_, groups, drawable);
    for (size_t g = 0; g < groups.size(); ++g) {
        const AuthoredShading& shading = shadings_[size_t(groups[g].shading)];
        drawable.transparent = drawable.transparent || shading.transparent;
        maker.Add(g, false);
        if (shading.twoSided) maker.Add(g, true);
    }
    maker.Emit();
}

void AuthoredObjects::DrawUntextured(const ObjectRecord& object, std::vector<ShadingFaces>& groups)
{
    // a mesh without texture coordinates has no place in its texture: its faces take
    // their material's colour alone
    for (ShadingFaces& group : groups) {
        const AuthoredShading& shading = shadings_[size_t(group.shading)];
        if (shading.texture == nullptr) continue;
        GlobalDiagnostics().Report("authored no texture coordinates",
                                   "object '" + Printable(std::string(object.name, strnlen(object.name, 256))) +
                                       "' has no texture coordinates; its textured materials are drawn with their "
                                       "colour, untextured");
        group.shading = UntexturedTwin(group.shading);
    }
}

int32_t AuthoredObjects::UntexturedTwin(int32_t shading)
{
    if (untexturedTwin_.size() < shadings_.size()) untexturedTwin_.resize(shadings_.size(), -1);
    int32_t& twin = untexturedTwin_[size_t(shading)];
    if (twin >= 0) return twin;
    AuthoredShading untextured = shadings_[size_t(shading)];
    untextured.texture = nullptr;
    untextured.transparent = tinted_[size_t(shading)];
    untextured.mirrorDivisor = 1;
    twin = int32_t(shadings_.size());
    shadings_.push_back(untextured);
    return twin;
}

void AuthoredObjects::Release()
{
    for (AuthoredDrawable& drawable : objects_)
        for (AuthoredBatch& batch : drawable.batches)
            if (batch.buffer != nullptr) batch.buffer->Release();
    for (IDirect3DTexture8* texture : ownTextures_) texture->Release();
    objects_.clear();
    shadings_.clear();
    tinted_.clear();
    untexturedTwin_.clear();
    ownTextures_.clear();
    built_ = false;
}

void AuthoredObjects::Draw(IDirect3DDevice8* device, const std::vector<DrawInstance>& instances, const Matrix4& view,
                           const Matrix4* fit, bool ambientLit) const
{
    if (device == nullptr) return;
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    auto drawBatches = [&](const DrawInstance& instance, bool transparent) {
        if (instance.object < 0 || size_t(instance.object) >= objects_.size()) return;
        Matrix4 world = instance.world;
        if (fit != nullptr) MultiplyMatrices(&world, &instance.world, fit);
        device->SetRenderState(D3DRS_CULLMODE, instance.mirrored ? D3DCULL_CCW : D3DCULL_CW);
        for (const AuthoredBatch& batch : objects_[size_t(instance.object)].batches) {
            const AuthoredShading& shading = shadings_[size_t(batch.shading)];
            if (shading.transparent != transparent) continue;
            if (ambientLit) {
                D3DMATERIAL8 material = shading.material;
                material.Ambient = D3DCOLORVALUE{float((shading.colour >> 16) & 0xFF) / 255.0f,
                                                 float((shading.colour >> 8) & 0xFF) / 255.0f,
                                                 float(shading.colour & 0xFF) / 255.0f, 1.0f};
                device->SetMaterial(&material);
            } else {
                device->SetMaterial(&shading.material);
            }
            device->SetRenderState(D3DRS_SPECULARENABLE, shading.specular ? TRUE : FALSE);
            device->SetTransform(D3DTS_WORLD, &world);
            device->SetTexture(0, shading.texture);
            device->SetStreamSource(0, batch.buffer, sizeof(SceneVertex));
            device->SetVertexShader(SCENE_FVF);
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(batch.vertexCount / 3));
        }
    };
    for (const DrawInstance& instance : instances) drawBatches(instance, false);

    // transparent objects after every opaque one, the farthest first
    std::vector<std::pair<float, size_t>> order;
    for (size_t i = 0; i < instances.size(); ++i) {
        const int32_t object = instances[i].object;
        if (object < 0 || size_t(object) >= objects_.size() || !objects_[size_t(object)].transparent) continue;
        Matrix4 world = instances[i].world;
        if (fit != nullptr) MultiplyMatrices(&world, &instances[i].world, fit);
        const Vec3 centre = TransformPoint(TransformPoint(objects_[size_t(object)].centre, world), view);
        order.emplace_back(std::isfinite(centre.z) ? centre.z : 0.0f, i);
    }
    if (!order.empty()) {
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        for (const auto& [depth, i] : order) drawBatches(instances[i], true);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    }
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}
