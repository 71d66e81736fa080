// An object's mesh made ready for the glTF buffer, off the scene's threads: its
// parts' positions, normals, texture coordinates and indices in one block.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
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
    uint8_t* block = nullptr;          // in the arena, or owned
    std::unique_ptr<uint8_t[]> owned;  // when the arena had no room
    int64_t dropped = 0;               // faces left out: a vertex not finite
};

// Where the meshes' blocks go: one allocation at their largest (a vertex of every
// corner), of which the pages they do not use are never touched, handed out as the
// threads need them. So the blocks' memory comes in one piece (in huge pages where
// the allocator gives them) rather than in a mapping of its own for each.
class MeshArena {
public:
    explicit MeshArena(uint64_t capacity)
    {
        if (capacity == 0 || capacity > SIZE_MAX) return;
        memory_.reset(new (std::nothrow) uint8_t[size_t(capacity)]);
        if (memory_) capacity_ = capacity;
    }
    // size bytes on 4 bytes, or null when they do not fit
    uint8_t* Take(size_t size)
    {
        const uint64_t rounded = (uint64_t(size) + 3) & ~uint64_t(3);
        const uint64_t at = used_.fetch_add(rounded);
        return at <= capacity_ && rounded <= capacity_ - at ? memory_.get() + at : nullptr;
    }
    std::unique_ptr<uint8_t[]> Release() { return std::move(memory_); }

private:
    std::unique_ptr<uint8_t[]> memory_;
    uint64_t capacity_ = 0;
    std::atomic<uint64_t> used_{0};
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

// The most bytes an object's block takes: a vertex of every corner, a part for
// every material.
uint64_t MostBlockBytes(const ObjectRecord& object, int32_t numMaterials);

// An object's primitives (one per material its faces use, in material order), its
// inverse mesh matrix baked in when asked. Touches nothing shared: objects are
// prepared at once on several threads.
PreparedMesh PrepareMesh(const Model3DS& model, const AuthoredPose& pose, const ExportTextures& textures, int32_t i,
                         bool baked, MeshScratch& scratch, MeshArena& arena);
