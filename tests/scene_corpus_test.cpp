// Real 3DS files through Model3DS::Create on a recording device: every scene is
// checked against a plain face-by-face account of what its batches must hold,
// then drawn and released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/RenderObject.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/TestPaths.h"

namespace {

// The faces are indices into the object's face list, in the order in which their vertices must
// appear in the buffer.
struct ExpectedBatch {
    int textured;
    int textureIndex;
    std::vector<int32_t> faces;
};

// The batches of one object taken the slow way: the untextured faces, then the
// faces of each textured material in order of first use, up to MAX_BATCHES.
std::vector<ExpectedBatch> ExpectedBatches(const Model3DS& model, const ObjectRecord& object)
{
    // Gives null for a negative index or one past the list. Such faces are then treated like those
    // of a material without a texture.
    auto materialOf = [&](const Face& face) -> const Material* {
        return face.material >= 0 && face.material < model.numMaterials ? &model.materials[face.material] : nullptr;
    };
    auto inRange = [&](const Face& face) {
        // A missing vertex array counts as zero vertices, which puts all faces out of range and
        // keeps the check in step with what can be read.
        const int32_t n = object.vertices != nullptr ? object.numVertices : 0;
        for (int32_t index : {face.vertexA, face.vertexB, face.vertexC}) {
            if (index < 0 || index >= n) {
                return false;
            }
        }
        return true;
    };
    const int32_t numFaces = object.faces != nullptr ? object.numFaces : 0;
    std::vector<ExpectedBatch> batches;
    ExpectedBatch coloured{0, 0, {}};
    std::vector<int32_t> listed;
    for (int32_t f = 0; f < numFaces; ++f) {
        const Face& face = object.faces[f];
        const Material* material = materialOf(face);
        // Faces out of range are skipped before their material is listed. A textured material used
        // by such faces alone therefore gets no batch.
        if (!inRange(face)) {
            continue;
        }
        if (material == nullptr || !material->hasTexture) {
            coloured.faces.push_back(f);
        } else if (!ListContains(listed.data(), static_cast<int32_t>(listed.size()), face.material)) {
            listed.push_back(face.material);
        }
    }
    if (!coloured.faces.empty()) {
        batches.push_back(coloured);
    }
    for (int32_t m : listed) {
        // The coloured batch counts towards the limit, so with one present at most MAX_BATCHES - 1
        // textured materials follow.
        if (batches.size() == static_cast<size_t>(MAX_BATCHES)) {
            break;
        }
        ExpectedBatch batch{1, NO_TEXTURE_ENTRY, {}};
        // The first entry with the file name wins. Without a match the batch stays in the list and
        // keeps NO_TEXTURE_ENTRY.
        for (int32_t t = 0; t < model.numTextures; ++t) {
            if (std::strcmp(model.textures[t].fileName, model.materials[m].textureFile) == 0) {
                batch.textureIndex = t;
                break;
            }
        }
        // Walking all faces again for each material keeps them in file order. The material index
        // needs no check here, since listed holds valid indices only.
        for (int32_t f = 0; f < numFaces; ++f) {
            if (object.faces[f].material == m && inRange(object.faces[f])) {
                batch.faces.push_back(f);
            }
        }
        batches.push_back(batch);
    }
    return batches;
}

// GoogleTest's ASSERT macros need a function returning void, and they leave this function only.
// After a failed check the caller still goes on to draw and release the scene.
void CheckScene(const Model3DS& model, const RecordingDevice& device, const std::string& file)
{
    ASSERT_EQ(model.numRenderObjects, model.numObjects) << file;
    int textured = 0;
    for (int32_t m = 0; m < model.numMaterials; ++m) {
        textured += model.materials[m].hasTexture ? 1 : 0;
    }
    // One table entry is expected for each textured material, even if two name the same file, up
    // to the limit of MAX_TEXTURES.
    EXPECT_EQ(model.numTextures, std::min(textured, MAX_TEXTURES)) << file;
    for (int32_t i = 0; i < model.numObjects; ++i) {
        const ObjectRecord& object = model.objects[i];
        const RenderObject& render = model.renderObjects[i];
        const std::string where = file + " object " + std::to_string(i);
        EXPECT_EQ(std::strcmp(render.name, object.name), 0) << where;
        const std::vector<ExpectedBatch> expected = ExpectedBatches(model, object);
        // This has to stop the check on a mismatch, because the loop below uses the render
        // object's count to index the expected list.
        ASSERT_EQ(render.numBatches, static_cast<int32_t>(expected.size())) << where;
        for (int32_t b = 0; b < render.numBatches; ++b) {
            const ExpectedBatch& batch = expected[static_cast<size_t>(b)];
            EXPECT_EQ(render.textured[b], batch.textured) << where << " batch " << b;
            EXPECT_EQ(render.textureIndex[b], batch.textureIndex) << where << " batch " << b;
            ASSERT_EQ(render.vertexCount[b], 3 * static_cast<int32_t>(batch.faces.size())) << where << " batch " << b;
            const RecordingDevice::Buffer* buffer = device.FindBuffer(device.NameOf(render.vertexBuffer[b]));
            ASSERT_NE(buffer, nullptr) << where;
            // The buffer size is confirmed before its vertices are read, so that 3 * k + j stays
            // inside it.
            ASSERT_EQ(buffer->NumVertices(), static_cast<size_t>(render.vertexCount[b])) << where;
            const SceneVertex* v = buffer->Vertices();
            for (size_t k = 0; k < batch.faces.size(); ++k) {
                const Face& face = object.faces[batch.faces[k]];
                const int32_t index[3] = {face.vertexA, face.vertexB, face.vertexC};
                const Material* material = face.material >= 0 && face.material < model.numMaterials
                                               ? &model.materials[face.material]
                                               : nullptr;
                for (int j = 0; j < 3; ++j) {
                    const SceneVertex& vertex = v[3 * k + j];
                    // Positions are compared as bytes, so a NaN or a negative zero from a file
                    // must arrive unchanged. Normals and texture coordinates are not compared
                    // here.
                    ASSERT_EQ(std::memcmp(&vertex.position, &object.vertices[index[j]], sizeof(Vec3)), 0)
                        << where << " batch " << b << " face " << batch.faces[k];
                    ASSERT_EQ(vertex.diffuse, FaceColour(material)) << where << " batch " << b;
                }
            }
        }
    }
}

std::vector<std::string> CorpusModels()
{
    std::vector<std::string> files;
    // Iterating over a directory that does not exist would throw, so a missing corpus gives an
    // empty list instead.
    if (!CorpusPresent()) {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusPath(""))) {
        std::string extension = entry.path().extension().string();
        // Lower case makes files ending in .3DS or .3ds count alike.
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file() && extension == ".3ds") {
            files.push_back(entry.path().string());
        }
    }
    // Directory iteration has no specified order. Sorting makes the sequence of files, and so of
    // failures, the same in each run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(SceneCorpus, EveryModelBuildsTheBatchesItsFacesCallFor)
{
    const std::vector<std::string> files = CorpusModels();
    if (files.empty()) {
        GTEST_SKIP() << "no corpus";
    }
    for (const std::string& file : files) {
        DiagnosticsScope diagnostics;
        // The device is declared before the model and so is destroyed after it. Each file gets a
        // new device, which lets the release check below speak for one scene.
        RecordingDevice device;
        IDirect3DDevice8* pointer = &device;
        Model3DS model;
        model.Create(&pointer, file.c_str());
        CheckScene(model, device, file);
        int32_t batches = 0;
        for (int32_t i = 0; i < model.numRenderObjects; ++i) {
            batches += model.renderObjects[i].numBatches;
        }
        // Forgets the calls made while building, so that the counts below cover Render alone.
        device.calls.clear();
        model.Render();
        EXPECT_EQ(device.CallsStartingWith("DrawPrimitive").size(), static_cast<size_t>(batches)) << file;
        // Drawing takes five device calls per batch, one of them DrawPrimitive, and nothing
        // besides. A scene with 3 batches must record 15 calls and 3 draws, so a state call added
        // to Render changes this number.
        EXPECT_EQ(device.calls.size(), 5u * static_cast<size_t>(batches)) << file;
        model.Release();
        EXPECT_TRUE(device.AllReleased()) << file;
    }
}

}  // namespace
