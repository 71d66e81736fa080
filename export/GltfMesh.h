// An object's mesh made ready for the glTF buffer, off the scene's threads: its
// parts' layout and bounds first, their bytes in one block when they are written.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Math3D.h"
#include "export/GltfScene.h"
#include "model/Model3DS.h"

class AuthoredPose;

// An object's mesh made ready for the buffer: its parts' positions, normals,
// texture coordinates and indices in one block, each array starting on 4 bytes.
struct PreparedMesh {
    struct Part {
        int32_t material = 0;  // the model's material (numMaterials: none)
        size_t vertices = 0, indices = 0;
        bool uvs = false;
        bool wide = false;                                                                           // 32-bit indices
        size_t positionsAt = 0, normalsAt = 0, uvsAt = 0, indicesAt = 0;                             // in the block
        float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};  // positions
    };
    std::string name;
    std::vector<Part> parts;
    size_t blockSize = 0;  // bytes of the block
    int64_t dropped = 0;   // faces left out: a vertex not finite
};

// What one thread reuses from one object to the next.
struct MeshScratch {
    std::vector<int32_t> slot;    // per face: its part's material slot, -1 when left out
    std::vector<int32_t> faces;   // the faces by slot, in face order
    std::vector<uint32_t> head;   // per stored vertex: its newest made vertex (valid while stamp matches)
    std::vector<uint32_t> stamp;  // per stored vertex: the part that last made one of it
    uint32_t stampCount = 0;
    std::vector<uint32_t> next;     // per made vertex: the one made before of the same stored vertex
    std::vector<uint32_t> source;   // per made vertex: its stored vertex
    std::vector<Vec3> made;         // per made vertex: the corner normal it was made from
    std::vector<uint32_t> indices;  // the parts' indices, each part's from its first made vertex
};

// An object's primitives (one per material its faces use, in material order), its
// inverse mesh matrix baked in when asked: their layout and bounds, and with a
// block (of the layout's blockSize bytes) their bytes in it. The same object gives
// the same layout and bytes every time. Touches nothing shared: objects are
// prepared at once on several threads.
PreparedMesh PrepareMesh(const Model3DS& model, const AuthoredPose& pose, const ExportTextures& textures, int32_t i,
                         bool baked, MeshScratch& scratch, uint8_t* block = nullptr);
