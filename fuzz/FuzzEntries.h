// What the reader and scene fuzz targets do with one input, shared with the test
// that replays their reproducers. Each returns "" when everything held, else what
// went wrong (the fuzz targets abort on it).
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "anim/Animation.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "base/Diagnostics.h"
#include "d3d8/D3D8.h"
#include "model/Model3DS.h"
#include "scene/RenderObject.h"

namespace fuzzentry {

// Distinct problem kinds the reader can report about one file, with room to spare:
// more lines than this for one file is a flood.
inline constexpr size_t MAX_LINES_PER_FILE = 40;

inline bool Terminated(const char* text, size_t capacity) { return std::memchr(text, 0, capacity) != nullptr; }

// What must hold for any model the reader returns.
inline std::string CheckModel(const Model3DS& model)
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
        if (object.numVertices < 0 || object.numFaces < 0 || object.numTexCoords < 0) return "a negative count";
        if ((object.numVertices > 0 && object.vertices == nullptr) ||
            (object.numFaces > 0 && object.faces == nullptr) ||
            (object.numTexCoords > 0 && object.texCoords == nullptr)) {
            return "a missing array";
        }
        for (int32_t i = 0; i < object.numFaces; ++i) {
            const int32_t material = object.faces[i].material;
            if (material < 0 || (material > 0 && material >= model.numMaterials)) return "a face material out of range";
        }
    }
    for (const ObjectRecord& node : model.nodes) {
        if (!Terminated(node.name, sizeof node.name)) return "a node name is not terminated";
        if (node.numPositionKeys < 0 || node.numRotationKeys < 0 || node.numScaleKeys < 0)
            return "a negative key count";
        if ((node.numPositionKeys > 0 && node.positionKeys == nullptr) ||
            (node.numRotationKeys > 0 && node.rotationKeys == nullptr) ||
            (node.numScaleKeys > 0 && node.scaleKeys == nullptr)) {
            return "a missing key array";
        }
    }
    return "";
}

inline std::string CheckDiagnostics()
{
    const size_t lines = GlobalDiagnostics().Lines().size();
    if (lines > MAX_LINES_PER_FILE) return "a flood of " + std::to_string(lines) + " diagnostic lines";
    return "";
}

template <class T> bool SameArray(const T* a, const T* b, int32_t count)
{
    return count <= 0 || std::memcmp(a, b, sizeof(T) * size_t(count)) == 0;
}

// What the two loads of one file must agree on: every record, field by field.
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

// Memory handed out a few bytes per read, through a stream that cannot seek.
struct Trickle {
    const uint8_t* data;
    size_t size;
    size_t at;
};

inline ssize_t TrickleRead(void* cookie, char* buffer, size_t size)
{
    Trickle& trickle = *static_cast<Trickle*>(cookie);
    const size_t n = std::min({size, trickle.size - trickle.at, size_t(4093)});
    std::memcpy(buffer, trickle.data + trickle.at, n);
    trickle.at += n;
    return ssize_t(n);
}

// The reader on the bytes, read from memory through the real stream code: once
// from a seekable stream, once from one that cannot seek; both must give the same
// model.
inline std::string Reader(const uint8_t* data, size_t size)
{
    GlobalDiagnostics().Clear();
    // fmemopen refuses an empty buffer on some C libraries; an empty file reads as one zero byte short.
    static const uint8_t empty = 0;
    FILE* stream = fmemopen(const_cast<uint8_t*>(size > 0 ? data : &empty), size > 0 ? size : 1, "rb");
    if (stream == nullptr) return "";
    Trickle trickle{data, size, 0};
    cookie_io_functions_t functions{};
    functions.read = TrickleRead;
    FILE* unseekable = fopencookie(&trickle, "rb", functions);
    if (unseekable == nullptr) {
        std::fclose(stream);
        return "";
    }
    std::string fault;
    {
        Model3DS model;
        if (size == 0) std::fgetc(stream);  // past the placeholder byte
        model.LoadStream(stream, "fuzz.3ds");
        fault = CheckModel(model);
        if (fault.empty()) fault = CheckDiagnostics();
        GlobalDiagnostics().Clear();
        Model3DS streamed;
        streamed.LoadStream(unseekable, "fuzz.3ds");
        if (fault.empty()) fault = CheckModel(streamed);
        if (fault.empty()) fault = CheckDiagnostics();
        if (fault.empty()) {
            const std::string differs = CompareModels(model, streamed);
            if (!differs.empty()) fault = "seekable and unseekable loads differ: " + differs;
        }
    }
    std::fclose(stream);
    std::fclose(unseekable);
    GlobalDiagnostics().Clear();
    return fault;
}

// A private folder holding the model file and a few small textures a model may name.
inline const std::string& SceneFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/3dsview-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string path = made != nullptr ? made : "/tmp";
        namespace fs = std::filesystem;
        const fs::path assets = fs::path(__FILE__).parent_path().parent_path() / "assets";
        for (const char* name : {"die1.dds", "die3.jpg", "die4.png", "die5.tga"}) {
            std::error_code ec;
            fs::copy_file(assets / name, fs::path(path) / name, fs::copy_options::overwrite_existing, ec);
        }
        if (made != nullptr) {
            static const std::string removeAtExit = path;
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(removeAtExit, ec);
            });
        }
        return path;
    }();
    return folder;
}

inline std::string CheckRenderObjects(const Model3DS& model)
{
    if (model.numRenderObjects < 0 || model.numRenderObjects > model.numObjects) return "render object count";
    for (int32_t i = 0; i < model.numRenderObjects; ++i) {
        const RenderObject& object = model.renderObjects[i];
        const ObjectRecord& record = model.objects[size_t(i)];
        if (object.numBatches < 0 || object.numBatches > MAX_BATCHES) return "batch count out of range";
        int64_t vertices = 0;
        for (int32_t b = 0; b < object.numBatches; ++b) {
            if (object.vertexBuffer[b] == nullptr) return "a batch without a vertex buffer";
            if (object.vertexCount[b] <= 0 || object.vertexCount[b] % 3 != 0) return "a batch vertex count";
            vertices += object.vertexCount[b];
            const int32_t texture = object.textureIndex[b];
            if (object.textured[b] && texture != NO_TEXTURE_ENTRY && (texture < 0 || texture >= model.numTextures)) {
                return "a batch texture index out of range";
            }
        }
        if (vertices > 3 * int64_t(record.numFaces)) return "more batch vertices than the faces give";
    }
    return "";
}

// Create on a small software device from the bytes written to a file, then a few
// animated frames (half of them through the scene fit), then Release.
inline std::string Scene(const uint8_t* data, size_t size)
{
    GlobalDiagnostics().Clear();
    const std::string path = SceneFolder() + "/model.3ds";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return "";
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);

    IDirect3DDevice8* device = nullptr;
    if (FAILED(CreateOffscreenDevice(48, 32, D3DFMT_X8R8G8B8, &device)) || device == nullptr) {
        return "no off-screen device";
    }
    g_keyIndex = 0;
    g_keyFraction = 0.0f;
    g_lastStepTime = 0.0f;
    std::string fault;
    {
        Model3DS model;
        model.Create(&device, path.c_str());
        fault = CheckModel(model);
        if (fault.empty()) fault = CheckRenderObjects(model);
        // The fit chosen at load is finite whatever the vertices (non-finite ones are left out).
        const Matrix4 fit = ChooseSceneFit(model);
        for (const auto& row : fit.m) {
            for (float value : row) {
                if (fault.empty() && !std::isfinite(value)) fault = "a non-finite scene fit";
            }
        }
        IDirect3DDevice8* const saved = g_device;
        g_device = device;
        for (int frame = 1; frame <= 4 && fault.empty(); ++frame) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            device->BeginScene();
            ApplyCamera();
            ApplyLighting();
            model.Animate(100.0f * float(frame));
            // Every other frame through the fit, as --fit draws.
            if (frame % 2 == 0) {
                RenderFitted(model, fit);
            } else {
                model.Render();
            }
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
        }
        g_device = saved;
        // The reader's kinds plus at most one line per texture-table entry.
        if (fault.empty() && GlobalDiagnostics().Lines().size() > MAX_LINES_PER_FILE + MAX_TEXTURES + 8) {
            fault = "a flood of diagnostic lines";
        }
        model.Release();
    }
    device->Release();
    GlobalDiagnostics().Clear();
    return fault;
}

}  // namespace fuzzentry
