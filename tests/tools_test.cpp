// The 3DS writer, the demo and the benchmark models, read back through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Math3D.h"
#include "image/Image.h"
#include "model/Model3DS.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tools/lib/BenchModel.h"
#include "tools/lib/Demo.h"
#include "tools/lib/Images.h"
#include "tools/lib/Shapes.h"
#include "tools/lib/Writer3ds.h"

namespace fs = std::filesystem;
using namespace tools;

namespace {

// The low byte comes first, so the bytes 34 12 (hex) give 0x1234. There is no bounds check here;
// the caller must know that at + 1 is inside b.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    // The high half is widened before the shift: a uint16_t would be promoted to int, and a value
    // of 0x8000 or more shifted by 16 does not fit in a signed 32-bit int.
    return uint32_t(U16(b, at)) | (uint32_t(U16(b, at + 2)) << 16);
}

// One parsed chunk. The length counts the 6-byte header (2 for the id, 4 for the length) as well
// as the contents. A chunk whose id OwnFields does not list keeps an empty children list, whatever
// its payload holds.
struct ChunkNode {
    uint16_t id;
    uint32_t length;
    std::vector<ChunkNode> children;
};

// Bytes of a chunk's own fields before its children, for the chunks that have children.
bool OwnFields(const std::vector<uint8_t>& b, uint16_t id, size_t payload, size_t* size)
{
    // Ids listed here are containers, and ParseChunks descends into them after skipping *size
    // bytes. Any other id is a leaf: false is returned and *size stays as it was.
    switch (id) {
    case 0x4D4D:
    case 0x3D3D:
    case 0x4100:
    case 0xAFFF:
    case 0xA020:
    case 0xA200:
    case 0xB000:
    case 0xB002: *size = 0; return true;
    // The chunk opens with a zero-terminated name, and the terminator counts too: "Box" takes 4
    // bytes.
    case 0x4000: *size = std::strlen(reinterpret_cast<const char*>(&b[payload])) + 1; return true;
    // A 16-bit count, then 8 bytes for each entry. The three faces of the small scene's box give 2
    // + 8 * 3 = 26, and the child chunks start right after them.
    case 0x4120: *size = 2 + 8 * size_t(U16(b, payload)); return true;
    default: return false;
    }
}

// Parses the chunks in [begin, end); every container's children must fill it exactly.
void ParseChunks(const std::vector<uint8_t>& b, size_t begin, size_t end, std::vector<ChunkNode>* out)
{
    // Walks siblings from one header to the next and recurses into containers. The ASSERT macros
    // return from the function, which must therefore be void; that is why the nodes go out through
    // a pointer. A fatal failure in a nested call ends that call and marks the test as failed.
    size_t at = begin;
    while (at < end) {
        ASSERT_LE(at + 6, end) << "header cut at " << at;
        ChunkNode node{U16(b, at), U32(b, at + 2), {}};
        // A chunk shorter than its own header is malformed, and a length of 0 would leave at where
        // it is and keep the loop running for ever.
        ASSERT_GE(node.length, 6u) << "chunk at " << at;
        ASSERT_LE(at + node.length, end) << "chunk " << std::hex << node.id << " overruns its parent";
        size_t own = 0;
        if (OwnFields(b, node.id, at + 6, &own)) {
            // Own fields that claim more room than the chunk has, such as too large a face count,
            // would start the children beyond the end of their parent.
            ASSERT_LE(at + 6 + own, at + node.length);
            ParseChunks(b, at + 6 + own, at + node.length, &node.children);
        }
        // Kept aside because node is moved from on the next line.
        const uint32_t length = node.length;
        out->push_back(std::move(node));
        at += length;
    }
    // An empty range passes, so a container without children is valid.
    ASSERT_EQ(at, end);
}

// Expects the whole buffer to be one root chunk. This function returns a value, so it cannot use
// ASSERT; on an empty parse it hands back a zeroed node, whose id of 0 then fails the caller's
// check instead of indexing an empty vector.
ChunkNode ParseFile(const std::vector<uint8_t>& bytes)
{
    std::vector<ChunkNode> roots;
    ParseChunks(bytes, 0, bytes.size(), &roots);
    EXPECT_EQ(roots.size(), 1u);
    return roots.empty() ? ChunkNode{} : roots[0];
}

// Counts the node itself and everything below it. Chunks inside a leaf are not seen, so an id can
// be counted only if OwnFields lists all the containers above it.
size_t CountChunks(const ChunkNode& node, uint16_t id)
{
    size_t n = node.id == id ? 1 : 0;
    for (const ChunkNode& c : node.children) n += CountChunks(c, id);
    return n;
}

// A small scene with one of everything, in file conventions.
SceneDesc SmallScene()
{
    SceneDesc s;
    // The second material names a texture and the first does not, so both forms are covered.
    // Nothing here creates pic.png.
    s.materials = {{"Red", 0x12, 0x34, 0x56}, {"Tex", 255, 255, 255, "pic.png"}};
    MeshObject o{.name = "Box"};
    // Four vertices and three faces: the largest valid vertex index is 3 and the largest valid
    // face index is 2. The rejection cases below step just past these limits.
    o.vertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 1}};
    o.texCoords = {{0.5f, 0.25f}, {1, 0}, {0, 1}, {0.125f, 0.75f}};
    // The material is given by name for each face. Face 0 belongs to "Red", and faces 1 and 2
    // share "Tex".
    o.AddFace(0, 1, 2, "Red");
    o.AddFace(0, 2, 3, "Tex");
    o.AddFace(1, 2, 3, "Tex");
    s.objects.push_back(o);
    s.objects.push_back(MeshObject{.name = "Empty"});
    s.SetFrames(0, 7);
    NodeDesc n{.name = "Box"};
    // The second frame number does not fit in 16 bits; the reader is expected to give 0x10005 back
    // as 5.
    n.SetPositionKeys({{0, 1, 2, 3}, {0x10005, 4, 5, 6}});
    // Each key is a frame, an angle and an axis. The angles are steps from the key before, which
    // the round-trip test checks as a running sum.
    n.SetRotationKeys({{0, 0, 0, 0, -1}, {1, 0.5f, 0, 0, -1}, {2, 0.25f, 0, 0, -1}});
    n.SetScaleKeys({{0, 1, 2, 3}});
    s.nodes.push_back(n);
    NodeDesc bare{.name = "Bare"};
    bare.SetRotationKeys({});
    s.nodes.push_back(bare);
    return s;
}

// Filled in by LoadScene through a pointer, since a helper that uses ASSERT must return void.
struct Loaded {
    Model3DS model;
    bool ok = false;
};

// Writes the scene to the folder and loads it again. A failed ASSERT leaves only this helper, so
// the caller wraps the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void LoadScene(const SceneDesc& scene, const TempFolder& dir, Loaded* loaded)
{
    const std::string path = dir.File("scene.3ds");
    std::string error;
    ASSERT_TRUE(Write3ds(scene, path, &error)) << error;
    loaded->ok = loaded->model.Load(path.c_str());
    ASSERT_TRUE(loaded->ok);
}

}  // namespace

// Serialises edge cases and full models, then walks the bytes with the parser above, which shares
// no code with the program's reader. Each container must be filled exactly, and the number of
// chunks must match the description.
TEST(Writer, ChunkLengthsAddUpExactly)
{
    SceneDesc empty;
    SceneDesc keyframerOnly;
    keyframerOnly.SetFrames(0, 0);
    SceneDesc emptyParts = SmallScene();
    // A material group without any faces must still produce a well-formed chunk.
    emptyParts.objects[0].groups.push_back({"Red", {}});
    BenchmarkModelOptions bench;
    bench.faces = 5000;
    const SceneDesc scenes[] = {empty, keyframerOnly, emptyParts, BuildDemoScene(), BuildBenchmarkScene(bench)};
    for (const SceneDesc& scene : scenes) {
        const std::vector<uint8_t> bytes = Serialize3ds(scene);
        // The length computed ahead from the description has to agree with the bytes really
        // produced.
        ASSERT_EQ(bytes.size(), FileLength3ds(scene));
        const ChunkNode root = ParseFile(bytes);
        EXPECT_EQ(root.id, 0x4D4D);
        EXPECT_EQ(CountChunks(root, 0x4000), scene.objects.size());
        EXPECT_EQ(CountChunks(root, 0xAFFF), scene.materials.size());
        EXPECT_EQ(CountChunks(root, 0xB002), scene.nodes.size());
        // The 0xB000 chunk appears once if the scene has the keyframer flag or any node, and not
        // at all otherwise. Nodes alone are enough to require it.
        EXPECT_EQ(CountChunks(root, 0xB000), scene.hasKeyframer || !scene.nodes.empty() ? 1u : 0u);
    }
}

// The same scene goes through the file path and the memory path. Bytes lost or repeated where one
// buffer ends and the next begins would show up as a difference, but only with a file larger than
// the buffer.
TEST(Writer, FileMatchesMemoryAcrossBufferFlushes)
{
    TempFolder dir;
    BenchmarkModelOptions options;
    options.faces = 400000;  // well past one write buffer
    const SceneDesc scene = BuildBenchmarkScene(options);
    std::string error;
    ASSERT_TRUE(Write3ds(scene, dir.File("big.3ds"), &error)) << error;
    EXPECT_EQ(ReadFileBytes(dir.File("big.3ds")), Serialize3ds(scene));
}

TEST(Writer, RejectsWhatTheFormatCannotHold)
{
    // The lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer.
    struct Case {
        const char* what;
        void (*spoil)(SceneDesc&);
    };
    // Each entry damages a fresh copy of the small scene. Vertex 4 and face 3 are the first
    // indices out of range, and 65536 vertices are one more than a 16-bit count can express. The
    // name with a zero byte is built with an explicit length of 3, because otherwise the string
    // would end at the zero.
    const Case cases[] = {
        {"vertex index out of range", [](SceneDesc& s) { s.objects[0].faces[0].c = 4; }},
        {"group face out of range", [](SceneDesc& s) { s.objects[0].groups[0].faces.push_back(3); }},
        {"texture coordinates for some vertices", [](SceneDesc& s) { s.objects[0].texCoords.pop_back(); }},
        {"too many vertices", [](SceneDesc& s) { s.objects[0].vertices.resize(65536); }},
        {"zero byte in a name", [](SceneDesc& s) { s.materials[0].name = std::string("R\0d", 3); }},
        {"name too long", [](SceneDesc& s) { s.nodes[0].name = std::string(256, 'n'); }},
        {"too many keys", [](SceneDesc& s) { s.nodes[0].positionKeys.resize(32768); }},
    };
    TempFolder dir;
    // The undamaged scene has to pass first (an empty message means valid); otherwise the
    // rejections below would prove nothing about the damage.
    EXPECT_EQ(CheckScene(SmallScene()), "");
    for (const Case& c : cases) {
        SceneDesc scene = SmallScene();
        c.spoil(scene);
        EXPECT_NE(CheckScene(scene), "") << c.what;
        std::string error;
        // The writer must refuse by itself, without relying on the caller to run CheckScene, and
        // must leave no partial file behind.
        EXPECT_FALSE(Write3ds(scene, dir.File("bad.3ds"), &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(fs::exists(dir.File("bad.3ds"))) << c.what;
    }
    std::string error;
    // Here the scene is valid and the path is not, so the error has to come from opening the file.
    EXPECT_FALSE(Write3ds(SmallScene(), dir.File("no/such/folder/x.3ds"), &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
}

TEST(RoundTrip, ConvertsCoordinatesKeysAndMaterials)
{
    TempFolder dir;
    Loaded loaded;
    ASSERT_NO_FATAL_FAILURE(LoadScene(SmallScene(), dir, &loaded));
    const Model3DS& m = loaded.model;
    ASSERT_EQ(m.numObjects, 2);
    ASSERT_EQ(m.numMaterials, 2);
    ASSERT_EQ(m.numNodes, 2);
    EXPECT_EQ(m.endFrame, 7);

    const ObjectRecord& box = m.objects[0];
    EXPECT_STREQ(box.name, "Box");
    ASSERT_EQ(box.numVertices, 4);
    EXPECT_EQ(box.vertices[0].x, 1.0f);  // file (1, 2, 3) stored y-up
    EXPECT_EQ(box.vertices[0].y, 3.0f);
    EXPECT_EQ(box.vertices[0].z, 2.0f);
    ASSERT_TRUE(box.hasTexCoords);
    EXPECT_EQ(box.texCoords[0].u, 0.5f);
    // The reader returns 1 - v: 0.25 becomes 0.75 here, and 0.75 becomes 0.25 on vertex 3. These
    // fractions are exact in binary, so comparing them for equality is fine.
    EXPECT_EQ(box.texCoords[0].v, 0.75f);
    EXPECT_EQ(box.texCoords[3].v, 0.25f);
    ASSERT_EQ(box.numFaces, 3);
    // The corner order is kept although exchanging y and z mirrors the geometry. Seen in the
    // reader's coordinates, a face therefore winds the other way round than in the file's.
    EXPECT_EQ(box.faces[1].vertexA, 0);
    EXPECT_EQ(box.faces[1].vertexB, 2);
    EXPECT_EQ(box.faces[1].vertexC, 3);
    // Group names have become indices into the material list: "Red" is 0 and "Tex" is 1.
    EXPECT_EQ(box.faces[0].material, 0);
    EXPECT_EQ(box.faces[1].material, 1);
    EXPECT_EQ(box.faces[2].material, 1);
    EXPECT_STREQ(m.objects[1].name, "Empty");
    EXPECT_EQ(m.objects[1].numFaces, 0);
    EXPECT_FALSE(m.objects[1].hasTexCoords);

    EXPECT_STREQ(m.materials[0].name, "Red");
    EXPECT_EQ(m.materials[0].r, 0x12);
    EXPECT_EQ(m.materials[0].g, 0x34);
    EXPECT_EQ(m.materials[0].b, 0x56);
    EXPECT_FALSE(m.materials[0].hasTexture);
    EXPECT_TRUE(m.materials[1].hasTexture);
    EXPECT_STREQ(m.materials[1].textureFile, "pic.png");

    const ObjectRecord& node = m.nodes[0];
    EXPECT_STREQ(node.name, "Box");
    ASSERT_EQ(node.numPositionKeys, 2);
    EXPECT_EQ(node.positionKeys[0].y, 3.0f);
    EXPECT_EQ(node.positionKeys[0].z, 2.0f);
    EXPECT_EQ(node.positionKeys[1].frame, 5);  // the frame's low 16 bits
    ASSERT_EQ(node.numRotationKeys, 3);
    // The angles come back accumulated and negated: 0 - 1.57 = -1.57, then -1.57 - 0.5 = -2.07,
    // then -2.07 - 0.25 = -2.32. The file's axis (0, 0, -1) comes back as (0, 1, 0), with y and z
    // exchanged and the sign turned.
    EXPECT_EQ(node.rotationKeys[0].angle, 0.0f - 1.57f);
    EXPECT_EQ(node.rotationKeys[1].angle, -1.57f - 0.5f);
    // Two rounded subtractions lead here, so the literal may differ in the last bits; the earlier
    // keys repeat the exact arithmetic and are compared for equality.
    EXPECT_FLOAT_EQ(node.rotationKeys[2].angle, -2.32f);
    EXPECT_EQ(node.rotationKeys[2].wx, 0.0f);
    EXPECT_EQ(node.rotationKeys[2].wy, 1.0f);  // the file's z
    EXPECT_EQ(node.rotationKeys[2].wz, 0.0f);
    ASSERT_EQ(node.numScaleKeys, 1);
    EXPECT_EQ(node.scaleKeys[0].sy, 2.0f);  // no exchange
    EXPECT_EQ(node.scaleKeys[0].sz, 3.0f);
    EXPECT_STREQ(m.nodes[1].name, "Bare");
    EXPECT_EQ(m.nodes[1].numPositionKeys, 0);
    EXPECT_EQ(m.nodes[1].numRotationKeys, 0);
}

namespace {

// Everything the description holds, in order, as the reader gives it back: vertices
// with y and z exchanged, texture coordinates with v flipped, each grouped face with
// the material its group names, and the nodes with their keys.
void ExpectReadBackAs(const SceneDesc& scene, const Model3DS& m)
{
    // The counts are fatal checks because the loops below index the model's arrays by the sizes of
    // the description.
    ASSERT_EQ(m.numObjects, int32_t(scene.objects.size()));
    ASSERT_EQ(m.numMaterials, int32_t(scene.materials.size()));
    ASSERT_EQ(m.numNodes, int32_t(scene.nodes.size()));
    // A scene without a keyframer reads back with end frame 0, whatever the description says.
    EXPECT_EQ(m.endFrame, scene.hasKeyframer ? scene.endFrame : 0);
    for (size_t i = 0; i < scene.materials.size(); ++i) {
        const MaterialDesc& d = scene.materials[i];
        const Material& r = m.materials[i];
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(d.r, r.r) << d.name;
        EXPECT_EQ(d.g, r.g) << d.name;
        EXPECT_EQ(d.b, r.b) << d.name;
        EXPECT_EQ(!d.textureFile.empty(), r.hasTexture) << d.name;
        EXPECT_EQ(d.textureFile, r.textureFile) << d.name;
    }
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const MeshObject& o = scene.objects[i];
        const ObjectRecord& r = m.objects[i];
        EXPECT_EQ(o.name, r.name);
        ASSERT_EQ(r.numVertices, int32_t(o.vertices.size())) << o.name;
        for (size_t v = 0; v < o.vertices.size(); ++v) {
            // Coordinates are only moved between axes, not calculated, so they must match to the
            // last bit. ASSERT stops at the first wrong vertex rather than reporting thousands.
            ASSERT_EQ(r.vertices[v].x, o.vertices[v].x) << o.name << " vertex " << v;
            ASSERT_EQ(r.vertices[v].y, o.vertices[v].z) << o.name << " vertex " << v;
            ASSERT_EQ(r.vertices[v].z, o.vertices[v].y) << o.name << " vertex " << v;
        }
        ASSERT_EQ(r.hasTexCoords, !o.texCoords.empty()) << o.name;
        ASSERT_EQ(r.numTexCoords, int32_t(o.texCoords.size())) << o.name;
        for (size_t t = 0; t < o.texCoords.size(); ++t) {
            ASSERT_EQ(r.texCoords[t].u, o.texCoords[t].u) << o.name << " coordinate " << t;
            ASSERT_EQ(r.texCoords[t].v, 1.0f - o.texCoords[t].v) << o.name << " coordinate " << t;
        }
        ASSERT_EQ(r.numFaces, int32_t(o.faces.size())) << o.name;
        for (size_t f = 0; f < o.faces.size(); ++f) {
            ASSERT_EQ(r.faces[f].vertexA, o.faces[f].a) << o.name << " face " << f;
            ASSERT_EQ(r.faces[f].vertexB, o.faces[f].b) << o.name << " face " << f;
            ASSERT_EQ(r.faces[f].vertexC, o.faces[f].c) << o.name << " face " << f;
        }
        for (const MaterialGroup& g : o.groups) {
            // Faces in the description carry no material; the groups do. Each grouped face is
            // followed from its index to the material's name. A face that is in no group is not
            // compared here.
            for (uint16_t f : g.faces) EXPECT_EQ(m.materials[size_t(r.faces[f].material)].name, g.material) << o.name;
        }
    }
    for (size_t i = 0; i < scene.nodes.size(); ++i) {
        const NodeDesc& d = scene.nodes[i];
        const ObjectRecord& r = m.nodes[i];
        EXPECT_EQ(d.name, r.name);
        // Only the number of keys is compared; how their values are converted is checked on the
        // small scene above.
        EXPECT_EQ(r.numPositionKeys, int32_t(d.positionKeys.size())) << d.name;
        EXPECT_EQ(r.numRotationKeys, int32_t(d.rotationKeys.size())) << d.name;
        EXPECT_EQ(r.numScaleKeys, int32_t(d.scaleKeys.size())) << d.name;
    }
}

}  // namespace

// The writer's scenes and the benchmark model (written with its textures beside it)
// read back whole.
TEST(RoundTrip, WrittenScenesReadBackAsDescribed)
{
    BenchmarkModelOptions bench;
    bench.faces = 20000;
    bench.objects = 7;
    bench.materials = 6;
    bench.textured = 3;
    bench.seed = 5;
    struct Case {
        const char* what;
        SceneDesc scene;
        bool benchmark;  // written by WriteBenchmarkModel
    };
    // The benchmark scene built here serves as the expected result for a file that
    // WriteBenchmarkModel generates from the same options, so the comparison relies on generation
    // being repeatable.
    const Case cases[] = {
        {"small scene", SmallScene(), false},
        {"demo", BuildDemoScene(), false},
        {"benchmark model", BuildBenchmarkScene(bench), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that files from an earlier one cannot satisfy the texture
        // check.
        TempFolder dir;
        const std::string path = dir.File("scene.3ds");
        std::string error;
        ASSERT_TRUE(c.benchmark ? WriteBenchmarkModel(path, bench, &error) : Write3ds(c.scene, path, &error)) << error;
        Model3DS m;
        ASSERT_TRUE(m.Load(path.c_str()));
        ExpectReadBackAs(c.scene, m);
        for (const MaterialDesc& material : c.scene.materials) {
            if (c.benchmark && !material.textureFile.empty()) {
                EXPECT_TRUE(fs::exists(dir.File(material.textureFile))) << material.textureFile;
            }
        }
    }
}

// An animated demo of a modest size.
TEST(Demo, IsAnimatedWithOneToThreeThousandFaces)
{
    const SceneDesc scene = BuildDemoScene();
    EXPECT_GT(scene.endFrame, 1);
    size_t faces = 0;
    for (const MeshObject& o : scene.objects) faces += o.faces.size();
    EXPECT_GE(faces, 1000u);
    EXPECT_LE(faces, 3000u);
}

namespace {

// Whether the ray from origin along direction crosses the triangle (Moller-Trumbore, in doubles).
bool RayHits(const double origin[3], const double direction[3], const FileVec3& a, const FileVec3& b, const FileVec3& c)
{
    // Solves origin + t * direction = a + u * e1 + v * e2. For the triangle (0,0,0), (1,0,0),
    // (0,1,0) and a ray from (0.25, 0.25, -1) along (0, 0, 1), det is -1, u and v are both 0.25
    // and t is 1: a hit. The sign of det is divided out, so a triangle counts from either side,
    // which counting crossings needs.
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double p[3] = {direction[1] * e2[2] - direction[2] * e2[1], direction[2] * e2[0] - direction[0] * e2[2],
                         direction[0] * e2[1] - direction[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // The ray is parallel to the triangle's plane, or the triangle has no area; dividing by det
    // would give meaningless values.
    if (std::abs(det) < 1e-12) return false;
    const double s[3] = {origin[0] - a.x, origin[1] - a.y, origin[2] - a.z};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    if (u < 0 || u > 1) return false;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (direction[0] * q[0] + direction[1] * q[1] + direction[2] * q[2]) / det;
    if (v < 0 || u + v > 1) return false;
    // This is t. Only crossings ahead of the origin count, not those behind it.
    return (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det > 0;
}

}  // namespace

// A face wound counter-clockwise seen from outside has (B - A) x (C - A) pointing out of
// its solid: a ray from the face that way leaves the solid, crossing its surface an
// even number of times. The backdrop's panel is a single sheet that faces the viewer.
TEST(Demo, FacesAreWoundOutwards)
{
    const SceneDesc scene = BuildDemoScene();
    for (const MeshObject& o : scene.objects) {
        for (size_t f = 0; f < o.faces.size(); ++f) {
            const FileFace& face = o.faces[f];
            const FileVec3& a = o.vertices[face.a];
            const FileVec3& b = o.vertices[face.b];
            const FileVec3& c = o.vertices[face.c];
            const FileVec3 cross = FaceCross(o, f);
            // A panel face is recognised by lying flat at the y of the object's first vertex. The
            // viewer sits on the negative side of the file's y axis (the reader's z), so the
            // normal must have a negative y. The backdrop's other faces go on to the ray test.
            if (o.name == "Backdrop" && a.y == b.y && b.y == c.y && a.y == o.vertices[0].y) {
                EXPECT_LT(cross.y, 0.0f) << "panel face " << f;
                continue;
            }
            // The direction is divided by this length, so a face with no area has to stop the test
            // here.
            const double length =
                std::sqrt(double(cross.x) * cross.x + double(cross.y) * cross.y + double(cross.z) * cross.z);
            ASSERT_GT(length, 0.0) << o.name << " face " << f << " has no area";
            // Slightly skewed so that the ray passes no edge exactly.
            const double direction[3] = {cross.x / length + 1.3e-3, cross.y / length + 2.1e-3,
                                         cross.z / length + 0.7e-3};
            // Starts at the middle of the face, moved a thousandth of a unit along the ray so that
            // it lies just off the surface.
            const double origin[3] = {(a.x + b.x + c.x) / 3.0 + direction[0] * 1e-3,
                                      (a.y + b.y + c.y) / 3.0 + direction[1] * 1e-3,
                                      (a.z + b.z + c.z) / 3.0 + direction[2] * 1e-3};
            int crossings = 0;
            for (size_t g = 0; g < o.faces.size(); ++g) {
                const FileFace& other = o.faces[g];
                // The face itself is skipped because the ray starts next to it. On a closed box, a
                // correct face gives 0 crossings, while one wound inwards sends its ray through
                // the box and out of the far side: 1, which is odd.
                if (g != f && RayHits(origin, direction, o.vertices[other.a], o.vertices[other.b], o.vertices[other.c]))
                    ++crossings;
            }
            EXPECT_EQ(crossings % 2, 0) << o.name << " face " << f;
        }
    }
}

namespace {

// Whether the viewer-space point is inside the picture and within the light's range.
void ExpectSeenAndLit(const Vec3& p, const Matrix4& viewProjection, const std::string& what)
{
    const Vec3 light = {0, 0, -100};
    EXPECT_LT(std::hypot(p.x - light.x, p.y - light.y, p.z - light.z), 400.0f) << what;
    const Vec3 clip = TransformPoint(p, viewProjection);
    // The fourth component of the row vector (x, y, z, 1) times the matrix, worked out here
    // because the division by w is done below.
    const float w = p.x * viewProjection.m[0][3] + p.y * viewProjection.m[1][3] + p.z * viewProjection.m[2][3] +
                    viewProjection.m[3][3];
    // A point behind the eye has a negative w, and dividing by it could mirror the point back into
    // the picture. This must be checked before the divisions.
    ASSERT_GT(w, 1.0f) << what;
    // The picture's edge is at 1, so 0.95 keeps a small margin.
    EXPECT_LE(std::abs(clip.x / w), 0.95f) << what;
    EXPECT_LE(std::abs(clip.y / w), 0.95f) << what;
}

}  // namespace

// Every object, wherever its keys take it, stays on screen and within the light's range.
TEST(Demo, StaysInViewAndInTheLight)
{
    const SceneDesc scene = BuildDemoScene();
    Matrix4 view, projection, viewProjection;
    const Vec3 eye = {0, 1, -250}, at = {0, 0, 0}, up = {0, 1, 0};
    BuildLookAtView(&view, &eye, &at, &up);
    BuildPerspectiveProjection(&projection, 1.0471975512f, 1.0f, 1.0f, 1000.0f);
    MultiplyMatrices(&viewProjection, &view, &projection);
    // The same exchange of y and z as the reader makes: (1, 2, 3) becomes (1, 3, 2).
    auto viewer = [](const FileVec3& v) { return Vec3{v.x, v.z, v.y}; };
    for (const MeshObject& o : scene.objects) {
        const NodeDesc* node = nullptr;
        for (const NodeDesc& n : scene.nodes)
            if (n.name == o.name) node = &n;
        // An object without a node of its own name does not move, so its vertices can be checked
        // directly.
        if (!node) {
            for (const FileVec3& v : o.vertices) ExpectSeenAndLit(viewer(v), viewProjection, o.name);
            continue;
        }
        // Turning about the first position key keeps every vertex within its distance
        // of that key.
        ASSERT_FALSE(node->positionKeys.empty()) << o.name;
        const PositionKeyDesc& p0 = node->positionKeys[0];
        float scale = 1.0f;
        // The largest factor over all keys and axes, and at least 1 because of the starting value.
        for (const ScaleKeyDesc& k : node->scaleKeys) scale = std::max({scale, k.sx, k.sy, k.sz});
        float radius = 0.0f;
        // Both sizes are measured because scaling up can bring a vertex nearer to the key: with
        // v.x = 1, p0.x = 3 and a scale of 2, the distance falls from 2 to 1. For scales in
        // between, the distance cannot exceed the larger of the two ends.
        for (const FileVec3& v : o.vertices) {
            // Scaling acts about the origin, before the turn.
            for (float s : {1.0f, scale})
                radius = std::max(radius, std::hypot(s * v.x - p0.x, s * v.y - p0.y, s * v.z - p0.z));
        }
        for (const PositionKeyDesc& k : node->positionKeys) {
            const Vec3 c = viewer({k.x, k.y, k.z});
            // Points of the bounding sphere in 26 directions.
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        if (!dx && !dy && !dz) continue;
                        // Dividing by the length of the step puts the point on the sphere: a step
                        // of (1, 1, 0) moves radius / 1.414 along each of the two axes.
                        const float r = radius / std::sqrt(float(dx * dx + dy * dy + dz * dz));
                        const Vec3 p = {c.x + float(dx) * r, c.y + float(dy) * r, c.z + float(dz) * r};
                        ExpectSeenAndLit(p, viewProjection, o.name);
                    }
        }
    }
}

TEST(Demo, TexturesDecodeInEveryFormat)
{
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(WriteDemo(dir.File(""), &error)) << error;
    const SceneDesc scene = BuildDemoScene();
    const std::vector<DemoTexture> textures = BuildDemoTextures();
    std::vector<std::string> extensions;
    for (const MaterialDesc& material : scene.materials) {
        if (material.textureFile.empty()) continue;
        // The picture built in memory is the reference for the decoded file; the two are matched
        // by file name.
        const DemoTexture* texture = nullptr;
        for (const DemoTexture& t : textures)
            if (t.file == material.textureFile) texture = &t;
        ASSERT_NE(texture, nullptr) << material.textureFile;
        const std::vector<uint8_t> bytes = ReadFileBytes(dir.File(material.textureFile));
        Image image;
        ASSERT_TRUE(DecodeImageFile(bytes.data(), bytes.size(), &image, &error))
            << material.textureFile << ": " << error;
        // The loops below index the decoded pixels by the reference's size, so both dimensions
        // must agree first.
        ASSERT_EQ(int(image.width), texture->picture.width);
        ASSERT_EQ(int(image.height), texture->picture.height);
        // Lossless formats give the picture back; JPEG and DXT come close.
        const bool lossless =
            texture->kind == ImageKind::Bmp || texture->kind == ImageKind::Png || texture->kind == ImageKind::Tga;
        double errorSum = 0;
        int worst = 0;
        for (int y = 0; y < texture->picture.height; ++y) {
            for (int x = 0; x < texture->picture.width; ++x) {
                const Rgba want = texture->picture.Get(x, y);
                // A pixel packs alpha, red, green and blue from the highest byte down, and rows
                // follow each other without padding.
                const uint32_t got = image.pixels[size_t(y) * image.width + size_t(x)];
                const int d[3] = {std::abs(int((got >> 16) & 255) - want.r), std::abs(int((got >> 8) & 255) - want.g),
                                  std::abs(int(got & 255) - want.b)};
                for (int v : d) {
                    errorSum += v;
                    worst = std::max(worst, v);
                }
            }
        }
        // The average over three channels for each pixel. Lossy formats are judged by this, since
        // a few pixels at sharp edges may be far off while the picture as a whole is close.
        const double mean = errorSum / (3.0 * texture->picture.width * texture->picture.height);
        if (lossless) {
            EXPECT_EQ(worst, 0) << material.textureFile;
        } else {
            EXPECT_LT(mean, 6.0) << material.textureFile;
        }
        if (texture->kind == ImageKind::Dxt5) {
            // Compares the alpha of pixels (0, 0) and (64, 64), which needs a picture larger than
            // 64 each way. Had the alpha been dropped, both would be equal and the check would
            // fail.
            const uint32_t corner = image.pixels[0] >> 24, middle = image.pixels[64 * image.width + 64] >> 24;
            EXPECT_LT(corner, middle) << "alpha kept";
        }
        extensions.push_back(fs::path(material.textureFile).extension().string());
    }
    // The loop above tests just the formats the demo's materials use; this makes sure that all
    // five are among them.
    for (const char* ext : {".bmp", ".jpg", ".png", ".tga", ".dds"})
        EXPECT_NE(std::find(extensions.begin(), extensions.end(), ext), extensions.end()) << ext;
}

TEST(Benchmark, ModelsAreExactAndDeterministic)
{
    struct Case {
        uint32_t faces, objects, materials, textured;
    };
    // Ranges from a single face to several objects' worth. Where objects is 0, the expected number
    // comes from BenchmarkObjectCount rather than from the table.
    const Case cases[] = {{1, 0, 1, 0}, {999, 0, 8, 2}, {60001, 1, 3, 3}, {130000, 0, 20, 5}};
    for (const Case& c : cases) {
        BenchmarkModelOptions options;
        options.faces = c.faces;
        options.objects = c.objects;
        options.materials = c.materials;
        options.textured = c.textured;
        ASSERT_EQ(CheckBenchmarkOptions(options), "");
        const SceneDesc scene = BuildBenchmarkScene(options);
        EXPECT_EQ(CheckScene(scene), "") << c.faces;
        size_t faces = 0;
        for (const MeshObject& o : scene.objects) faces += o.faces.size();
        // The total must be exact even when the faces do not divide evenly among the objects.
        EXPECT_EQ(faces, c.faces);
        EXPECT_EQ(scene.objects.size(), BenchmarkObjectCount(options));
        EXPECT_EQ(scene.nodes.size(), scene.objects.size());
        size_t textured = 0;
        for (const MaterialDesc& m : scene.materials) textured += m.textureFile.empty() ? 0 : 1;
        EXPECT_EQ(scene.materials.size(), c.materials);
        EXPECT_EQ(textured, c.textured);
        // The scene is built a second time from the same options, so any state carried over
        // between builds would show up in the bytes.
        EXPECT_EQ(Serialize3ds(scene), Serialize3ds(BuildBenchmarkScene(options))) << "same seed, same file";
    }
    BenchmarkModelOptions a, b;
    b.seed = 2;
    // Only the seed differs between a and b, so it must really influence the model.
    EXPECT_NE(Serialize3ds(BuildBenchmarkScene(a)), Serialize3ds(BuildBenchmarkScene(b)));
    a.textured = 9;
    EXPECT_NE(CheckBenchmarkOptions(a), "");
}
