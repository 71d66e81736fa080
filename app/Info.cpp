#include "app/Info.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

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

Bounds ObjectBounds(const ObjectRecord& object)
{
    Bounds bounds;
    for (int32_t i = 0; i < object.numVertices; ++i) {
        const Vec3& v = object.vertices[i];
        if (bounds.empty) {
            bounds.min = v;
            bounds.max = v;
            bounds.empty = false;
            continue;
        }
        bounds.min.x = std::fmin(bounds.min.x, v.x);
        bounds.min.y = std::fmin(bounds.min.y, v.y);
        bounds.min.z = std::fmin(bounds.min.z, v.z);
        bounds.max.x = std::fmax(bounds.max.x, v.x);
        bounds.max.y = std::fmax(bounds.max.y, v.y);
        bounds.max.z = std::fmax(bounds.max.z, v.z);
    }
    return bounds;
}

// Faces per material index, ascending by index.
std::map<int32_t, int64_t> FaceMaterialCounts(const ObjectRecord& object)
{
    std::map<int32_t, int64_t> counts;
    for (int32_t i = 0; i < object.numFaces; ++i) {
        ++counts[object.faces[i].material];
    }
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
// every path tried.
struct TextureLookup {
    std::string path;
    std::vector<std::string> tried;
};

TextureLookup LookUpTexture(const Material& material, const std::string& modelPath)
{
    TextureLookup lookup;
    if (material.hasTexture) lookup.path = ResolveTexturePath(material.textureFile, modelPath, &lookup.tried);
    return lookup;
}

// One line about what the file holds that the viewer does not show; "" when nothing.
std::string UnshownWarning(const Model3DS& model)
{
    std::vector<std::string> parts;
    if (model.hasCameras) parts.push_back("cameras");
    if (model.hasLights) parts.push_back("lights");
    if (model.hasHierarchy) parts.push_back("a node hierarchy (each object is posed by its own node alone)");
    if (model.hasSmoothingGroups) parts.push_back("smoothing groups (faces are drawn flat)");
    if (parts.empty()) return "";
    std::string list;
    for (size_t i = 0; i < parts.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return "the file has " + list + ", which the viewer does not show";
}

// ", \"batches\": [...]" of object i as Model3DS::Create built it (none when the
// scene was not built).
std::string BatchesJson(const Model3DS& model, int32_t i)
{
    std::string out = ", \"batches\": [";
    if (model.renderObjects != nullptr && i < model.numRenderObjects) {
        const RenderObject& object = model.renderObjects[i];
        for (int32_t b = 0; b < object.numBatches; ++b) {
            out += b == 0 ? "" : ", ";
            out += std::string("{\"textured\": ") + (object.textured[b] ? "true" : "false") +
                   ", \"textureIndex\": " + std::to_string(object.textureIndex[b]) +
                   ", \"vertexCount\": " + std::to_string(object.vertexCount[b]) + "}";
        }
    }
    return out + "]";
}

// The entries of the texture table, in table order.
std::string TexturesJson(const Model3DS& model)
{
    std::string out;
    for (int32_t t = 0; t < model.numTextures; ++t) {
        const TextureEntry& entry = model.textures[t];
        D3DSURFACE_DESC desc{};
        const bool loaded = entry.texture != nullptr && SUCCEEDED(entry.texture->GetLevelDesc(0, &desc));
        out += t == 0 ? "\n  " : ",\n  ";
        out += "{\"fileName\": " + JsonName(entry.fileName) + ", \"loaded\": " + (loaded ? "true" : "false") +
               ", \"width\": " + std::to_string(loaded ? desc.Width : 0) +
               ", \"height\": " + std::to_string(loaded ? desc.Height : 0) + "}";
    }
    return out;
}

std::string JsonDocument(const InfoOptions& options, const Model3DS& model, const std::vector<std::string>& warnings)
{
    std::string out = "{\"file\": " + Json(options.modelPath) + ", \"endFrame\": " + std::to_string(model.endFrame) +
                      ",\n \"objects\": [";
    for (int32_t i = 0; i < model.numObjects; ++i) {
        const ObjectRecord& object = model.objects[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"name\": " + JsonName(object.name) + ", \"numVertices\": " + std::to_string(object.numVertices) +
               ", \"numFaces\": " + std::to_string(object.numFaces) +
               ", \"hasTexCoords\": " + (object.hasTexCoords ? "true" : "false") +
               ", \"numTexCoords\": " + std::to_string(object.numTexCoords) + ", \"bounds\": ";
        const Bounds bounds = ObjectBounds(object);
        if (bounds.empty) {
            out += "null";
        } else {
            out += "{\"min\": " + JsonVec3(bounds.min) + ", \"max\": " + JsonVec3(bounds.max) + "}";
        }
        out += ", \"faceMaterialCounts\": [";
        bool first = true;
        for (const auto& [material, count] : FaceMaterialCounts(object)) {
            out += first ? "[" : ", [";
            out += std::to_string(material) + ", " + std::to_string(count) + "]";
            first = false;
        }
        out += "]" + BatchesJson(model, i) + "}";
    }
    out += "],\n \"materials\": [";
    for (int32_t i = 0; i < model.numMaterials; ++i) {
        const Material& material = model.materials[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"name\": " + JsonName(material.name) + ", \"r\": " + std::to_string(material.r) +
               ", \"g\": " + std::to_string(material.g) + ", \"b\": " + std::to_string(material.b) +
               ", \"hasTexture\": " + (material.hasTexture ? "true" : "false") +
               ", \"textureFile\": " + JsonName(material.textureFile);
        const TextureLookup lookup = LookUpTexture(material, options.modelPath);
        out += ", \"texturePath\": " + (lookup.path.empty() ? std::string("null") : Json(lookup.path)) +
               ", \"texturePathsTried\": [";
        for (size_t t = 0; lookup.path.empty() && t < lookup.tried.size(); ++t) {
            out += (t == 0 ? "" : ", ") + Json(lookup.tried[t]);
        }
        out += "]}";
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
        out += "]}";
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

std::string PlainSummary(const InfoOptions& options, const Model3DS& model, const std::vector<std::string>& warnings)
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
        const Bounds bounds = ObjectBounds(object);
        if (!bounds.empty) {
            out += ", bounds (" + Number(bounds.min.x) + " " + Number(bounds.min.y) + " " + Number(bounds.min.z) +
                   ") to (" + Number(bounds.max.x) + " " + Number(bounds.max.y) + " " + Number(bounds.max.z) + ")";
        }
        const auto counts = FaceMaterialCounts(object);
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
    for (int32_t i = 0; i < model.numMaterials; ++i) {
        const Material& material = model.materials[i];
        if (!material.hasTexture) continue;
        out += Format("texture of material %d '%s': ", int(i), Printable(material.name).c_str());
        const TextureLookup lookup = LookUpTexture(material, options.modelPath);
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
    for (const std::string& warning : warnings) {
        out += "warning: " + warning + "\n";
    }
    return out;
}

}  // namespace

int RunInfo(const InfoOptions& options, FILE* out)
{
    // The scene is built as the program builds it, on a software device without a
    // window, so that the batches and the texture table can be reported.
    Model3DS model;
    IDirect3DDevice8* device = nullptr;
    CreateOffscreenDevice(64, 64, D3DFMT_X8R8G8B8, &device);
    const bool loaded =
        device != nullptr ? model.Create(&device, options.modelPath.c_str()) : model.Load(options.modelPath.c_str());
    std::vector<std::string> warnings = GlobalDiagnostics().Lines();
    if (const std::string unshown = UnshownWarning(model); loaded && !unshown.empty()) {
        warnings.push_back(unshown);
    }
    PrintDiagnostics(PROGRAM_NAME, stderr);
    std::string text;
    if (loaded) {
        text = options.json ? JsonDocument(options, model, warnings) : PlainSummary(options, model, warnings);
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
