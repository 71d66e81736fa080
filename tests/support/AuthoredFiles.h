// Small 3DS files for the authored mode: objects with mesh matrices and smoothing
// groups, materials with the authored chunks, and keyframer nodes of every kind with
// spline keys. Built on Builder3ds.h, so that each test shows its file.
#pragma once
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/Builder3ds.h"

namespace authored3ds {

using b3ds::Bytes;

struct P3 {
    float x, y, z;
};

// A key: its frame, its values and the spline fields (given when non-zero, with their flag bits).
struct Key {
    uint32_t frame;
    std::vector<float> values;
    float tension = 0, continuity = 0, bias = 0, easeTo = 0, easeFrom = 0;
};

inline Bytes Track(uint16_t id, const std::vector<Key>& keys)
{
    Bytes payload = b3ds::TrackHeader(uint16_t(keys.size()), uint16_t(keys.size() >> 16));
    for (const Key& key : keys) {
        const float spline[5] = {key.tension, key.continuity, key.bias, key.easeTo, key.easeFrom};
        uint16_t flags = 0;
        for (int bit = 0; bit < 5; ++bit)
            if (spline[bit] != 0) flags |= uint16_t(1u << bit);
        Bytes part = b3ds::KeyHeader(key.frame, flags);
        for (int bit = 0; bit < 5; ++bit)
            if (flags & (1u << bit)) part = b3ds::Cat({part, b3ds::F32(spline[bit])});
        for (float v : key.values) part = b3ds::Cat({part, b3ds::F32(v)});
        payload = b3ds::Cat({payload, part});
    }
    return b3ds::Ck(id, {payload});
}

inline Bytes Position(const std::vector<Key>& keys) { return Track(0xB020, keys); }
inline Bytes Rotation(const std::vector<Key>& keys) { return Track(0xB021, keys); }
inline Bytes Scale(const std::vector<Key>& keys) { return Track(0xB022, keys); }

// A node chunk (0xB002 object node unless kind says otherwise) with its id, header
// (parent id, 0xFFFF for none) and the given further children.
inline Bytes Node(uint16_t id, const std::string& name, uint16_t parent, std::initializer_list<Bytes> children,
                  uint16_t kind = 0xB002)
{
    Bytes all = b3ds::Cat({b3ds::Ck(0xB030, {b3ds::U16(id)}),
                           b3ds::Ck(0xB010, {b3ds::Str(name), b3ds::U16(0x4000), b3ds::U16(0), b3ds::U16(parent)})});
    for (const Bytes& child : children) all = b3ds::Cat({all, child});
    return b3ds::Ck(kind, {all});
}

inline Bytes Pivot(P3 p) { return b3ds::Ck(0xB013, {b3ds::F32(p.x), b3ds::F32(p.y), b3ds::F32(p.z)}); }
inline Bytes Instance(const std::string& name) { return b3ds::Ck(0xB011, {b3ds::Str(name)}); }
inline Bytes Frames(uint32_t start, uint32_t end) { return b3ds::Ck(0xB008, {b3ds::U32(start), b3ds::U32(end)}); }

// Mesh matrix rows: x, y, z axis and origin.
inline Bytes MeshMatrix(P3 x, P3 y, P3 z, P3 origin)
{
    Bytes payload;
    for (const P3& row : {x, y, z, origin})
        payload = b3ds::Cat({payload, b3ds::F32(row.x), b3ds::F32(row.y), b3ds::F32(row.z)});
    return b3ds::Ck(0x4160, {payload});
}

struct Triangle {
    uint16_t a, b, c;
};

// An object block with its triangle mesh: vertices (file axes), faces, the faces'
// material (all of them, when named), smoothing groups (one per face, when given) and
// further mesh children (a mesh matrix).
inline Bytes Object(const std::string& name, const std::vector<P3>& vertices, const std::vector<Triangle>& faces,
                    const std::string& material = "", const std::vector<uint32_t>& groups = {},
                    std::initializer_list<Bytes> meshChildren = {})
{
    Bytes points = b3ds::U16(uint16_t(vertices.size()));
    for (const P3& p : vertices) points = b3ds::Cat({points, b3ds::F32(p.x), b3ds::F32(p.y), b3ds::F32(p.z)});
    Bytes list = b3ds::U16(uint16_t(faces.size()));
    for (const Triangle& f : faces)
        list = b3ds::Cat({list, b3ds::U16(f.a), b3ds::U16(f.b), b3ds::U16(f.c), b3ds::U16(0)});
    if (!material.empty()) {
        Bytes group = b3ds::Cat({b3ds::Str(material), b3ds::U16(uint16_t(faces.size()))});
        for (size_t f = 0; f < faces.size(); ++f) group = b3ds::Cat({group, b3ds::U16(uint16_t(f))});
        list = b3ds::Cat({list, b3ds::Ck(0x4130, {group})});
    }
    if (!groups.empty()) {
        Bytes words;
        for (uint32_t g : groups) words = b3ds::Cat({words, b3ds::U32(g)});
        list = b3ds::Cat({list, b3ds::Ck(0x4150, {words})});
    }
    Bytes mesh = b3ds::Cat({b3ds::Ck(0x4110, {points})});
    for (const Bytes& child : meshChildren) mesh = b3ds::Cat({mesh, child});
    mesh = b3ds::Cat({mesh, b3ds::Ck(0x4120, {list})});
    return b3ds::Ck(0x4000, {b3ds::Str(name), b3ds::Ck(0x4100, {mesh})});
}

// A percentage sub-chunk (whole numbers).
inline Bytes Percent(uint16_t id, int percent)
{
    return b3ds::Ck(id, {b3ds::Ck(0x0030, {b3ds::U16(uint16_t(percent))})});
}

// A material block: name, diffuse colour and further chunks.
inline Bytes MaterialBlock(const std::string& name, uint8_t r, uint8_t g, uint8_t b,
                           std::initializer_list<Bytes> more = {})
{
    Bytes all = b3ds::Cat({b3ds::Ck(0xA000, {b3ds::Str(name)}),
                           b3ds::Ck(0xA020, {b3ds::Ck(0x0011, {b3ds::U8(r), b3ds::U8(g), b3ds::U8(b)})})});
    for (const Bytes& part : more) all = b3ds::Cat({all, part});
    return b3ds::Ck(0xAFFF, {all});
}

// The root with a mesh section and a keyframer.
inline Bytes SceneFile(std::initializer_list<Bytes> mesh, std::initializer_list<Bytes> keyframer)
{
    Bytes section = b3ds::Cat(mesh), nodes = b3ds::Cat(keyframer);
    return b3ds::Ck(0x4D4D, {b3ds::Ck(0x3D3D, {section}), b3ds::Ck(0xB000, {nodes})});
}

// A unit cube of 12 faces, wound outward, corners (0|1, 0|1, 0|1) scaled by size and moved by at.
inline std::vector<P3> CubeVertices(float size = 1, P3 at = {0, 0, 0})
{
    std::vector<P3> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(
            P3{at.x + size * float(i & 1), at.y + size * float((i >> 1) & 1), at.z + size * float((i >> 2) & 1)});
    return v;
}
inline std::vector<Triangle> CubeFaces()
{
    return {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
            {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
}

// A sphere of radius r about the origin: rings + 1 circles of segments points from the
// file's +z pole to its -z pole, two faces between each four neighbours.
struct Mesh {
    std::vector<P3> points;
    std::vector<Triangle> faces;
};
inline Mesh SphereMesh(float r, int rings, int segments)
{
    Mesh mesh;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const float a = std::numbers::pi_v<float> * float(i) / float(rings),
                        b = 2 * std::numbers::pi_v<float> * float(j) / float(segments);
            mesh.points.push_back(P3{r * std::sin(a) * std::cos(b), r * std::sin(a) * std::sin(b), r * std::cos(a)});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const uint16_t p = uint16_t(i * segments + j), q = uint16_t(i * segments + (j + 1) % segments);
            const uint16_t pn = uint16_t(p + segments), qn = uint16_t(q + segments);
            mesh.faces.push_back({p, pn, qn});
            mesh.faces.push_back({p, qn, q});
        }
    return mesh;
}

}  // namespace authored3ds
