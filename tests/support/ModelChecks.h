// What must hold for every model the reader returns, whatever the file, and
// whether two loads of one file agree. Shared by the tests and the fuzz targets
// (header-only, free of the test framework). Each check returns "" when it holds,
// else what is wrong.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "base/Diagnostics.h"
#include "model/Model3DS.h"

namespace modelcheck {

// Distinct problem kinds the reader can report about one file, with room to spare:
// more lines than this for one file is a flood.
inline constexpr size_t MAX_LINES_PER_FILE = 40;

inline bool Terminated(const char* text, size_t capacity) { return std::memchr(text, 0, capacity) != nullptr; }

// Counts equal list sizes and are not negative, names are terminated, arrays are
// present when their counts are not 0, texture coordinates are there exactly when
// the object says so, and face materials are in range.
inline std::string CheckInvariants(const Model3DS& model)
{
    if (size_t(model.numObjects) != model.objects.size() || size_t(model.numMaterials) != model.materials.size() ||
        size_t(model.numNodes) != model.nodes.size()) {
        return "a count differs from its list's size";
    }
    for (const Material& material : model.materials) {
        if (!Terminated(material.name, sizeof material.name) ||
            !Terminated(material.textureFile, sizeof material.textureFile)) {
            return "a material name is not terminated";
        }
    }
    for (const ObjectRecord& object : model.objects) {
        if (!Terminated(object.name, sizeof object.name)) return "an object name is not terminated";
        auto in = [&object] { return " in object '" + std::string(object.name) + "'"; };
        if (object.numVertices < 0 || object.numFaces < 0 || object.numTexCoords < 0) return "a negative count" + in();
        if ((object.numVertices > 0 && object.vertices == nullptr) ||
            (object.numFaces > 0 && object.faces == nullptr)) {
            return "a missing array" + in();
        }
        if (object.hasTexCoords != (object.texCoords != nullptr) ||
            (!object.hasTexCoords && object.numTexCoords != 0)) {
            return "texture coordinates disagree" + in();
        }
        for (int32_t i = 0; i < object.numFaces; ++i) {
            const int32_t material = object.faces[i].material;
            if (material < 0 || (material > 0 && material >= model.numMaterials)) {
                return "a face material out of range" + in();
            }
        }
    }
    for (const ObjectRecord& node : model.nodes) {
        if (!Terminated(node.name, sizeof node.name)) return "a node name is not terminated";
        auto in = [&node] { return " in node '" + std::string(node.name) + "'"; };
        if (node.numPositionKeys < 0 || node.numRotationKeys < 0 || node.numScaleKeys < 0) {
            return "a negative key count" + in();
        }
        if ((node.numPositionKeys > 0 && node.positionKeys == nullptr) ||
            (node.numRotationKeys > 0 && node.rotationKeys == nullptr) ||
            (node.numScaleKeys > 0 && node.scaleKeys == nullptr)) {
            return "a missing key array" + in();
        }
    }
    return "";
}

// The diagnostics collected so far are not a flood.
inline std::string CheckDiagnosticLines()
{
    const size_t lines = GlobalDiagnostics().Lines().size();
    if (lines > MAX_LINES_PER_FILE) return "a flood of " + std::to_string(lines) + " diagnostic lines";
    return "";
}

template <class T> bool SameArray(const T* a, const T* b, int32_t count)
{
    return count <= 0 || std::memcmp(a, b, sizeof(T) * size_t(count)) == 0;
}

// Every record of the two models, field by field, values bit for bit.
inline std::string CompareModels(const Model3DS& a, const Model3DS& b)
{
    if (a.numObjects != b.numObjects || a.numMaterials != b.numMaterials || a.numNodes != b.numNodes ||
        a.endFrame != b.endFrame) {
        return "the lists differ";
    }
    for (int32_t m = 0; m < a.numMaterials; ++m) {
        if (std::memcmp(&a.materials[size_t(m)], &b.materials[size_t(m)], sizeof(Material)) != 0) {
            return "material " + std::to_string(m) + " differs";
        }
    }
    for (int32_t i = 0; i < a.numObjects; ++i) {
        const ObjectRecord& x = a.objects[size_t(i)];
        const ObjectRecord& y = b.objects[size_t(i)];
        if (std::strcmp(x.name, y.name) != 0 || x.numVertices != y.numVertices || x.numFaces != y.numFaces ||
            x.hasTexCoords != y.hasTexCoords || x.numTexCoords != y.numTexCoords ||
            !SameArray(x.vertices, y.vertices, x.numVertices) || !SameArray(x.faces, y.faces, x.numFaces) ||
            !SameArray(x.texCoords, y.texCoords, x.numTexCoords)) {
            return "object " + std::to_string(i) + " differs";
        }
    }
    for (int32_t i = 0; i < a.numNodes; ++i) {
        const ObjectRecord& x = a.nodes[size_t(i)];
        const ObjectRecord& y = b.nodes[size_t(i)];
        if (std::strcmp(x.name, y.name) != 0 || x.numPositionKeys != y.numPositionKeys ||
            x.numRotationKeys != y.numRotationKeys || x.numScaleKeys != y.numScaleKeys ||
            !SameArray(x.positionKeys, y.positionKeys, x.numPositionKeys) ||
            !SameArray(x.rotationKeys, y.rotationKeys, x.numRotationKeys) ||
            !SameArray(x.scaleKeys, y.scaleKeys, x.numScaleKeys)) {
            return "node " + std::to_string(i) + " differs";
        }
    }
    return "";
}

}  // namespace modelcheck
