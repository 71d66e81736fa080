#include "app/Info.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "anim/AuthoredView.h"
#include "app/App.h"
#include "base/Diagnostics.h"
#include "d3d8/D3D8.h"
#include "model/Model3DS.h"
#include "scene/RenderObject.h"
#include "scene/TexturePath.h"

namespace {

struct Bounds {
    bool empty = true;
    Vec3 min{};
    Vec3 max{};
};

// std::fmin and std::fmax as glibc gives them on x86-64, inline: the second
// argument on a tie (so the sign of a zero is the later one's), the other one
// when one is NaN.
inline float Min(float a, float b) { return a < b ? a : b != b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b != b ? a : b; }

// The bounds as the fold below gives them, vertex by vertex.
Bounds ObjectBoundsInOrder(const ObjectRecord& object)
{
    Bounds bounds;
    if (object.numVertices <= 0 || object.vertices == nullptr) return bounds;
    bounds.empty = false;
    bounds.min = bounds.max = object.vertices[0];
    for (int32_t i = 1; i < object.numVertices; ++i) {
        const Vec3& v = object.vertices[i];
        bounds.min = Vec3{Min(bounds.min.x, v.x), Min(bounds.min.y, v.y), Min(bounds.min.z, v.z)};
        bounds.max = Vec3{Max(bounds.max.x, v.x), Max(bounds.max.y, v.y), Max(bounds.max.z, v.z)};
    }
    return bounds;
}

// The same four vertices at a time. Without NaNs the order of the fold only
// decides which of equal values is kept, and equal values other than zeros have
// the same bits: a list with a NaN, or bounds with a zero (whose sign is the last
// zero's), is folded in order instead.
Bounds ObjectBounds(const ObjectRecord& object)
{
#if defined(__SSE2__)
    const int32_t n = object.vertices != nullptr ? object.numVertices : 0;
    if (n < 8) return ObjectBoundsInOrder(object);
    // Four vertices are three vectors whose lanes hold x y z x, y z x y, z x y z.
    const float* p = &object.vertices[0].x;
    __m128 low[3], high[3];
    __m128 nan = _mm_setzero_ps();
    for (int k = 0; k < 3; ++k) {
        low[k] = high[k] = _mm_loadu_ps(p + 4 * k);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(low[k], low[k]));
    }
    int32_t i = 4;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 3; ++k) {
            const __m128 v = _mm_loadu_ps(p + 3 * i + 4 * k);
            low[k] = _mm_min_ps(low[k], v);
            high[k] = _mm_max_ps(high[k], v);
            nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
        }
    }
    if (_mm_movemask_ps(nan) != 0) return ObjectBoundsInOrder(object);
    alignas(16) float lows[12], highs[12];
    for (int k = 0; k < 3; ++k) {
        _mm_store_ps(lows + 4 * k, low[k]);
        _mm_store_ps(highs + 4 * k, high[k]);
    }
    Bounds bounds;
    bounds.empty = false;
    float* minimum[3] = {&bounds.min.x, &bounds.min.y, &bounds.min.z};
    float* maximum[3] = {&bounds.max.x, &bounds.max.y, &bounds.max.z};
    for (int c = 0; c < 3; ++c) {
        // lanes c, c + 3, c + 6 and c + 9 of the twelve hold component c
        *minimum[c] = lows[c];
        *maximum[c] = highs[c];
        for (int lane = c + 3; lane < 12; lane += 3) {
            *minimum[c] = Min(*minimum[c], lows[lane]);
            *maximum[c] = Max(*maximum[c], highs[lane]);
        }
    }
    for (; i < n; ++i) {
        const Vec3& v = object.vertices[i];
        if (v.x != v.x || v.y != v.y || v.z != v.z) return ObjectBoundsInOrder(object);
        bounds.min = Vec3{Min(bounds.min.x, v.x), Min(bounds.min.y, v.y), Min(bounds.min.z, v.z)};
        bounds.max = Vec3{Max(bounds.max.x, v.x), Max(bounds.max.y, v.y), Max(bounds.max.z, v.z)};
    }
    for (int c = 0; c < 3; ++c) {
        if (*minimum[c] == 0.0f || *maximum[c] == 0.0f) return ObjectBoundsInOrder(object);
    }
    return bounds;
#else
    return ObjectBoundsInOrder(object);
#endif
}

// Faces per material index, ascending by index: indices of the material list are
// counted in an array, others (damaged files) in a map.
std::vector<std::pair<int32_t, int64_t>> FaceMaterialCounts(const ObjectRecord& object, int32_t numMaterials)
{
    std::vector<int64_t> listed(static_cast<size_t>(std::max(numMaterials, 0)), 0);
    std::map<int32_t, int64_t> other;
    // run by run: faces of one material mostly follow each other, and a count
    // raised face by face waits on its own last store
    for (int32_t i = 0; i < object.numFaces;) {
        const int32_t material = object.faces[i].material;
        int32_t end = i + 1;
        while (end < object.numFaces && object.faces[end].material == material) ++end;
        if (uint32_t(material) < listed.size()) {
            listed[static_cast<size_t>(material)] += end - i;
        } else {
            other[material] += end - i;
        }
        i = end;
    }
    std::vector<std::pair<int32_t, int64_t>> counts;
    auto next = other.begin();
    for (; next != other.end() && next->first < 0; ++next) counts.emplace_back(*next);
    for (size_t m = 0; m < listed.size(); ++m) {
        if (listed[m] > 0) counts.emplace_back(static_cast<int32_t>(m), listed[m]);
    }
    for (; next != other.end(); ++next) counts.emplace_back(*next);
    return counts;
}

// The shortest text that reads back to the same float; null for infinities and NaNs.
void AppendFloat(std::string& out, float value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Length of a well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return uint8_t(text[k]); };
    const uint8_t lead = byte(i);
    size_t length;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

// A JSON string. Names are 8-bit text: bytes of 0x80 and above are Latin-1 code points.
// Other text (paths, warnings) passes well-formed UTF-8 through and takes stray bytes as Latin-1.
void AppendJsonString(std::string& out, const std::string& text, bool latin1)
{
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            static const char* const hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (c < 0x80) {
            out += char(c);
        } else if (size_t length = latin1 ? 0 : Utf8SequenceLength(text, i); length > 0) {
            out.append(text, i, length);
            i += length - 1;
        } else {
            AppendUtf8(out, c);
        }
    }
    out += '"';
}

std::string Json(const std::string& text, bool latin1 = false)
{
    std::string out;
    AppendJsonString(out, text, latin1);
    return out;
}

std::string JsonName(const char* name) { return Json(name, true); }

std::string JsonFloats(std::initializer_list<float> values)
{
    std::string out;
    for (float value : values) {
        out += ", ";
        AppendFloat(out, value);
    }
    return out;
}

std::string JsonVec3(const Vec3& v)
{
    std::string out = "[";
    AppendFloat(out, v.x);
    out += JsonFloats({v.y, v.z});
    out += "]";
    return out;
}

// Where the texture of a material is read from: the path that was opened, or "" with
// every path tried. One finder serves the whole summary, so each folder is listed once.
TextureLookup LookUpTexture(TextureFinder& finder, const Material& material)
{
    return material.hasTexture ? finder.Find(material.textureFile) : TextureLookup{};
}

// One line about what the file holds that the viewer does not show; "" when nothing.
// (The authored mode shows all of them but lights.)
std::string UnshownWarning(const Model3DS& model, bool authored)
{
    std::vector<std::string> parts;
    if (model.hasCameras && !authored) parts.push_back("cameras");
    if (model.hasLights) parts.push_back("lights");
    if (model.hasHierarchy && !authored)
        parts.push_back("a node hierarchy (each object is posed by its own node alone)");
    if (model.hasSmoothingGroups && !authored) parts.push_back("smoothing groups (faces are drawn flat)");
    if (parts.empty()) return "";
    std::string list;
    for (size_t i = 0; i < parts.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return "the file has " + list + ", which the viewer does not show";
}

// What the summary says of an object's arrays.
struct ObjectFacts {
    Bounds bounds;
    std::vector<std::pair<int32_t, int64_t>> materialCounts;  // FaceMaterialCounts
};

// The batches batch building makes of each object, in object order, and each
// object's facts.
struct SceneBatches {
    std::vector<PlannedBatch> batches;
    std::vector<size_t> first;  // object i has batches[first[i] .. first[i + 1])
    std::vector<ObjectFacts> facts;
};

// Plans every object's batches as Model3DS::Create builds them, with the same
// diagnostics, but makes no vertex buffer (plan false: no batches). The facts are
// gathered object by object right after, while its faces are still in the cache.
SceneBatches PlanSceneBatches(const Model3DS& model, bool plan)
{
    SceneBatches scene;
    scene.first.push_back(0);
    scene.facts.reserve(static_cast<size_t>(std::max(model.numObjects, 0)));
    for (int32_t i = 0; i < model.numObjects; ++i) {
        const ObjectRecord& object = model.objects[static_cast<size_t>(i)];
        if (plan) {
            const BatchPlan batches = PlanBatches(&object, model.materials.data(), model.numMaterials, model.textures,
                                                  model.numTextures, object.name);
            scene.batches.insert(scene.batches.end(), batches.batches, batches.batches + batches.numBatches);
        }
        scene.first.push_back(scene.batches.size());
        scene.facts.push_back(ObjectFacts{ObjectBounds(object), FaceMaterialCounts(object, model.numMaterials)});
    }
    return scene;
}

// ", \"batches\": [...]" of object i.
std::string BatchesJson(const SceneBatches& scene, int32_t i)
{
    std::string out = ", \"batches\": [";
    for (size_t b = scene.first[static_cast<size_t>(i)]; b < scene.first[static_cast<size_t>(i) + 1]; ++b) {
        const PlannedBatch& batch = scene.batches[b];
        out += b == scene.first[static_cast<size_t>(i)] ? "" : ", ";
        out += std::string("{\"textured\": ") + (batch.textured ? "true" : "false") +
               ", \"textureIndex\": " + std::to_string(batch.textureIndex) +
               ", \"vertexCount\": " + std::to_string(batch.faceCount * 3) + "}";
    }
    return out + "]";
}

// The entries of the texture table, in table order.
std::string TexturesJson(const Model3DS& model)
{
    std::string out;
    for (int32_t t = 0; t < model.numTextures; ++t) {
        // From the header: the summary decodes no texture.
        const TextureEntry& entry = model.textures[t];
        const TextureFileInfo& info = model.textureInfo[t];
        out += t == 0 ? "\n  " : ",\n  ";
        out += "{\"fileName\": " + JsonName(entry.fileName) + ", \"loaded\": " + (info.accepted ? "true" : "false") +
               ", \"width\": " + std::to_string(info.accepted ? info.width : 0) +
               ", \"height\": " + std::to_string(info.accepted ? info.height : 0) + "}";
    }
    return out;
}

// What --authored adds: the pose at one frame and the authored data of nodes and materials.
struct AuthoredInfo {
    const Model3DS* model = nullptr;
    const AuthoredView* view = nullptr;
    double frame = 0;
    int64_t faces = 0;
    SceneBounds bounds;
};

std::string Number(float value);

std::string JsonBool(bool value) { return value ? "true" : "false"; }

// A point of the file's axes in the viewer's.
Vec3 ViewerPoint(const Vec3& v) { return Vec3{v.x, v.z, v.y}; }

std::string PosedJson(const AuthoredInfo& info)
{
    std::string out =
        "{\"frame\": " + Number(float(info.frame)) + ", \"faces\": " + std::to_string(info.faces) + ", \"bounds\": ";
    out += info.bounds.empty ? std::string("null")
                             : "[" + JsonVec3(info.bounds.min) + ", " + JsonVec3(info.bounds.max) + "]";
    return out + "}";
}

// The authored node of described node i, or null.
const PoseNode* NodeOf(const AuthoredInfo& info, int32_t i)
{
    for (const PoseNode& node : info.view->Pose().Nodes())
        if (info.model->authored.nodes[size_t(node.source)].described == i) return &node;
    return nullptr;
}

std::string ParentId(const AuthoredInfo& info, const PoseNode& node)
{
    return node.parent >= 0 ? std::to_string(info.view->Pose().Nodes()[size_t(node.parent)].id) : std::string("null");
}

std::string AuthoredNodeJson(const AuthoredInfo& info, int32_t i)
{
    const PoseNode* node = NodeOf(info, i);
    if (node == nullptr) return "";
    const Vec3 pivot{float(node->pivot.x), float(node->pivot.y), float(node->pivot.z)};
    return ", \"id\": " + std::to_string(node->id) + ", \"parent\": " + ParentId(info, *node) +
           ", \"pivot\": " + JsonVec3(ViewerPoint(pivot)) + ", \"instance\": " + JsonName(node->instance.c_str()) +
           ", \"dummy\": " + JsonBool(node->kind == PoseNodeKind::Dummy);
}

std::string AuthoredMaterialJson(const Model3DS& model, int32_t i)
{
    if (size_t(i) >= model.authored.materials.size()) return "";
    const AuthoredMaterial& m = model.authored.materials[size_t(i)];
    const AuthoredMap& map = m.texture;
    std::string out = ", \"transparency\": " + Number(m.transparency) + ", \"twoSided\": " + JsonBool(m.twoSided) +
                      ", \"specular\": " +
                      (m.hasSpecular ? "[" + std::to_string(m.specular[0]) + ", " + std::to_string(m.specular[1]) +
                                           ", " + std::to_string(m.specular[2]) + "]"
                                     : std::string("null")) +
                      ", \"shininess\": " + Number(m.shininess) +
                      ", \"shininessStrength\": " + Number(m.shininessStrength) +
                      ", \"selfIllumination\": " + Number(m.selfIllumination) +
                      ", \"textureMap\": {\"tiling\": " + std::to_string(map.tiling) + ", \"scale\": [" +
                      Number(map.uScale) + ", " + Number(map.vScale) + "], \"offset\": [" + Number(map.uOffset) + ", " +
                      Number(map.vOffset) + "], \"rotation\": " + Number(map.rotation) + "}";
    out += ", \"opacityMap\": " + (m.opacity.present ? JsonName(m.opacity.file.c_str()) : std::string("null"));
    return out;
}

// One line for the pose, one per node and one per material.
std::string AuthoredLines(const Model3DS& model, const AuthoredInfo& info)
{
    std::string out = "posed at frame " + Number(float(info.frame)) + ": " + std::to_string(info.faces) + " faces";
    if (!info.bounds.empty) {
        const Vec3 &a = info.bounds.min, &b = info.bounds.max;
        out += ", bounds (" + Number(a.x) + " " + Number(a.y) + " " + Number(a.z) + ") to (" + Number(b.x) + " " +
               Number(b.y) + " " + Number(b.z) + ")";
    }
    out += "\n";
    for (int32_t i = 0; i < model.numNodes; ++i) {
        const PoseNode* node = NodeOf(info, i);
        if (node == nullptr) continue;
        const Vec3 pivot = ViewerPoint(Vec3{float(node->pivot.x), float(node->pivot.y), float(node->pivot.z)});
        out +=
            Format("node %d '%s' authored: id %d, parent %s, pivot (%s %s %s)", int(i), Printable(node->name).c_str(),
                   int(node->id), node->parent >= 0 ? ParentId(info, *node).c_str() : "none", Number(pivot.x).c_str(),
                   Number(pivot.y).c_str(), Number(pivot.z).c_str());
        if (!node->instance.empty()) out += ", instance '" + Printable(node->instance) + "'";
        if (node->kind == PoseNodeKind::Dummy) out += ", dummy";
        out += "\n";
    }
    for (int32_t i = 0; i < model.numMaterials && size_t(i) < model.authored.materials.size(); ++i) {
        const AuthoredMaterial& m = model.authored.materials[size_t(i)];
        out += Format("material %d '%s' authored: transparency %s", int(i), Printable(model.materials[i].name).c_str(),
                      Number(m.transparency).c_str());
        if (m.twoSided) out += ", two-sided";
        if (m.hasSpecular)
            out += Format(", specular %u %u %u", unsigned(m.specular[0]), unsigned(m.specular[1]),
                          unsigned(m.specular[2]));
        out += ", shininess " + Number(m.shininess) + " strength " + Number(m.shininessStrength) +
               ", self-illumination " + Number(m.selfIllumination);
        const AuthoredMap& map = m.texture;
        out += Format(", map tiling 0x%X", unsigned(map.tiling)) + " scale " + Number(map.uScale) + " " +
               Number(map.vScale) + " offset " + Number(map.uOffset) + " " + Number(map.vOffset) + " rotation " +
               Number(map.rotation);
        if (m.opacity.present) out += ", opacity map '" + Printable(m.opacity.file) + "'";
        out += "\n";
    }
    return out;
}

std::string JsonDocument(const InfoOptions& options, const Model3DS& model, const SceneBatches& batches,
                         const std::vector<std::string>& warnings, const AuthoredInfo* authored)
{
    std::string out = "{\"file\": " + Json(options.modelPath) + ", \"endFrame\": " + std::to_string(model.endFrame);
    if (authored != nullptr) out += ",\n \"posed\": " + PosedJson(*authored);
    out += ",\n \"objects\": [";
    for (int32_t i = 0; i < model.numObjects; ++i) {
        const ObjectRecord& object = model.objects[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"name\": " + JsonName(object.name) + ", \"numVertices\": " + std::to_string(object.numVertices) +
               ", \"numFaces\": " + std::to_string(object.numFaces) +
               ", \"hasTexCoords\": " + (object.hasTexCoords ? "true" : "false") +
               ", \"numTexCoords\": " + std::to_string(object.numTexCoords) + ", \"bounds\": ";
        const Bounds& bounds = batches.facts[static_cast<size_t>(i)].bounds;
        if (bounds.empty) {
            out += "null";
        } else {
            out += "{\"min\": " + JsonVec3(bounds.min) + ", \"max\": " + JsonVec3(bounds.max) + "}";
        }
        out += ", \"faceMaterialCounts\": [";
        bool first = true;
        for (const auto& [material, count] : batches.facts[static_cast<size_t>(i)].materialCounts) {
            out += first ? "[" : ", [";
            out += std::to_string(material) + ", " + std::to_string(count) + "]";
            first = false;
        }
        out += "]" + BatchesJson(batches, i) + "}";
    }
    out += "],\n \"materials\": [";
    TextureFinder finder(options.modelPath);
    for (int32_t i = 0; i < model.numMaterials; ++i) {
        const Material& material = model.materials[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"name\": " + JsonName(material.name) + ", \"r\": " + std::to_string(material.r) +
               ", \"g\": " + std::to_string(material.g) + ", \"b\": " + std::to_string(material.b) +
               ", \"hasTexture\": " + (material.hasTexture ? "true" : "false") +
               ", \"textureFile\": " + JsonName(material.textureFile);
        const TextureLookup lookup = LookUpTexture(finder, material);
        out += ", \"texturePath\": " + (lookup.path.empty() ? std::string("null") : Json(lookup.path)) +
               ", \"texturePathsTried\": [";
        for (size_t t = 0; lookup.path.empty() && t < lookup.tried.size(); ++t) {
            out += (t == 0 ? "" : ", ") + Json(lookup.tried[t]);
        }
        out += "]";
        if (authored != nullptr) out += AuthoredMaterialJson(model, i);
        out += "}";
    }
    out += "],\n \"nodes\": [";
    for (int32_t i = 0; i < model.numNodes; ++i) {
        const ObjectRecord& node = model.nodes[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"name\": " + JsonName(node.name) + ", \"positionKeys\": [";
        for (int32_t k = 0; k < node.numPositionKeys; ++k) {
            const PositionKey& key = node.positionKeys[k];
            out += (k == 0 ? "[" : ", [") + std::to_string(key.frame) + JsonFloats({key.x, key.y, key.z}) + "]";
        }
        out += "], \"rotationKeys\": [";
        for (int32_t k = 0; k < node.numRotationKeys; ++k) {
            const RotationKey& key = node.rotationKeys[k];
            out += (k == 0 ? "[" : ", [") + std::to_string(key.frame) +
                   JsonFloats({key.angle, key.wx, key.wy, key.wz}) + "]";
        }
        out += "], \"scaleKeys\": [";
        for (int32_t k = 0; k < node.numScaleKeys; ++k) {
            const ScaleKey& key = node.scaleKeys[k];
            out += (k == 0 ? "[" : ", [") + std::to_string(key.frame) + JsonFloats({key.sx, key.sy, key.sz}) + "]";
        }
        out += "]";
        if (authored != nullptr) out += AuthoredNodeJson(*authored, i);
        out += "}";
    }
    out += "],\n \"textures\": [" + TexturesJson(model);
    out += "],\n \"warnings\": [";
    for (size_t i = 0; i < warnings.size(); ++i) {
        out += (i == 0 ? "" : ", ") + Json(warnings[i]);
    }
    out += "]}\n";
    return out;
}

std::string Number(float value)
{
    std::string out;
    AppendFloat(out, value);
    return out;
}

std::string Plural(int64_t count, const char* singular, const char* plural)
{
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string PlainSummary(const InfoOptions& options, const Model3DS& model, const SceneBatches& batches,
                         const std::vector<std::string>& warnings, const AuthoredInfo* authored)
{
    std::string out = Format("%s: %s, %s, %s, end frame %d\n", options.modelPath.c_str(),
                             Plural(model.numObjects, "object", "objects").c_str(),
                             Plural(model.numMaterials, "material", "materials").c_str(),
                             Plural(model.numNodes, "node", "nodes").c_str(), int(model.endFrame));
    for (int32_t i = 0; i < model.numObjects; ++i) {
        const ObjectRecord& object = model.objects[i];
        out += Format("object %d '%s': %s, %s", int(i), Printable(object.name).c_str(),
                      Plural(object.numVertices, "vertex", "vertices").c_str(),
                      Plural(object.numFaces, "face", "faces").c_str());
        out += object.hasTexCoords ? ", " + Plural(object.numTexCoords, "texture coordinate", "texture coordinates")
                                   : std::string(", no texture coordinates");
        const Bounds& bounds = batches.facts[static_cast<size_t>(i)].bounds;
        if (!bounds.empty) {
            out += ", bounds (" + Number(bounds.min.x) + " " + Number(bounds.min.y) + " " + Number(bounds.min.z) +
                   ") to (" + Number(bounds.max.x) + " " + Number(bounds.max.y) + " " + Number(bounds.max.z) + ")";
        }
        const auto& counts = batches.facts[static_cast<size_t>(i)].materialCounts;
        if (!counts.empty()) {
            out += ", faces by material";
            for (const auto& [material, count] : counts) {
                out += " " + std::to_string(material) + ":" + std::to_string(count);
            }
        }
        out += "\n";
    }
    for (int32_t i = 0; i < model.numMaterials; ++i) {
        const Material& material = model.materials[i];
        out += Format("material %d '%s': colour %u %u %u", int(i), Printable(material.name).c_str(),
                      unsigned(material.r), unsigned(material.g), unsigned(material.b));
        out += material.hasTexture ? ", texture '" + Printable(material.textureFile) + "'\n"
                                   : std::string(", no texture\n");
    }
    for (int32_t i = 0; i < model.numNodes; ++i) {
        const ObjectRecord& node = model.nodes[i];
        out += Format("node %d '%s': %s, %s, %s\n", int(i), Printable(node.name).c_str(),
                      Plural(node.numPositionKeys, "position key", "position keys").c_str(),
                      Plural(node.numRotationKeys, "rotation key", "rotation keys").c_str(),
                      Plural(node.numScaleKeys, "scale key", "scale keys").c_str());
    }
    // Where each texture is read from, after the records so that their lines stay as they were.
    TextureFinder finder(options.modelPath);
    for (int32_t i = 0; i < model.numMaterials; ++i) {
        const Material& material = model.materials[i];
        if (!material.hasTexture) continue;
        out += Format("texture of material %d '%s': ", int(i), Printable(material.name).c_str());
        const TextureLookup lookup = LookUpTexture(finder, material);
        if (!lookup.path.empty()) {
            out += "read from '" + Printable(lookup.path) + "'\n";
            continue;
        }
        out += "not found (tried";
        for (size_t t = 0; t < lookup.tried.size(); ++t) {
            out += (t == 0 ? " '" : ", '") + Printable(lookup.tried[t]) + "'";
        }
        out += ")\n";
    }
    if (authored != nullptr) out += AuthoredLines(model, *authored);
    for (const std::string& warning : warnings) {
        out += "warning: " + warning + "\n";
    }
    return out;
}

}  // namespace

int RunInfo(const InfoOptions& options, FILE* out)
{
    // The model is read and its textures loaded as the program does it, on a
    // software device without a window (their headers only: none is decoded); the
    // batches are planned from the faces without being built, with the diagnostics
    // building would give.
    Model3DS model;
    IDirect3DDevice8* device = nullptr;
    CreateOffscreenDevice(64, 64, D3DFMT_X8R8G8B8, &device);
    model.device = device;
    model.textureHeadersOnly = true;
    model.textureMemory = options.textureMemory;
    const bool loaded = model.Load(options.modelPath.c_str()) && model.hasMainChunk;
    if (device != nullptr) model.LoadTextures(options.modelPath.c_str());
    const SceneBatches batches = PlanSceneBatches(model, device != nullptr);
    std::vector<std::string> warnings = GlobalDiagnostics().Lines();
    // the authored pose at the start frame or --keyframe, with its diagnostics
    std::unique_ptr<AuthoredView> view;
    AuthoredInfo authored;
    if (options.authored && loaded) {
        view = std::make_unique<AuthoredView>(model, options.modelPath.c_str());
        authored.model = &model;
        authored.view = view.get();
        authored.frame = std::isnan(options.keyframe) ? view->Pose().StartFrame() : options.keyframe;
        authored.faces = view->PosedFaces(authored.frame);
        authored.bounds = view->Bounds({authored.frame});
    }
    if (const std::string unshown = UnshownWarning(model, options.authored); loaded && !unshown.empty()) {
        warnings.push_back(unshown);
    }
    PrintDiagnostics(PROGRAM_NAME, stderr);
    std::string text;
    if (loaded) {
        const AuthoredInfo* extra = view != nullptr ? &authored : nullptr;
        text = options.json ? JsonDocument(options, model, batches, warnings, extra)
                            : PlainSummary(options, model, batches, warnings, extra);
    }
    if (device != nullptr) {
        model.Release();
        device->Release();
    }
    if (!loaded) {
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return 0;
}
