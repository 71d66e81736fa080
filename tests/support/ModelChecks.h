// What must hold for every model the reader returns, whatever the file, and
// whether two loads of one file agree. Shared by the tests and the fuzz targets
// (header-only, free of the test framework). Each check returns "" when it holds,
// else what is wrong.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/Diagnostics.h"
#include "model/Model3DS.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/Streams.h"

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

// One load of size bytes from stream into model, and what must hold after it.
inline std::string CheckLoad(FILE* stream, size_t size, Model3DS& model)
{
    if (stream == nullptr) return "the stream cannot be opened";
    if (!model.LoadStream(stream, "memory.3ds")) return "the load failed";
    std::string fault = CheckInvariants(model);
    if (fault.empty() && model.reader.position > size) fault = "read past the end of the file";
    if (fault.empty()) fault = CheckDiagnosticLines();
    return fault;
}

enum class Streams { Seekable, Both };

// The reader on the bytes, from memory through the stream code: from a seekable
// stream and, with Streams::Both, again from one that cannot seek (4093 bytes a
// read), which must give the same model. Each load must succeed, hold together,
// read nothing past the end and give no flood of diagnostics. reported, when
// given, tells whether the seekable load gave any diagnostic.
inline std::string CheckLoads(const uint8_t* data, size_t size, Streams streams = Streams::Both,
                              bool* reported = nullptr)
{
    DiagnosticsScope diagnostics;
    teststream::MemoryStream stream(data, size);
    Model3DS model;
    std::string fault = CheckLoad(stream.get(), size, model);
    if (reported != nullptr) *reported = !diagnostics.Empty();
    if (!fault.empty() || streams == Streams::Seekable) return fault;
    diagnostics.Clear();
    teststream::UnseekableStream unseekable(data, size);
    Model3DS streamed;
    fault = CheckLoad(unseekable.get(), size, streamed);
    if (!fault.empty()) return "without seeking: " + fault;
    const std::string differs = CompareModels(model, streamed);
    return differs.empty() ? "" : "seekable and unseekable loads differ: " + differs;
}

inline std::string CheckLoads(const std::vector<uint8_t>& bytes, Streams streams = Streams::Both,
                              bool* reported = nullptr)
{
    return CheckLoads(bytes.data(), bytes.size(), streams, reported);
}

}  // namespace modelcheck
