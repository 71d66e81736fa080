// Writes 3DS files from a plain in-memory description of the scene. Everything
// is given in the file's own conventions: right-handed coordinates with z up,
// texture v growing upwards, rotation keys as (angle, axis).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct FileVec3 {
    float x;
    float y;
    float z;
};

struct FileTexCoord {
    float u;
    float v;
};

struct FileFace {
    uint16_t a;
    uint16_t b;
    uint16_t c;
    uint16_t flags = 7;  // edge visibility bits, as modelling tools write them
};

// The faces (indices into the object's face list) drawn with one material.
struct MaterialGroup {
    std::string material;
    std::vector<uint16_t> faces;
};

struct MeshObject {
    std::string name;
    std::vector<FileVec3> vertices = {};
    std::vector<FileFace> faces = {};
    std::vector<MaterialGroup> groups = {};
    std::vector<FileTexCoord> texCoords = {};  // none, or one per vertex

    // Appends a face and lists it in the group of its material.
    void AddFace(uint16_t a, uint16_t b, uint16_t c, const std::string& material);
};

struct MaterialDesc {
    std::string name;
    uint8_t r = 200;
    uint8_t g = 200;
    uint8_t b = 200;
    std::string textureFile = {};  // empty: no texture map
};

struct PositionKeyDesc {
    int32_t frame;
    float x, y, z;
};

// One rotation key: an angle in radians about an axis.
struct RotationKeyDesc {
    int32_t frame;
    float angle;
    float axisX, axisY, axisZ;
};

struct ScaleKeyDesc {
    int32_t frame;
    float sx, sy, sz;
};

// An object node of the keyframer: animates the object of the same name. A track
// is written only when its has-flag is set (it may then hold no keys).
struct NodeDesc {
    std::string name;
    uint16_t id = 0;
    FileVec3 pivot = {0, 0, 0};
    bool hasPositionTrack = false;
    std::vector<PositionKeyDesc> positionKeys = {};
    bool hasRotationTrack = false;
    std::vector<RotationKeyDesc> rotationKeys = {};
    bool hasScaleTrack = false;
    std::vector<ScaleKeyDesc> scaleKeys = {};

    void SetPositionKeys(std::vector<PositionKeyDesc> keys);
    void SetRotationKeys(std::vector<RotationKeyDesc> keys);
    void SetScaleKeys(std::vector<ScaleKeyDesc> keys);
};

struct SceneDesc {
    std::vector<MaterialDesc> materials = {};
    std::vector<MeshObject> objects = {};
    bool hasKeyframer = false;  // set by SetFrames or by adding nodes
    int32_t startFrame = 0;
    int32_t endFrame = 0;
    std::vector<NodeDesc> nodes = {};

    void SetFrames(int32_t start, int32_t end);
};

// Checks what the format cannot hold (counts above 65535, indices out of range,
// names too long for readers, texture coordinates not one per vertex). Returns an
// empty string when the scene can be written, else the first problem found.
std::string CheckScene(const SceneDesc& scene);

// The whole file in memory.
std::vector<uint8_t> Serialize3ds(const SceneDesc& scene);

// Writes the file through large buffered writes. False with *error set when the
// scene cannot be written or the file cannot be created or written.
bool Write3ds(const SceneDesc& scene, const std::string& path, std::string* error);

// Exact byte length of the file Serialize3ds/Write3ds produce.
uint64_t FileLength3ds(const SceneDesc& scene);

}  // namespace tools
