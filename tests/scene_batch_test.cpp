// Batch building: which batches an object gets, in what order, and what their
// vertices hold; the limits of the records and of the device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "scene/RenderObject.h"
#include "tests/support/BatchInfo.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/SceneRecords.h"

namespace {

// A table entry per file name, as the scene load fills it.
std::vector<TextureEntry> Table(const std::vector<std::string>& names)
{
    std::vector<TextureEntry> table(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // Every byte is cleared before the name goes in, so all fields except the file name hold
        // zero in every test.
        std::memset(&table[i], 0, sizeof(TextureEntry));
        MemoryScene::SetName(table[i].fileName, names[i]);
    }
    return table;
}

// A unit square's worth of distinct vertices, enough for any face below.
std::vector<Vec3> Grid(int n)
{
    std::vector<Vec3> vertices;
    for (int i = 0; i < n; ++i) {
        // The x coordinate equals the vertex index, which lets later tests read from a written
        // position which vertex it came from. The squared y keeps three consecutive vertices off a
        // common line, so these faces have a real normal.
        vertices.push_back({static_cast<float>(i), static_cast<float>(i * i), static_cast<float>(-i)});
    }
    return vertices;
}

// Faces (i, i+1, i+2) with the given material indices.
std::vector<Face> FacesWithMaterials(const std::vector<int>& materials)
{
    std::vector<Face> faces;
    for (size_t i = 0; i < materials.size(); ++i) {
        const int a = static_cast<int>(i);
        // Face i reaches vertex i + 2, so n faces need at least n + 2 vertices to stay in range.
        // Material indices are passed on unchecked, which lets tests name materials that do not
        // exist.
        faces.push_back({a, a + 1, a + 2, materials[i]});
    }
    return faces;
}

// Members are destroyed in reverse order, so the object goes first, while the table and device it
// was built with still exist.
struct Built {
    RecordingDevice device;
    std::vector<TextureEntry> table;
    RenderObject object;
};

// Builds object 0 of scene into a render object on a recording device.
void Build(MemoryScene& scene, Built& built, const std::vector<std::string>& tableNames)
{
    built.table = Table(tableNames);
    // Create takes the address of a device pointer, and this one is local to the function. After
    // the call the object can rely only on the pointer's value, not on its address.
    IDirect3DDevice8* device = &built.device;
    // Init comes before Create here, just as it comes before Plan in the last test.
    built.object.Init();
    built.object.Create(&device, &scene.model.objects[0], scene.model.materials.data(),
                        static_cast<int32_t>(built.table.size()), built.table.data(), scene.model.numMaterials);
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN match an identical NaN; the == operator does
// the opposite in both cases.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The framework constructs a new fixture for each TEST_F, so the diagnostics scope opens before
// the test body and closes after it.
class BatchTest : public ::testing::Test {
protected:
    DiagnosticsScope diagnostics_;
};

// Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, under an alpha of 0xFF. Black
// therefore gives 0xFF000000 and not zero, and a null material gives the fixed grey.
TEST(SceneFreeFunctions, FaceColourIsOpaqueArgb)
{
    struct Case {
        uint8_t r, g, b;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x12, 0x34, 0x56, 0xFF123456u},
        {0, 0, 0, 0xFF000000u},
        {0xFF, 0xFF, 0xFF, 0xFFFFFFFFu},
        {0x80, 0x00, 0x01, 0xFF800001u},
    };
    for (const Case& c : cases) {
        Material material{};
        material.r = c.r;
        material.g = c.g;
        material.b = c.b;
        EXPECT_EQ(FaceColour(&material), c.expected);
    }
    EXPECT_EQ(FaceColour(nullptr), MISSING_MATERIAL_COLOUR);
    EXPECT_EQ(MISSING_MATERIAL_COLOUR, 0xFF808080u);
}

// The cross product is of b - a and c - a. In the first case it is (1,0,0) x (0,1,0) = (0,0,1),
// which is negated to (0,0,-1); swapping b and c flips the sign, as the second case shows.
// Degenerate faces must give a zero vector, not NaN.
TEST(SceneFreeFunctions, FaceNormalIsNegatedNormalisedCross)
{
    struct Case {
        Vec3 a, b, c, expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}, {0, 1, 0}},
        {{5, 5, 5}, {5, 5, 9}, {5, 7, 5}, {1, 0, 0}},
        // Degenerate: two equal positions, or all three on a line.
        {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {0, 0, 0}},
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Vec3 n = FaceNormal(c.a, c.b, c.c);
        // The == comparison accepts -0.0 where 0 is expected, which matters because negating a
        // zero component yields -0.0. The sign of zero is left to the bitwise check at the end.
        EXPECT_EQ(n.x, c.expected.x);
        EXPECT_EQ(n.y, c.expected.y);
        EXPECT_EQ(n.z, c.expected.z);
    }
    // A general face: the same float operations in the same order.
    const Vec3 a{0.1f, 0.7f, -0.3f}, b{1.3f, -0.2f, 0.9f}, c{-0.6f, 0.4f, 2.2f};
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    Vec3 cross{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    // The input and the output are the same vector, so this also relies on NormalizeVec3 working
    // in place.
    NormalizeVec3(&cross, &cross);
    const Vec3 n = FaceNormal(a, b, c);
    EXPECT_TRUE(SameBits(n.x, -cross.x) && SameBits(n.y, -cross.y) && SameBits(n.z, -cross.z));
}

// The count limits the search, not the array: 7 sits at index 2, so it is found with a count of 3
// and missed with a count of 2. Zero and negative counts search nothing.
TEST(SceneFreeFunctions, ListContainsSearchesTheFirstEntries)
{
    const int32_t list[] = {4, 2, 7};
    struct Case {
        int32_t count, value;
        bool expected;
    };
    const Case cases[] = {{3, 4, true}, {3, 7, true}, {2, 7, false}, {3, 5, false}, {0, 4, false}, {-1, 4, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ListContains(list, c.count, c.value), c.expected) << c.count << " " << c.value;
    }
}

TEST(SceneFreeFunctions, CountsSplitFacesByTextureAndLeaveOutBadFaces)
{
    MemoryScene scene;
    scene.AddMaterial("plain", 1, 2, 3);
    scene.AddMaterial("wood", 1, 2, 3, "wood.png");
    // Materials: plain, wood, wood, none (index 5), plain; one face out of range.
    std::vector<Face> faces = FacesWithMaterials({0, 1, 1, 5, 0, 1});
    faces[5].vertexC = 8;
    scene.AddObject("box", Grid(8), faces);
    const ObjectRecord* object = &scene.model.objects[0];
    const Material* materials = scene.model.materials.data();
    // Faces 0, 3 and 4 are untextured, face 3 because its material index 5 is not below the count
    // of 2. Faces 1 and 2 are textured. Face 5 uses vertex 8 of vertices 0 to 7 and enters neither
    // count, so the two add up to 5 of the 6 faces.
    EXPECT_EQ(CountUntexturedFaces(object, materials, 2), 3);
    EXPECT_EQ(CountTexturedFaces(object, materials, 2), 2);
    // Without materials every face is untextured.
    EXPECT_EQ(CountUntexturedFaces(object, nullptr, 0), 5);
    EXPECT_EQ(CountTexturedFaces(object, nullptr, 0), 0);
}

// Batch order and sizes for face material lists; materials 0..7 where the odd
// ones are textured with files named t<i>, entries in the table as listed.
TEST_F(BatchTest, BatchesFollowFirstUseAfterTheColouredBatch)
{
    struct Case {
        const char* what;
        std::vector<int> faceMaterials;
        std::vector<std::string> table;
        // Each entry gives the textured flag, the index into the texture table and the number of
        // vertices, which is three per face.
        std::vector<BatchInfo> expected;
    };
    const std::vector<std::string> table = {"t1", "t3", "t5", "t7"};
    // In the fourth case materials 0, 2 and 0 merge into one coloured batch of 3 faces, 9
    // vertices. Material 5 is the first textured one met and its file is at table index 2, giving
    // {1, 2, 6}; then come 1 at index 0 and 7 at index 3. A file name that the table lacks still
    // gets its batch, marked NO_TEXTURE_ENTRY.
    const Case cases[] = {
        {"no faces", {}, table, {}},
        {"all untextured", {0, 2, 4, 0}, table, {{0, 0, 12}}},
        {"all textured", {3, 3, 1}, table, {{1, 1, 6}, {1, 0, 3}}},
        {"first use 5, 1, 7 after the coloured batch",
         {0, 5, 1, 5, 2, 7, 1, 0},
         table,
         {{0, 0, 9}, {1, 2, 6}, {1, 0, 6}, {1, 3, 3}}},
        {"scattered faces of one material", {3, 0, 0, 0, 0, 3, 0, 0, 0, 3}, table, {{0, 0, 21}, {1, 1, 9}}},
        {"first table entry of a file name", {5, 3}, {"t5", "t3", "t5"}, {{1, 0, 3}, {1, 1, 3}}},
        {"file name missing from the table", {1, 3}, {"t3"}, {{1, NO_TEXTURE_ENTRY, 3}, {1, 0, 3}}},
    };
    for (const Case& c : cases) {
        MemoryScene scene;
        for (int m = 0; m < 8; ++m) {
            scene.AddMaterial("m" + std::to_string(m), 10, 20, 30, m % 2 ? "t" + std::to_string(m) : "");
        }
        // Two vertices more than faces keep the last face in range, so no face is dropped and the
        // vertex counts depend on materials alone.
        scene.AddObject("object", Grid(static_cast<int>(c.faceMaterials.size()) + 2),
                        FacesWithMaterials(c.faceMaterials));
        Built built;
        Build(scene, built, c.table);
        EXPECT_EQ(Batches(built.object), c.expected) << c.what;
        EXPECT_EQ(built.object.fvf, SCENE_FVF);
        built.object.Release();
        EXPECT_TRUE(built.device.AllReleased()) << c.what;
    }
    // Checked once for all cases: neither an object without faces nor a file name missing from the
    // table is reported.
    EXPECT_TRUE(diagnostics_.Empty());
}

// Batches are kept per material, not per texture: both materials resolve to entry 0, yet their
// faces are not merged. The duplicate at entry 1 is never chosen.
TEST_F(BatchTest, TwoMaterialsNamingOneFileShareTheFirstEntry)
{
    MemoryScene scene;
    scene.AddMaterial("a", 1, 1, 1, "same.png");
    scene.AddMaterial("b", 2, 2, 2, "same.png");
    scene.AddObject("object", Grid(4), FacesWithMaterials({1, 0}));
    Built built;
    Build(scene, built, {"same.png", "same.png"});
    EXPECT_EQ(Batches(built.object), (std::vector<BatchInfo>{{1, 0, 3}, {1, 0, 3}}));
    built.object.Release();
}

TEST_F(BatchTest, BuildCallsCreateLockAndUnlockEachBatchWhole)
{
    MemoryScene scene;
    scene.AddMaterial("plain", 1, 2, 3);
    scene.AddMaterial("wood", 1, 2, 3, "wood.png");
    scene.AddObject("object", Grid(7), FacesWithMaterials({1, 0, 0, 1, 0}));
    Built built;
    Build(scene, built, {"wood.png"});
    // Three coloured faces make 9 vertices of 36 bytes, 324 in all, and two textured faces make 6
    // vertices, 216 bytes. The coloured buffer comes first although face 0 is textured, and each
    // buffer is filled and unlocked before the next is created.
    const std::vector<std::string> expected = {
        "CreateVertexBuffer(324, 0, 338, 0) -> vb1", "Lock(vb1, 0, 324, 0)", "Unlock(vb1)",
        "CreateVertexBuffer(216, 0, 338, 0) -> vb2", "Lock(vb2, 0, 216, 0)", "Unlock(vb2)",
    };
    EXPECT_EQ(built.device.calls, expected);
    EXPECT_EQ(built.device.NameOf(built.object.vertexBuffer[0]), "vb1");
    EXPECT_EQ(built.device.NameOf(built.object.vertexBuffer[1]), "vb2");
    built.object.Release();
    EXPECT_TRUE(built.device.AllReleased());
}

TEST_F(BatchTest, VerticesCarryPositionNormalColourAndTexCoords)
{
    MemoryScene scene;
    scene.AddMaterial("plain", 0x12, 0x34, 0x56);
    scene.AddMaterial("wood", 0xAB, 0xCD, 0xEF, "wood.png");
    const std::vector<Vec3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The coordinates are distinct per vertex, and one pair lies outside 0 to 1 to show that
    // values are copied without clamping or wrapping.
    const std::vector<TexCoord> uv = {{0.125f, 0.25f}, {0.5f, 0.75f}, {1.5f, -2.0f}, {0.375f, 0.625f}};
    // Face 0 and 2 share vertices 0 and 2; face 1 is untextured.
    const std::vector<Face> faces = {{0, 1, 2, 1}, {0, 2, 3, 0}, {3, 2, 0, 1}};
    scene.AddObject("object", vertices, faces, uv);
    Built built;
    Build(scene, built, {"wood.png"});
    // This stops the test on a mismatch, because the loop below reads both buffers at fixed vertex
    // positions.
    ASSERT_EQ(Batches(built.object), (std::vector<BatchInfo>{{0, 0, 3}, {1, 0, 6}}));

    struct Expected {
        int batch, vertex, index;
        uint32_t colour;
        Vec3 normal;
        bool withTexCoords;
    };
    const Vec3 n0 = FaceNormal(vertices[0], vertices[1], vertices[2]);
    const Vec3 n1 = FaceNormal(vertices[0], vertices[2], vertices[3]);
    const Vec3 n2 = FaceNormal(vertices[3], vertices[2], vertices[0]);
    // Faces keep their object order within a batch, and each corner gets its own vertex. Vertices
    // 0 and 2 therefore appear twice in batch 1, once with n0 from face 0 and once with n2 from
    // face 2.
    const Expected expected[] = {
        {0, 0, 0, 0xFF123456u, n1, false}, {0, 1, 2, 0xFF123456u, n1, false}, {0, 2, 3, 0xFF123456u, n1, false},
        {1, 0, 0, 0xFFABCDEFu, n0, true},  {1, 1, 1, 0xFFABCDEFu, n0, true},  {1, 2, 2, 0xFFABCDEFu, n0, true},
        {1, 3, 3, 0xFFABCDEFu, n2, true},  {1, 4, 2, 0xFFABCDEFu, n2, true},  {1, 5, 0, 0xFFABCDEFu, n2, true},
    };
    // The other expected normals come from FaceNormal itself; this pins one to a known value,
    // since the face lies in the xy plane.
    EXPECT_EQ(n0.z, -1.0f);
    for (const Expected& e : expected) {
        // The recording device numbers its buffers from 1, so batch 0 is in buffer 1.
        const SceneVertex& v = built.device.VertexBuffer(e.batch + 1)->Vertices()[e.vertex];
        const std::string where = std::to_string(e.batch) + ":" + std::to_string(e.vertex);
        EXPECT_EQ(v.position.x, vertices[e.index].x) << where;
        EXPECT_EQ(v.position.y, vertices[e.index].y) << where;
        EXPECT_EQ(v.position.z, vertices[e.index].z) << where;
        EXPECT_TRUE(SameBits(v.normal.x, e.normal.x) && SameBits(v.normal.y, e.normal.y) &&
                    SameBits(v.normal.z, e.normal.z))
            << where;
        EXPECT_EQ(v.diffuse, e.colour) << where;
        // The coloured batch has zero texture coordinates even though the object supplies some for
        // these vertices.
        EXPECT_EQ(v.u, e.withTexCoords ? uv[e.index].u : 0.0f) << where;
        EXPECT_EQ(v.v, e.withTexCoords ? uv[e.index].v : 0.0f) << where;
    }
    built.object.Release();
}

// Every written normal equals FaceNormal of its face bit for bit, for faces of
// ordinary, tiny, huge, infinite and undefined coordinates and for face counts
// that do not fill whole groups.
TEST_F(BatchTest, WrittenNormalsAreFaceNormalBitForBit)
{
    // The extremes reach the limits of float arithmetic: 1e-40 is already denormal, the square of
    // 1e-20 is denormal too, the square of 1e20 overflows to infinity, and infinity minus infinity
    // gives NaN.
    const float values[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.1f,
                            -2.5f,
                            12345.678f,
                            1e-20f,
                            1e-40f,
                            1e20f,
                            3e38f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    const int numValues = static_cast<int>(sizeof(values) / sizeof(values[0]));
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same number
    // sequence in every run.
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest 8 are dropped
        // before the remainder is taken. The result lies in 0 to n - 1.
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    std::vector<Vec3> vertices;
    for (int i = 0; i < 300; ++i) {
        // Mostly ordinary coordinates, some special ones.
        auto coordinate = [&]() {
            // One coordinate in three, on average, is drawn from the whole list. The others scale
            // one of the first seven values, up to 12345.678, by 0 to 99, so they stay finite.
            return next(3) == 0 ? values[next(numValues)] : values[next(7)] * static_cast<float>(next(100));
        };
        vertices.push_back({coordinate(), coordinate(), coordinate()});
    }
    // The counts 3, 4, 5 and 63, 64, 65 sit just below, on and just above a multiple of 4 and of
    // 64, where group handling and the leftover faces meet.
    for (int numFaces : {1, 3, 4, 5, 63, 64, 65, 130, 1001}) {
        std::vector<Face> faces;
        for (int f = 0; f < numFaces; ++f) {
            const int a = next(300);
            // Some faces repeat a vertex.
            faces.push_back({a, next(4) == 0 ? a : next(300), next(300), 0});
        }
        MemoryScene scene;
        scene.AddMaterial("plain", 1, 2, 3);
        scene.AddObject("object", vertices, faces);
        Built built;
        Build(scene, built, {});
        // All indices are below 300 and the only material is untextured, so no face is dropped and
        // all share one batch. That is why corner j of face f can be looked up at vertex 3 * f +
        // j.
        ASSERT_EQ(built.object.numBatches, 1);
        const SceneVertex* v = built.device.VertexBuffer(1)->Vertices();
        for (int f = 0; f < numFaces; ++f) {
            const Face& face = faces[static_cast<size_t>(f)];
            const Vec3 n = FaceNormal(vertices[face.vertexA], vertices[face.vertexB], vertices[face.vertexC]);
            for (int j = 0; j < 3; ++j) {
                // The whole vector is compared as bytes, so signs of zero and NaN bit patterns
                // must match too. The assertion ends the test at the first difference instead of
                // repeating it for thousands of vertices.
                ASSERT_EQ(std::memcmp(&v[3 * f + j].normal, &n, sizeof(Vec3)), 0)
                    << numFaces << " faces, face " << f << " vertex " << j;
            }
        }
        built.object.Release();
    }
}

TEST_F(BatchTest, VerticesBeyondAShortTexCoordListGetZero)
{
    MemoryScene scene;
    scene.AddMaterial("wood", 1, 2, 3, "wood.png");
    // The object has four vertices but only two texture coordinates. Corners 0 and 1 find theirs,
    // while vertex 3 lies past the end of the list and must get (0, 0).
    scene.AddObject("object", Grid(4), {{0, 1, 3, 0}}, {{0.5f, 0.25f}, {0.75f, 1.0f}});
    Built built;
    Build(scene, built, {"wood.png"});
    const SceneVertex* v = built.device.VertexBuffer(1)->Vertices();
    const float expected[3][2] = {{0.5f, 0.25f}, {0.75f, 1.0f}, {0.0f, 0.0f}};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(v[j].u, expected[j][0]);
        EXPECT_EQ(v[j].v, expected[j][1]);
    }
    built.object.Release();
}

TEST_F(BatchTest, FacesWithoutAMaterialAreDrawnGreyAndUntextured)
{
    struct Case {
        const char* what;
        int numMaterials;  // first materials of {textured "wood", plain}
        std::vector<int> faceMaterials;
        std::vector<BatchInfo> expected;
        std::vector<uint32_t> colours;  // of the coloured batch's faces
    };
    // In the second case faces 1 and 3 have indices 2 and -1, both outside a list of two, so they
    // join plain face 0 in the coloured batch: 3 faces, 9 vertices. Face 2 is wood and has its own
    // batch, so the colour list skips it.
    const Case cases[] = {
        {"model without materials", 0, {0, 0}, {{0, 0, 6}}, {MISSING_MATERIAL_COLOUR, MISSING_MATERIAL_COLOUR}},
        {"index past the list",
         2,
         {1, 2, 0, -1},
         {{0, 0, 9}, {1, 0, 3}},
         {0xFF010203u, MISSING_MATERIAL_COLOUR, MISSING_MATERIAL_COLOUR}},
    };
    for (const Case& c : cases) {
        MemoryScene scene;
        // With no materials added, even index 0 has nothing behind it, which is what the first
        // case relies on.
        if (c.numMaterials > 0) {
            scene.AddMaterial("wood", 9, 9, 9, "wood.png");
            scene.AddMaterial("plain", 1, 2, 3);
        }
        scene.AddObject("object", Grid(8), FacesWithMaterials(c.faceMaterials));
        Built built;
        Build(scene, built, {"wood.png"});
        EXPECT_EQ(Batches(built.object), c.expected) << c.what;
        const SceneVertex* v = built.device.VertexBuffer(1)->Vertices();
        for (size_t f = 0; f < c.colours.size(); ++f) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_EQ(v[3 * f + j].diffuse, c.colours[f]) << c.what << " face " << f;
            }
        }
        built.object.Release();
    }
}

TEST_F(BatchTest, FacesWithAVertexIndexOutOfRangeAreLeftOut)
{
    MemoryScene scene;
    scene.AddMaterial("plain", 1, 2, 3);
    scene.AddMaterial("wood", 1, 2, 3, "wood.png");
    // Faces 0 and 5 survive as coloured and face 2 as textured, giving 6 and 3 vertices. One bad
    // index drops the whole face, whatever its material.
    const std::vector<Face> faces = {
        {0, 1, 2, 0},     {0, 1, 4, 0},   // index 4 of 4 vertices
        {3, 2, 1, 1},     {-1, 1, 2, 1},  // negative index
        {0, 65535, 1, 1}, {2, 3, 0, 0},   // largest 16-bit index
    };
    scene.AddObject("crate", Grid(4), faces);
    Built built;
    Build(scene, built, {"wood.png"});
    EXPECT_EQ(Batches(built.object), (std::vector<BatchInfo>{{0, 0, 6}, {1, 0, 3}}));
    const SceneVertex* coloured = built.device.VertexBuffer(1)->Vertices();
    // Vertex 2 is the last corner of face 0 and vertex 3 the first corner of face 5; both use grid
    // vertex 2, whose x is 2. Kept faces thus follow each other without a gap for those left out.
    EXPECT_EQ(coloured[2].position.x, 2.0f);  // face 0
    EXPECT_EQ(coloured[3].position.x, 2.0f);  // face 5
    EXPECT_EQ(built.device.VertexBuffer(1)->NumVertices(), 6u);
    // The dropped faces are counted over all batches and reported in a single line for the object.
    EXPECT_EQ(diagnostics_.Lines(),
              (std::vector<std::string>{"object 'crate': 3 faces with a vertex index not below its 4 vertices are "
                                        "not drawn"}));
    built.object.Release();
}

// With zero vertices even index 0 is out of range, so the face is dropped, reported once, and the
// device is never called. No buffer exists, so there is nothing to release.
TEST_F(BatchTest, ObjectWithoutVerticesDrawsNoFace)
{
    MemoryScene scene;
    scene.AddObject("empty", {}, {{0, 0, 0, 0}});
    Built built;
    Build(scene, built, {});
    EXPECT_EQ(built.object.numBatches, 0);
    EXPECT_TRUE(built.device.calls.empty());
    EXPECT_EQ(diagnostics_.Lines().size(), 1u);
}

TEST_F(BatchTest, BatchesBeyondTheCapacityAreNotBuilt)
{
    // An untextured face and then one face for each of 120 textured materials,
    // whose files are t0 .. t119; the table has t0 .. t99.
    MemoryScene scene;
    std::vector<std::string> table;
    // Index 120 is the plain material, which is added only after the 120 textured ones. Face 0 is
    // therefore coloured, and face i uses material i - 1 for i from 1 to 120.
    std::vector<int> faceMaterials = {120};
    for (int m = 0; m < 120; ++m) {
        scene.AddMaterial("m" + std::to_string(m), 1, 2, 3, "t" + std::to_string(m));
        faceMaterials.push_back(m);
        if (m < MAX_TEXTURES) {
            table.push_back("t" + std::to_string(m));
        }
    }
    // A second face for a material that already has no batch raises the count of dropped faces but
    // not that of dropped materials.
    faceMaterials.push_back(119);
    scene.AddMaterial("plain", 4, 5, 6);
    scene.AddObject("many", Grid(130), FacesWithMaterials(faceMaterials));
    Built built;
    Build(scene, built, table);
    ASSERT_EQ(built.object.numBatches, MAX_BATCHES);
    EXPECT_EQ(Batches(built.object)[0], (BatchInfo{0, 0, 3}));
    for (int i = 1; i < MAX_BATCHES; ++i) {
        // Batch i holds material i - 1 and its own texture entry.
        EXPECT_EQ(Batches(built.object)[i], (BatchInfo{1, i - 1, 3})) << i;
        // Face i starts at grid vertex i, so an x of i proves that batch i holds the right face
        // and not just the right size.
        EXPECT_EQ(built.device.VertexBuffer(i + 1)->Vertices()[0].position.x, static_cast<float>(i)) << i;
    }
    // The coloured batch and materials 0 to 98 fill the 100 batches. Materials 99 to 119 are left,
    // 21 in all, with one face each plus the extra face of 119, which makes 22.
    EXPECT_EQ(diagnostics_.Lines(),
              (std::vector<std::string>{"object 'many': 22 faces of 21 textured materials beyond 100 batches are "
                                        "not drawn"}));
    built.object.Release();
    EXPECT_TRUE(built.device.AllReleased());
}

TEST_F(BatchTest, ABatchWhoseBufferFailsIsLeftOutAndTheRestBuilt)
{
    struct Case {
        const char* what;
        // The number of the call that fails, counted from 1; 0 lets every call succeed.
        int failCreateAt, failLockAt;
        std::vector<BatchInfo> expected;
        std::vector<std::string> buffers;  // of the batches, in order
        const char* diagnostic;
    };
    // Coloured batch of 2 faces, then wood (1 face) and stone (2 faces).
    const Case cases[] = {
        {"coloured batch not created",
         1,
         0,
         {{1, 0, 3}, {1, 1, 6}},
         {"vb1", "vb2"},
         "object 'object': no vertex buffer for a batch of 2 faces; its faces are not drawn"},
        {"wood batch not locked",
         0,
         2,
         {{0, 0, 6}, {1, 1, 6}},
         {"vb1", "vb3"},
         "object 'object': the vertex buffer for a batch of 1 faces cannot be locked; its faces are not drawn"},
        {"last batch not created",
         3,
         0,
         {{0, 0, 6}, {1, 0, 3}},
         {"vb1", "vb2"},
         "object 'object': no vertex buffer for a batch of 2 faces; its faces are not drawn"},
    };
    for (const Case& c : cases) {
        // The fixture's scope spans the whole test, so lines from the previous case are removed
        // before this one is built.
        diagnostics_.Clear();
        MemoryScene scene;
        scene.AddMaterial("plain", 1, 2, 3);
        scene.AddMaterial("wood", 1, 2, 3, "wood.png");
        scene.AddMaterial("stone", 1, 2, 3, "stone.png");
        scene.AddObject("object", Grid(8), FacesWithMaterials({0, 1, 2, 0, 2}));
        Built built;
        built.device.failCreateVertexBufferAt = c.failCreateAt;
        built.device.failLockAt = c.failLockAt;
        Build(scene, built, {"wood.png", "stone.png"});
        EXPECT_EQ(Batches(built.object), c.expected) << c.what;
        // The comparison above does not stop the test, so the loop is also bounded by the batches
        // that were really built.
        for (size_t i = 0; i < c.buffers.size() && i < static_cast<size_t>(built.object.numBatches); ++i) {
            EXPECT_EQ(built.device.NameOf(built.object.vertexBuffer[i]), c.buffers[i]) << c.what;
        }
        EXPECT_EQ(diagnostics_.Lines(), std::vector<std::string>{c.diagnostic}) << c.what;
        built.object.Release();
        // This covers the buffer that was created but could not be locked: it belongs to no batch,
        // yet it must have been released as well.
        EXPECT_TRUE(built.device.AllReleased()) << c.what;
    }
}

}  // namespace

namespace {

// Create, PlanBatches and Plan (which builds nothing) agree on the batches and lines.
TEST_F(BatchTest, PlanIsWhatIsBuiltWithTheSameDiagnostics)
{
    struct Case {
        const char* what;
        std::vector<int> faceMaterials;  // -1 and 999: no material behind the index
        std::vector<std::string> table;
        int outOfRange;  // faces with a vertex index past the vertices, added at the end
    };
    // Materials: 0 plain, 1 wood, 2 stone, 3 wood again (same file), then 120 textured.
    std::vector<int> many;
    // Materials 4 to 123 are the 120 textured ones. The coloured face is added last but still
    // takes the first batch, leaving 99 batches for textured materials and 21 of those without
    // one.
    for (int m = 0; m < 120; ++m) many.push_back(4 + m);
    many.push_back(0);
    std::vector<std::string> manyNames = {"wood.png", "stone.png"};
    for (int m = 0; m < 120; ++m) manyNames.push_back("t" + std::to_string(m) + ".png");
    const Case cases[] = {
        {"no faces", {}, {"wood.png"}, 0},
        {"coloured only", {0, 0, -1, 999}, {}, 0},
        {"textured only, first use order", {2, 1, 2, 3}, {"wood.png", "stone.png"}, 0},
        {"mixed with a name no entry holds", {1, 0, 2, 0, 1}, {"stone.png"}, 0},
        {"faces out of range", {0, 1}, {"wood.png"}, 3},
        {"beyond the batch limit", many, manyNames, 0},
    };
    for (const Case& c : cases) {
        MemoryScene scene;
        scene.AddMaterial("plain", 1, 2, 3);
        scene.AddMaterial("wood", 4, 5, 6, "wood.png");
        scene.AddMaterial("stone", 7, 8, 9, "stone.png");
        scene.AddMaterial("wood2", 1, 1, 1, "wood.png");
        for (int m = 0; m < 120; ++m) scene.AddMaterial("t", 2, 2, 2, "t" + std::to_string(m) + ".png");
        std::vector<Face> faces = FacesWithMaterials(c.faceMaterials);
        // The largest grid here has 123 vertices, so index 1000 is out of range in every case.
        for (int i = 0; i < c.outOfRange; ++i) faces.push_back({0, 1, 1000, 0});
        scene.AddObject("object", Grid(static_cast<int>(c.faceMaterials.size()) + 2), faces);

        // Clearing before each of the three calls makes each list of lines belong to one call, so
        // the lists can be compared directly.
        GlobalDiagnostics().Clear();
        Built built;
        Build(scene, built, c.table);
        const std::vector<std::string> builtLines = GlobalDiagnostics().Lines();

        GlobalDiagnostics().Clear();
        std::vector<TextureEntry> table = Table(c.table);
        // PlanBatches gets no device, only the records, the table and the object's name for its
        // messages. It can match what Create built because no device failure is set up in this
        // test.
        const BatchPlan plan =
            PlanBatches(&scene.model.objects[0], scene.model.materials.data(), scene.model.numMaterials, table.data(),
                        static_cast<int32_t>(table.size()), scene.model.objects[0].name);
        std::vector<BatchInfo> planned;
        for (int b = 0; b < plan.numBatches; ++b) {
            // The plan counts faces while the built batches are compared by vertices, hence the
            // factor of 3.
            planned.push_back({plan.batches[b].textured, plan.batches[b].textureIndex, plan.batches[b].faceCount * 3});
        }
        EXPECT_EQ(planned, Batches(built.object)) << c.what;
        EXPECT_EQ(GlobalDiagnostics().Lines(), builtLines) << c.what;
        built.object.Release();

        // Plan: the object's header and the same lines, no batch and no device call.
        GlobalDiagnostics().Clear();
        RecordingDevice recording;
        IDirect3DDevice8* device = &recording;
        // A separate object and device show what Plan does alone: it sets the device, name and
        // texture count, reports the same lines and leaves the batch count at 0. No buffer is
        // made, so no Release follows.
        RenderObject bare;
        bare.Init();
        bare.Plan(&device, &scene.model.objects[0], scene.model.materials.data(), static_cast<int32_t>(table.size()),
                  table.data(), scene.model.numMaterials);
        EXPECT_EQ(bare.numBatches, 0) << c.what;
        EXPECT_EQ(bare.device, device) << c.what;
        EXPECT_STREQ(bare.name, "object") << c.what;
        EXPECT_EQ(bare.numTextures, static_cast<int32_t>(table.size())) << c.what;
        EXPECT_TRUE(recording.calls.empty()) << c.what;
        EXPECT_EQ(GlobalDiagnostics().Lines(), builtLines) << c.what;
    }
}

}  // namespace
