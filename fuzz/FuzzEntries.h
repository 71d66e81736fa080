// What the reader and scene fuzz targets do with one input, shared with the test
// that replays their reproducers. Each returns "" when everything held, else what
// went wrong (the fuzz targets abort on it).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "anim/Animation.h"
#include "anim/AuthoredLights.h"
#include "anim/AuthoredView.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "base/Diagnostics.h"
#include "d3d8/D3D8.h"
#include "fuzz/FuzzFolder.h"
#include "model/Model3DS.h"
#include "scene/RenderObject.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/ModelChecks.h"

namespace fuzzentry {

using modelcheck::CheckInvariants;
using modelcheck::MAX_LINES_PER_FILE;

// The reader on the bytes, read from memory through the real stream code: once
// from a seekable stream, once from one that cannot seek; both must give the same
// model.
inline std::string Reader(const uint8_t* data, size_t size) { return modelcheck::CheckLoads(data, size); }

// A private folder holding the model file and a few small textures a model may name.
inline const std::string& SceneFolder()
{
    static const std::string folder = TextureFolder("3dsview-fuzz", {"die1.dds", "die3.jpg", "die4.png", "die5.tga"});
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

// The authored mode of a created scene: its pose, fit and cameras finite where they
// must be, its batches whole, and four frames drawn (the start frame, the clock, a
// frame far out, the end; half of them through the fit, one through a file camera),
// lit by the file's lights, each of which the device takes.
inline std::string AuthoredFrames(Model3DS& model, const std::string& path, IDirect3DDevice8* device)
{
    AuthoredView view(model, path.c_str());
    const Matrix4 fit = view.ChooseFit();
    for (const auto& row : fit.m)
        for (float value : row)
            if (!std::isfinite(value)) return "a non-finite authored fit";
    const AuthoredPose& pose = view.Pose();
    const AuthoredLights lights(model, pose);
    const double frames[4] = {pose.StartFrame(), pose.ClockFrame(1234.5), 1e12, pose.EndFrame()};
    for (int f = 0; f < 4; ++f) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        ApplyCamera();
        ApplyLighting();
        ApplyAuthoredLight(Vec3{0, 0, -100}, 400);
        const std::vector<PoseCamera> cameras = pose.Cameras(frames[f]);
        Matrix4 viewMatrix = FixedViewMatrix();
        if (f == 1 && !cameras.empty()) {
            const PoseCamera& camera = cameras.front();
            ApplyFileCamera(camera.eye, camera.at, camera.up, camera.fieldOfView, 1.0f, 0.1f, 1000.0f, &viewMatrix);
        }
        const std::vector<PosedLight> posed = lights.Lights(frames[f]);
        const std::vector<size_t> order = DeviceLightOrder(posed, Vec3{}, path);
        if (lights.Any()) device->LightEnable(0, FALSE);
        for (size_t i = 0; i < order.size(); ++i) {
            const D3DLIGHT8 light = DeviceLight(posed[order[i]], f % 2 == 0 ? &fit : nullptr);
            if (FAILED(device->SetLight(DWORD(i + 1), &light)) || FAILED(device->LightEnable(DWORD(i + 1), TRUE)))
                return "an authored light the device refuses";
        }
        device->SetRenderState(D3DRS_AMBIENT, AmbientColour(lights.Ambient(frames[f])));
        view.Render(frames[f], viewMatrix, f % 2 == 0 ? &fit : nullptr, lights.Any());
        for (size_t i = 0; i < order.size(); ++i) device->LightEnable(DWORD(i + 1), FALSE);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    for (const AuthoredDrawable& drawable : view.Objects().Objects())
        for (const AuthoredBatch& batch : drawable.batches)
            if (batch.buffer == nullptr || batch.vertexCount <= 0 || batch.vertexCount % 3 != 0 || batch.shading < 0 ||
                size_t(batch.shading) >= view.Objects().Shadings().size())
                return "an authored batch";
    view.Release();
    return "";
}

// Create on a small software device from the bytes written to a file, then a few
// animated frames (half of them through the scene fit), then Release.
inline std::string Scene(const uint8_t* data, size_t size)
{
    DiagnosticsScope diagnostics;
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
        fault = CheckInvariants(model);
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
        if (fault.empty()) fault = AuthoredFrames(model, path, device);
        g_device = saved;
        // The reader's kinds plus at most one line per texture-table entry, the authored pose's kinds and
        // the lights' (8).
        if (fault.empty() && diagnostics.Lines().size() > MAX_LINES_PER_FILE + MAX_TEXTURES + 24 + 8) {
            fault = "a flood of diagnostic lines";
        }
        model.Release();
    }
    device->Release();
    return fault;
}

}  // namespace fuzzentry
