// Scene records built in memory, with their arrays allocated as the reader
// allocates them (new[]), for tests of batch building and posing. The arrays are
// freed when the MemoryScene goes, unless the test released the model itself.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "model/Model3DS.h"

struct MemoryScene {
    Model3DS model;
    bool released = false;

    MemoryScene() = default;
    MemoryScene(const MemoryScene&) = delete;
    MemoryScene& operator=(const MemoryScene&) = delete;
    ~MemoryScene()
    {
        if (!released) {
            model.FreeModelArrays();
        }
    }

    template <typename T> static T* Array(const std::vector<T>& values)
    {
        if (values.empty()) {
            return nullptr;
        }
        T* array = new T[values.size()];
        std::copy(values.begin(), values.end(), array);
        return array;
    }

    static void SetName(char* field, const std::string& name)
    {
        std::memset(field, 0, 256);
        std::memcpy(field, name.data(), name.size() < 255 ? name.size() : 255);
    }

    // Texture coordinates: hasTexCoords is set when uv is not empty; uv may be
    // shorter than the vertex list.
    ObjectRecord& AddObject(const std::string& name, const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                            const std::vector<TexCoord>& uv = {})
    {
        ObjectRecord record{};
        SetName(record.name, name);
        record.numVertices = static_cast<int32_t>(vertices.size());
        record.vertices = Array(vertices);
        record.numFaces = static_cast<int32_t>(faces.size());
        record.faces = Array(faces);
        record.hasTexCoords = !uv.empty();
        record.texCoords = Array(uv);
        record.numTexCoords = static_cast<int32_t>(uv.size());
        model.objects.push_back(record);
        model.numObjects = static_cast<int32_t>(model.objects.size());
        return model.objects.back();
    }

    // textureFile empty: no texture.
    Material& AddMaterial(const std::string& name, uint8_t r, uint8_t g, uint8_t b, const std::string& textureFile = "")
    {
        Material material{};
        SetName(material.name, name);
        material.r = r;
        material.g = g;
        material.b = b;
        material.hasTexture = !textureFile.empty();
        SetName(material.textureFile, textureFile);
        model.materials.push_back(material);
        model.numMaterials = static_cast<int32_t>(model.materials.size());
        return model.materials.back();
    }

    ObjectRecord& AddNode(const std::string& name, const std::vector<PositionKey>& positions,
                          const std::vector<RotationKey>& rotations = {}, const std::vector<ScaleKey>& scales = {})
    {
        ObjectRecord record{};
        SetName(record.name, name);
        record.numPositionKeys = static_cast<int32_t>(positions.size());
        record.positionKeys = Array(positions);
        record.numRotationKeys = static_cast<int32_t>(rotations.size());
        record.rotationKeys = Array(rotations);
        record.numScaleKeys = static_cast<int32_t>(scales.size());
        record.scaleKeys = Array(scales);
        model.nodes.push_back(record);
        model.numNodes = static_cast<int32_t>(model.nodes.size());
        return model.nodes.back();
    }
};
