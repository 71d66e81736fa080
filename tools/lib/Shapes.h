// Simple solids added to a mesh object, in the file's coordinates (right-handed,
// z up; the viewer looks from -y). Every face is wound counter-clockwise seen
// from outside, as modelling tools write them, and every vertex gets a texture
// coordinate (v grows upwards in the picture).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "tools/lib/Writer3ds.h"

namespace tools {

// A quad from its corners as seen from outside: bottom-left, bottom-right,
// top-right, top-left; the picture spans it once.
void AddQuad(MeshObject& object, const std::array<FileVec3, 4>& corners, const std::string& material);

// Faces in the order -y (front), +x, +y, -x, +z (top), -z; each shows the whole
// picture upright (the top and bottom ones with the picture's top away from the viewer).
void AddBox(MeshObject& object, FileVec3 center, FileVec3 half, const std::array<std::string, 6>& materials);

// A globe with its poles on the z axis; u runs once around, v from the south pole up.
void AddSphere(MeshObject& object, FileVec3 center, float radius, int slices, int stacks, const std::string& material);

// A ring standing upright and facing the viewer (its axis along y); the ring's
// segments take the materials in turn.
void AddTorus(MeshObject& object, FileVec3 center, float ringRadius, float tubeRadius, int ringSegments,
              int tubeSegments, const std::vector<std::string>& materials);

// A square pyramid standing on the plane z = center.z - height / 2.
void AddPyramid(MeshObject& object, FileVec3 center, float halfBase, float height, const std::string& sideMaterial,
                const std::string& baseMaterial);

// A flat grid of columns x rows quads facing -y (the viewer); the cells take
// the materials as a checkerboard; the picture spans each cell.
void AddPanel(MeshObject& object, FileVec3 center, float width, float height, int columns, int rows,
              const std::vector<std::string>& materials);

// A square picture frame standing upright and facing the viewer: a closed solid
// between the squares of half-sizes outer and inner (in x and z), halfDepth deep in y.
void AddFrame(MeshObject& object, FileVec3 center, float outer, float inner, float halfDepth,
              const std::string& material);

// The outward normal of face f, (B - A) x (C - A) in file coordinates (not normalised).
FileVec3 FaceCross(const MeshObject& object, size_t face);

}  // namespace tools
