#include "app/Info.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "anim/AuthoredLights.h"
#include "anim/AuthoredView.h"
#include "app/App.h"
#include "app/JsonWriter.h"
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

// A JSON array of the point's coordinates.
void Point(JsonWriter& json, const Vec3& v) { json.Numbers({v.x, v.y, v.z}); }

// Where the texture of a material is read from, as the scene reads it (under another
// image extension when its own name is not found): the path that was opened, or ""
// with every path tried. One finder serves the whole summary, so each folder is
// listed once.
TextureLookup LookUpTexture(TextureFinder& finder, const Material& material)
{
    return material.hasTexture ? finder.FindAnyExtension(material.textureFile) : TextureLookup{};
}

// One line about what the file holds that the viewer does not show; "" when nothing.
// (The authored mode shows all of them.)
std::string UnshownWarning(const Model3DS& model, bool authored)
{
    std::vector<std::string> parts;
    if (model.hasCameras && !authored) parts.push_back("cameras");
    if (model.hasLights && !authored) parts.push_back("lights");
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
    std::vector<std::pair<int32_t, int64_t>> materialCounts;  // FaceCountsByMaterial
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
        scene.facts.push_back(ObjectFacts{ObjectBounds(object), FaceCountsByMaterial(object)});
    }
    return scene;
}

// The batches of object i.
void BatchesJson(JsonWriter& json, const SceneBatches& scene, int32_t i)
{
    json.Key("batches").Array();
    for (size_t b = scene.first[static_cast<size_t>(i)]; b < scene.first[static_cast<size_t>(i) + 1]; ++b) {
        const PlannedBatch& batch = scene.batches[b];
        json.Object().Key("textured").Bool(batch.textured).Key("textureIndex").Integer(batch.textureIndex);
        json.Key("vertexCount").Integer(int64_t(batch.faceCount) * 3).End();
    }
    json.End();
}

// The entries of the texture table, in table order.
void TexturesJson(JsonWriter& json, const Model3DS& model)
{
    json.Key("textures", true).Array(true);
    for (int32_t t = 0; t < model.numTextures; ++t) {
        // From the header: the summary decodes no texture.
        const TextureEntry& entry = model.textures[t];
        const TextureFileInfo& info = model.textureInfo[t];
        json.Object().Key("fileName").Name(entry.fileName).Key("loaded").Bool(info.accepted);
        json.Key("width")
            .Integer(info.accepted ? info.width : 0)
            .Key("height")
            .Integer(info.accepted ? info.height : 0);
        json.End();
    }
    json.End();
}

// What --authored adds: the pose at one frame and the authored data of nodes and materials.
struct AuthoredInfo {
    const Model3DS* model = nullptr;
    const AuthoredView* view = nullptr;
    double frame = 0;
    int64_t faces = 0;
    SceneBounds bounds;
    std::vector<PosedLight> lights;  // at frame
    Vec3 ambient{};
};

std::string Number(float value) { return FloatText(value); }

// A point of the file's axes in the viewer's.
Vec3 ViewerPoint(const Vec3& v) { return Vec3{v.x, v.z, v.y}; }

void PosedJson(JsonWriter& json, const AuthoredInfo& info)
{
    json.Key("posed", true).Object().Key("frame").Number(float(info.frame)).Key("faces").Integer(info.faces);
    json.Key("bounds");
    if (info.bounds.empty) {
        json.Null();
    } else {
        json.Array();
        Point(json, info.bounds.min);
        Point(json, info.bounds.max);
        json.End();
    }
    json.End();
}

// The file's lights at the frame posed, and its ambient light; nothing without lights.
void LightsJson(JsonWriter& json, const AuthoredInfo& info)
{
    if (info.lights.empty()) return;
    json.Key("ambient");
    Point(json, info.ambient);
    json.Key("lights", true).Array(true);
    for (const PosedLight& light : info.lights) {
        json.Object().Key("name").Name(light.name).Key("type").String(light.spot ? "spot" : "omni");
        json.Key("on").Bool(light.on).Key("position");
        Point(json, light.position);
        json.Key("colour").Numbers({light.colour[0], light.colour[1], light.colour[2]});
        json.Key("multiplier").Number(light.multiplier).Key("attenuated").Bool(light.attenuated);
        json.Key("innerRange").Number(light.innerRange).Key("outerRange").Number(light.outerRange).Key("range");
        if (light.range < UNLIMITED_LIGHT_RANGE) {
            json.Number(light.range);
        } else {
            json.Null();
        }
        if (light.spot) {
            json.Key("target");
            Point(json, light.target);
            json.Key("hotspot").Number(light.hotspot).Key("falloff").Number(light.falloff);
            json.Key("overshoot").Bool(light.overshoot);
        }
        json.End();
    }
    json.End();
}

// The authored node of the classic view's node i, or null.
const PoseNode* NodeOf(const AuthoredInfo& info, int32_t i)
{
    for (const PoseNode& node : info.view->Pose().Nodes())
        if (info.model->authored.nodes[size_t(node.source)].classicNode == i) return &node;
    return nullptr;
}

// The id of the node's parent; -1 for none.
int64_t ParentId(const AuthoredInfo& info, const PoseNode& node)
{
    return node.parent >= 0 ? int64_t(info.view->Pose().Nodes()[size_t(node.parent)].id) : -1;
}

void AuthoredNodeJson(JsonWriter& json, const AuthoredInfo& info, int32_t i)
{
    const PoseNode* node = NodeOf(info, i);
    if (node == nullptr) return;
    const Vec3 pivot{float(node->pivot.x), float(node->pivot.y), float(node->pivot.z)};
    json.Key("id").Integer(node->id).Key("parent");
    if (node->parent >= 0) {
        json.Integer(ParentId(info, *node));
    } else {
        json.Null();
    }
    json.Key("pivot");
    Point(json, ViewerPoint(pivot));
    json.Key("instance").Name(node->instance).Key("dummy").Bool(node->kind == PoseNodeKind::Dummy);
}

void AuthoredMaterialJson(JsonWriter& json, const Model3DS& model, int32_t i)
{
    if (size_t(i) >= model.authored.materials.size()) return;
    const AuthoredMaterial& m = model.authored.materials[size_t(i)];
    json.Key("transparency").Number(m.transparency).Key("twoSided").Bool(m.twoSided).Key("specular");
    if (m.hasSpecular) {
        json.Array().Integer(m.specular[0]).Integer(m.specular[1]).Integer(m.specular[2]).End();
    } else {
        json.Null();
    }
    json.Key("shininess").Number(m.shininess).Key("shininessStrength").Number(m.shininessStrength);
    json.Key("selfIllumination").Number(m.selfIllumination);
    const AuthoredMap& map = m.texture;
    json.Key("textureMap").Object().Key("tiling").Integer(map.tiling);
    json.Key("scale").Numbers({map.uScale, map.vScale}).Key("offset").Numbers({map.uOffset, map.vOffset});
    json.Key("rotation").Number(map.rotation).End();
    json.Key("opacityMap");
    if (m.opacity.present) {
        json.Name(m.opacity.file);
    } else {
        json.Null();
    }
}

// One line per light of the file and one for its ambient light; nothing without lights.
std::string LightLines(const AuthoredInfo& info)
{
    std::string out;
    auto point = [](const Vec3& p) { return "(" + Number(p.x) + " " + Number(p.y) + " " + Number(p.z) + ")"; };
    for (size_t i = 0; i < info.lights.size(); ++i) {
        const PosedLight& light = info.lights[i];
        out += Format("light %zu '%s': %s, %s, at ", i, Printable(light.name).c_str(), light.spot ? "spot" : "omni",
                      light.on ? "on" : "off") +
               point(light.position) + ", colour " + Number(light.colour[0]) + " " + Number(light.colour[1]) + " " +
               Number(light.colour[2]) + " times " + Number(light.multiplier);
        out += light.attenuated ? ", attenuated from " + Number(light.innerRange) + " to " + Number(light.outerRange)
                                : std::string(", not attenuated");
        out += light.range < UNLIMITED_LIGHT_RANGE ? ", range " + Number(light.range) : std::string(", unlimited");
        if (light.spot) {
            out += ", target " + point(light.target) + ", hotspot " + Number(light.hotspot) + ", falloff " +
                   Number(light.falloff);
            if (light.overshoot) out += ", overshoot";
        }
        out += "\n";
    }
    if (!info.lights.empty()) out += "ambient light " + point(info.ambient) + "\n";
    return out;
}

// One line for the pose, one per node and one per material (and the lights).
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
                   int(node->id), node->parent >= 0 ? std::to_string(ParentId(info, *node)).c_str() : "none",
                   Number(pivot.x).c_str(), Number(pivot.y).c_str(), Number(pivot.z).c_str());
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
    return out + LightLines(info);
}

void ObjectJson(JsonWriter& json, const ObjectRecord& object, const SceneBatches& batches, int32_t i)
{
    json.Object().Key("name").Name(object.name).Key("numVertices").Integer(object.numVertices);
    json.Key("numFaces").Integer(object.numFaces).Key("hasTexCoords").Bool(object.hasTexCoords);
    json.Key("numTexCoords").Integer(object.numTexCoords).Key("bounds");
    const Bounds& bounds = batches.facts[static_cast<size_t>(i)].bounds;
    if (bounds.empty) {
        json.Null();
    } else {
        json.Object().Key("min");
        Point(json, bounds.min);
        json.Key("max");
        Point(json, bounds.max);
        json.End();
    }
    json.Key("faceMaterialCounts").Array();
    for (const auto& [material, count] : batches.facts[static_cast<size_t>(i)].materialCounts) {
        json.Array().Integer(material).Integer(count).End();
    }
    json.End();
    BatchesJson(json, batches, i);
    json.End();
}

void MaterialJson(JsonWriter& json, TextureFinder& finder, const Model3DS& model, int32_t i, bool authored)
{
    const Material& material = model.materials[i];
    json.Object().Key("name").Name(material.name).Key("r").Integer(material.r).Key("g").Integer(material.g);
    json.Key("b").Integer(material.b).Key("hasTexture").Bool(material.hasTexture);
    json.Key("textureFile").Name(material.textureFile);
    const TextureLookup lookup = LookUpTexture(finder, material);
    json.Key("texturePath");
    if (lookup.path.empty()) {
        json.Null();
    } else {
        json.String(lookup.path);
    }
    json.Key("texturePathsTried").Array();
    for (size_t t = 0; lookup.path.empty() && t < lookup.tried.size(); ++t) json.String(lookup.tried[t]);
    json.End();
    if (authored) AuthoredMaterialJson(json, model, i);
    json.End();
}

// Keys as [frame, value...] arrays.
template <typename Key, typename Values>
void KeysJson(JsonWriter& json, const char* name, const Key* keys, int32_t count, Values values)
{
    json.Key(name).Array();
    for (int32_t k = 0; k < count; ++k) {
        json.Array().Integer(keys[k].frame);
        for (float value : values(keys[k])) json.Number(value);
        json.End();
    }
    json.End();
}

void NodeJson(JsonWriter& json, const ObjectRecord& node, const AuthoredInfo* authored, int32_t i)
{
    json.Object().Key("name").Name(node.name);
    KeysJson(json, "positionKeys", node.positionKeys, node.numPositionKeys, [](const PositionKey& key) {
        return std::array<float, 3>{key.x, key.y, key.z};
    });
    KeysJson(json, "rotationKeys", node.rotationKeys, node.numRotationKeys, [](const RotationKey& key) {
        return std::array<float, 4>{key.angle, key.wx, key.wy, key.wz};
    });
    KeysJson(json, "scaleKeys", node.scaleKeys, node.numScaleKeys, [](const ScaleKey& key) {
        return std::array<float, 3>{key.sx, key.sy, key.sz};
    });
    if (authored != nullptr) AuthoredNodeJson(json, *authored, i);
    json.End();
}

std::string JsonDocument(const InfoOptions& options, const Model3DS& model, const SceneBatches& batches,
                         const std::vector<std::string>& warnings, const AuthoredInfo* authored)
{
    JsonWriter json;
    json.Object().Key("file").String(options.modelPath).Key("endFrame").Integer(model.endFrame);
    if (authored != nullptr) {
        PosedJson(json, *authored);
        LightsJson(json, *authored);
    }
    json.Key("objects", true).Array(true);
    for (int32_t i = 0; i < model.numObjects; ++i) ObjectJson(json, model.objects[i], batches, i);
    json.End().Key("materials", true).Array(true);
    TextureFinder finder(options.modelPath);
    for (int32_t i = 0; i < model.numMaterials; ++i) MaterialJson(json, finder, model, i, authored != nullptr);
    json.End().Key("nodes", true).Array(true);
    for (int32_t i = 0; i < model.numNodes; ++i) NodeJson(json, model.nodes[i], authored, i);
    json.End();
    TexturesJson(json, model);
    json.Key("warnings", true).Array();
    for (const std::string& warning : warnings) json.String(warning);
    json.End().End();
    return json.Text() + "\n";
}

std::string Plural(int64_t count, const char* singular, const char* plural)
{
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string ObjectLine(const ObjectRecord& object, const ObjectFacts& facts, int32_t i)
{
    std::string out = Format("object %d '%s': %s, %s", int(i), Printable(object.name).c_str(),
                             Plural(object.numVertices, "vertex", "vertices").c_str(),
                             Plural(object.numFaces, "face", "faces").c_str());
    out += object.hasTexCoords ? ", " + Plural(object.numTexCoords, "texture coordinate", "texture coordinates")
                               : std::string(", no texture coordinates");
    const Bounds& bounds = facts.bounds;
    if (!bounds.empty) {
        out += ", bounds (" + Number(bounds.min.x) + " " + Number(bounds.min.y) + " " + Number(bounds.min.z) +
               ") to (" + Number(bounds.max.x) + " " + Number(bounds.max.y) + " " + Number(bounds.max.z) + ")";
    }
    if (!facts.materialCounts.empty()) out += ", faces by material";
    for (const auto& [material, count] : facts.materialCounts) {
        out += " " + std::to_string(material) + ":" + std::to_string(count);
    }
    return out + "\n";
}

std::string MaterialLine(const Material& material, int32_t i)
{
    return Format("material %d '%s': colour %u %u %u", int(i), Printable(material.name).c_str(), unsigned(material.r),
                  unsigned(material.g), unsigned(material.b)) +
           (material.hasTexture ? ", texture '" + Printable(material.textureFile) + "'\n"
                                : std::string(", no texture\n"));
}

std::string NodeLine(const ObjectRecord& node, int32_t i)
{
    return Format("node %d '%s': %s, %s, %s\n", int(i), Printable(node.name).c_str(),
                  Plural(node.numPositionKeys, "position key", "position keys").c_str(),
                  Plural(node.numRotationKeys, "rotation key", "rotation keys").c_str(),
                  Plural(node.numScaleKeys, "scale key", "scale keys").c_str());
}

// Where a material's texture is read from, or every path tried.
std::string TextureLine(TextureFinder& finder, const Material& material, int32_t i)
{
    std::string out = Format("texture of material %d '%s': ", int(i), Printable(material.name).c_str());
    const TextureLookup lookup = LookUpTexture(finder, material);
    if (!lookup.path.empty()) return out + "read from '" + Printable(lookup.path) + "'\n";
    out += "not found (tried";
    for (size_t t = 0; t < lookup.tried.size(); ++t) out += (t == 0 ? " '" : ", '") + Printable(lookup.tried[t]) + "'";
    return out + ")\n";
}

std::string PlainSummary(const InfoOptions& options, const Model3DS& model, const SceneBatches& batches,
                         const std::vector<std::string>& warnings, const AuthoredInfo* authored)
{
    std::string out = Format("%s: %s, %s, %s, end frame %d\n", options.modelPath.c_str(),
                             Plural(model.numObjects, "object", "objects").c_str(),
                             Plural(model.numMaterials, "material", "materials").c_str(),
                             Plural(model.numNodes, "node", "nodes").c_str(), int(model.endFrame));
    for (int32_t i = 0; i < model.numObjects; ++i) {
        out += ObjectLine(model.objects[i], batches.facts[static_cast<size_t>(i)], i);
    }
    for (int32_t i = 0; i < model.numMaterials; ++i) out += MaterialLine(model.materials[i], i);
    for (int32_t i = 0; i < model.numNodes; ++i) out += NodeLine(model.nodes[i], i);
    // Where each texture is read from, after the records so that their lines stay as they were.
    TextureFinder finder(options.modelPath);
    for (int32_t i = 0; i < model.numMaterials; ++i) {
        if (model.materials[i].hasTexture) out += TextureLine(finder, model.materials[i], i);
    }
    if (authored != nullptr) out += AuthoredLines(model, *authored);
    for (const std::string& warning : warnings) out += "warning: " + warning + "\n";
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
    OneLineForNonModel(model);
    const SceneBatches batches = PlanSceneBatches(model, device != nullptr);
    std::vector<std::string> warnings = GlobalDiagnostics().Lines();
    // the authored pose at the start frame or --keyframe, with its diagnostics
    std::unique_ptr<AuthoredView> view;
    AuthoredInfo authored;
    if (options.authored && loaded) {
        view = std::make_unique<AuthoredView>(model, options.modelPath.c_str(), options.faceBudget);
        authored.model = &model;
        authored.view = view.get();
        authored.frame = std::isnan(options.keyframe) ? view->Pose().StartFrame() : options.keyframe;
        authored.faces = view->PosedFaces(authored.frame);
        authored.bounds = view->Bounds({authored.frame});
        const AuthoredLights lights(model, view->Pose());
        authored.lights = lights.Lights(authored.frame);
        authored.ambient = lights.Ambient(authored.frame);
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
