// The scene: the records read from a 3DS file, the reader that fills them, and
// the operations of the scene defined by the subsystems that own them
// (reader in model/, Create/Release/Render in scene/, Animate in anim/).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Math3D.h"
#include "model/Authored.h"
#include "model/ReaderState.h"

struct IDirect3DDevice8;
struct IDirect3DTexture8;
struct RenderObject;

inline constexpr int MAX_TEXTURES = 100;
// Texel bytes the textures of one scene may take unless told otherwise.
inline constexpr uint64_t DEFAULT_TEXTURE_MEMORY = uint64_t(512) << 20;

struct Face {
    int32_t vertexA;
    int32_t vertexB;
    int32_t vertexC;
    int32_t material;
};

struct TexCoord {
    float u;
    float v;
};

struct PositionKey {
    int32_t frame;
    float x, y, z;
};

struct RotationKey {
    int32_t frame;
    float angle;
    float wx, wy, wz;
};

struct ScaleKey {
    int32_t frame;
    float sx, sy, sz;
};

// One record type for objects (vertices, faces, texture coordinates) and nodes
// (position, rotation and scale keys); the list that holds it says which.
// The reader adds it zero-filled: a node without a node header has an empty name.
struct ObjectRecord {
    char name[256];
    union {
        int32_t numVertices;
        int32_t numPositionKeys;
    };
    union {
        Vec3* vertices;
        PositionKey* positionKeys;
    };
    union {
        int32_t numFaces;
        int32_t numRotationKeys;
    };
    union {
        Face* faces;
        RotationKey* rotationKeys;
    };
    union {
        bool hasTexCoords;
        int32_t numScaleKeys;
    };
    union {
        TexCoord* texCoords;
        ScaleKey* scaleKeys;
    };
    // Object view: entries held by texCoords (0 when there are none).
    int32_t numTexCoords;
};

// The reader adds it zero-filled: what no chunk of its block sets stays empty
// (name and textureFile "", colour 0 0 0, hasTexture false).
struct Material {
    char name[256];
    uint8_t r;
    uint8_t g;
    uint8_t b;
    bool hasTexture;
    char textureFile[256];
};

struct TextureEntry {
    char fileName[256];
    IDirect3DTexture8* texture;
};

// What Create learnt of a texture-table entry's file: its size from the header, and
// whether its texture was made (or, reading headers only, would have been).
struct TextureFileInfo {
    uint32_t width;
    uint32_t height;
    bool accepted;
};

// A chunk header in memory. offset is where its header starts in the file. The
// reader cuts length to its parent's end (and the file's); declaredLength keeps
// what the header said.
struct Chunk {
    uint16_t id;
    uint32_t length;
    uint32_t bytesRead;
    uint64_t offset;
    uint32_t declaredLength;
};

// A light of the file with the name of its object block.
struct NamedLight {
    const char* name;
    const AuthoredLight* light;
};

class Model3DS {
public:
    Model3DS();
    ~Model3DS();
    Model3DS(const Model3DS&) = delete;
    Model3DS& operator=(const Model3DS&) = delete;

    void Clear();
    void FreeModelArrays();

    // Reader (model/): the stream and the walk (ChunkStream.cpp, ChunkRules.cpp), then
    // the handlers the rule table names (ReadMesh.cpp, ReadKeyframer.cpp).
    bool Load(const char* path);
    // Reads an already open stream; name is used in diagnostics. Does not close it.
    bool LoadStream(FILE* stream, const char* name);
    Chunk ReadChunkHeader();
    void SkipChunk(Chunk& chunk);
    int32_t ReadString(char* destination);
    void WalkChunks(Chunk& parent);
    void ReadObjectBlock(Chunk& chunk);
    void ReadVertexList(Chunk& chunk);
    void ReadFaceList(Chunk& chunk);
    void ReadFaceMaterialGroup(Chunk& chunk);
    void ReadTexCoords(Chunk& chunk);
    void ReadMaterialName(Chunk& chunk);
    void ReadDiffuseColour(Chunk& chunk);
    void ReadTextureFileName(Chunk& chunk);
    void ReadFrames(Chunk& chunk);
    void ReadNodeHeader(Chunk& chunk);
    void ReadPivot(Chunk& chunk);
    void ReadPositionTrack(Chunk& chunk);
    void ReadRotationTrack(Chunk& chunk);
    void ReadScaleTrack(Chunk& chunk);
    // For the authored view (model/Authored.h), filled by the same walk (ReadAuthored.cpp).
    void ReadMeshMatrix(Chunk& chunk);
    void ReadSmoothingGroups(Chunk& chunk);
    void ReadCamera(Chunk& chunk);
    void ReadSpecularColour(Chunk& chunk);
    // Shininess, its strength, transparency, self-illumination: a percentage each.
    void ReadMaterialPercent(Chunk& chunk);
    void ReadTwoSided(Chunk& chunk);
    void ReadMapTiling(Chunk& chunk);
    void ReadMapValue(Chunk& chunk);
    void ReadCurrentFrame(Chunk& chunk);
    void ReadNodeId(Chunk& chunk);
    void ReadInstanceName(Chunk& chunk);
    void ReadBounds(Chunk& chunk);
    void ReadFieldOfViewTrack(Chunk& chunk);
    void ReadRollTrack(Chunk& chunk);
    // The file's lights (model/ReadLights.cpp).
    void ReadAmbientLight(Chunk& chunk);
    void ReadLight(Chunk& chunk);
    void ReadSpotlight(Chunk& chunk);
    void ReadLightColour(Chunk& chunk);
    // Off, attenuation and overshoot: a chunk without fields each.
    void ReadLightSwitch(Chunk& chunk);
    // Roll, inner and outer range, multiplier: a float each.
    void ReadLightValue(Chunk& chunk);
    // Light nodes' tracks (ReadKeyframer.cpp).
    void ReadColourTrack(Chunk& chunk);
    void ReadHotspotTrack(Chunk& chunk);
    void ReadFalloffTrack(Chunk& chunk);

    // Scene building and drawing (scene/).
    bool Create(IDirect3DDevice8** deviceHandle, const char* path);
    // The steps of Create after Load: the texture table (textures loaded on device,
    // when there is one), then one render object per object (false when their
    // array cannot be allocated).
    void LoadTextures(const char* path);
    bool BuildRenderObjects();
    void Release();
    void Render();

    // Animation (anim/).
    void Animate(float timeMs);
    void AnimateObject(int32_t keyIndex, float fraction, int32_t objectIndex);

    int32_t numObjects = 0;
    std::vector<ObjectRecord> objects;
    int32_t numMaterials = 0;
    std::vector<Material> materials;
    int32_t numNodes = 0;
    std::vector<ObjectRecord> nodes;
    int32_t endFrame = 0;
    FILE* file = nullptr;
    IDirect3DDevice8* device = nullptr;
    RenderObject* renderObjects = nullptr;
    int32_t numRenderObjects = 0;
    int32_t numTextures = 0;
    TextureEntry textures[MAX_TEXTURES] = {};
    TextureFileInfo textureInfo[MAX_TEXTURES] = {};
    // Set before Create: the texel bytes all its textures may take, and whether it
    // reads texture headers only and makes no texture (a summary of the scene).
    uint64_t textureMemory = DEFAULT_TEXTURE_MEMORY;
    bool textureHeadersOnly = false;
    // Set before Create: the render objects' batches are planned (with their
    // diagnostics) but get no vertex buffers, for a run that never draws them (one
    // picture in another view, which builds drawables of its own).
    bool batchesPlannedOnly = false;

    // The keyframer node of each render object (or null), made by Animate when the
    // render objects or the nodes it was made for are not the scene's; forgotten by
    // Clear, BuildRenderObjects and Release.
    struct NodeIndex {
        const RenderObject* renderObjects = nullptr;
        int32_t numRenderObjects = 0;
        const ObjectRecord* nodes = nullptr;
        int32_t numNodes = 0;
        std::vector<const ObjectRecord*> nodeOf;
        // Per render object: the bits of the last pose Animate gave it and its world
        // matrix, made again only when the pose changes.
        struct PosedWorld {
            float pose[12];
            Matrix4 world;
            bool known = false;
        };
        std::vector<PosedWorld> posed;
    };
    NodeIndex nodeIndex;

    // What the file holds that the viewer does not show, noted by the reader.
    bool hasCameras = false;          // a camera chunk (0x4700) in an object block
    bool hasLights = false;           // a light chunk (0x4600) in an object block
    bool hasHierarchy = false;        // a node header (0xB010) naming a parent node
    bool hasSmoothingGroups = false;  // a smoothing-group list (0x4150) in a mesh
    // The file is a 3DS model: its first chunk is the main chunk (0x4D4D). The walk
    // reads a file whatever its first chunk; the program refuses one that is not
    // (an empty file, a text) where it renders or reports without a window.
    bool hasMainChunk = false;

    // What the authored view needs, beside the records above.
    AuthoredScene authored;

    // The file as named in diagnostics: the last load's, kept for the reports of what
    // is made of the scene afterwards.
    std::string sourceName;
    // The reader's cursor while Load runs.
    ReaderState reader;
    // Set by FreeModelArrays; the destructor frees the arrays when it was never called.
    bool arraysFreed = false;
    // Reader helpers (model/ChunkStream.cpp, model/ChunkRules.cpp).
    // Reads up to n bytes of chunk's payload (never past its end) and counts them.
    size_t ReadField(Chunk& chunk, void* destination, size_t n);
    // Reads exactly n bytes or reports the chunk as too short; false when short.
    bool ReadExact(Chunk& chunk, void* destination, size_t n);
    // Consumes the file up to the absolute position target (seeks when it can);
    // false when the file ends first.
    bool SkipTo(uint64_t target);
    // Bytes of chunk not yet consumed.
    uint64_t Remaining(const Chunk& chunk) const;
    // One diagnostic about chunk; problem names the kind that repeats fold by.
    void Warn(const Chunk& chunk, const char* problem, const std::string& text);
    // The record a content chunk fills, or null (with a diagnostic) when there is none.
    ObjectRecord* LastObjectFor(const Chunk& chunk);
    Material* LastMaterialFor(const Chunk& chunk);
    ObjectRecord* LastNodeFor(const Chunk& chunk);
    // The authored node being read, or null outside nodes.
    AuthoredNode* CurrentAuthoredNode();

    // The lights kept for the authored view, in file order (model/ReadLights.cpp).
    std::vector<NamedLight> FileLights() const;
};
