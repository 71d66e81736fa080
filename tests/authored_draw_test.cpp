// The authored mode as pixels: hand-made scenes drawn through the program's fixed
// camera and light on an off-screen device, and the smoothing-group normals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "anim/AuthoredView.h"
#include "app/App.h"
#include "model/Model3DS.h"
#include "scene/AuthoredObjects.h"
#include "scene/RenderObject.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/DiagnosticsScope.h"

using namespace authored3ds;
using b3ds::Bytes;

namespace {

constexpr int SIZE = 64;
constexpr uint32_t BACKGROUND = 0x203040;
constexpr uint16_t NONE = 0xFFFF;

// A square of side 2 * half in the file's x-z plane at depth y, facing the fixed camera
// (its normal -y) or away from it.
std::vector<P3> Square(float half, float y)
{
    return {{-half, y, -half}, {half, y, -half}, {half, y, half}, {-half, y, half}};
}
const std::vector<Triangle> TOWARDS = {{0, 1, 2}, {0, 2, 3}};
const std::vector<Triangle> AWAY = {{0, 2, 1}, {0, 3, 2}};

class AuthoredDraw : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateOffscreenDevice(SIZE, SIZE, D3DFMT_X8R8G8B8, &g_device), D3D_OK); }
    void TearDown() override
    {
        g_device->Release();
        g_device = nullptr;
    }

    // Renders the file in the authored mode at frame 0 and returns the picture;
    // batches, when not null, gets the number of batches of all objects.
    std::vector<uint32_t> Render(const Bytes& file, const char* name, size_t* batches = nullptr)
    {
        const std::string path = b3ds::WriteFile(file, name);
        Model3DS model;
        EXPECT_TRUE(model.Create(&g_device, path.c_str()));
        AuthoredView view(model, path.c_str());
        g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | BACKGROUND, 1.0f, 0);
        g_device->BeginScene();
        ApplyCamera();
        ApplyLighting();
        ApplyAuthoredLight(Vec3{0, 0, -100}, 400);
        view.Render(0, FixedViewMatrix(), nullptr);
        for (const AuthoredDrawable& object : view.Objects().Objects())
            if (batches != nullptr) *batches += object.batches.size();
        g_device->EndScene();
        PictureView frame;
        g_device->GetBackBufferView(&frame);
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < frame.height; ++y)
            for (uint32_t x = 0; x < frame.width; ++x) pixels.push_back(PicturePixel(frame, x, y) & 0xFFFFFF);
        view.Release();
        model.Release();
        diagnostics.Clear();
        return pixels;
    }
    static uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) { return pixels[size_t(y) * SIZE + x]; }

    DiagnosticsScope diagnostics;
};

int Channel(uint32_t pixel, int shift) { return int((pixel >> shift) & 0xFF); }

TEST_F(AuthoredDraw, TwoSidedQuadIsDrawnAndLitFromBehind)
{
    auto scene = [](const std::vector<Triangle>& faces, bool twoSided) {
        return SceneFile({MaterialBlock("M", 200, 200, 200, {twoSided ? b3ds::Ck(0xA081) : Bytes{}}),
                          Object("Q", Square(60, 0), faces, "M")},
                         {});
    };
    const uint32_t front = At(Render(scene(TOWARDS, false), "front.3ds"), 32, 32);
    EXPECT_NE(front, BACKGROUND);
    // seen from behind: culled when one-sided, drawn and lit as from the front when two-sided
    EXPECT_EQ(At(Render(scene(AWAY, false), "behind.3ds"), 32, 32), BACKGROUND);
    EXPECT_EQ(At(Render(scene(AWAY, true), "behind-two-sided.3ds"), 32, 32), front);
}

TEST_F(AuthoredDraw, HalfTransparentQuadBlendsOverTheOpaqueOne)
{
    const Bytes green = Object("Glass", Square(40, -10), TOWARDS, "Green");
    const Bytes red = Object("Wall", Square(60, 10), TOWARDS, "Red");
    const Bytes opaqueGreen = MaterialBlock("Green", 0, 220, 0);
    const Bytes glassGreen = MaterialBlock("Green", 0, 220, 0, {Percent(0xA050, 50)});
    const Bytes redMaterial = MaterialBlock("Red", 220, 0, 0);
    const std::vector<uint32_t> wallAlone = Render(SceneFile({redMaterial, red}, {}), "wall.3ds");
    const uint32_t wall = At(wallAlone, 32, 32);
    const uint32_t glass = At(Render(SceneFile({opaqueGreen, green}, {}), "glass.3ds"), 32, 32);
    // the transparent quad first in the file: it is drawn after the opaque one all the same
    const std::vector<uint32_t> both = Render(SceneFile({glassGreen, redMaterial, green, red}, {}), "both.3ds");
    for (int shift : {16, 8, 0}) {
        // alpha round(255 * 0.5) = 128
        const int expected = (Channel(glass, shift) * 128 + Channel(wall, shift) * 127 + 127) / 255;
        EXPECT_NEAR(Channel(At(both, 32, 32), shift), expected, 1) << shift;
    }
    // beside the glass, the wall alone
    EXPECT_NE(At(wallAlone, 43, 32), BACKGROUND);
    EXPECT_EQ(At(both, 43, 32), At(wallAlone, 43, 32));
}

TEST_F(AuthoredDraw, FourInstancesOfOneCubeFillFourPlaces)
{
    const Bytes file = SceneFile(
        {MaterialBlock("M", 200, 200, 200), Object("Cube", CubeVertices(30, {-15, -15, -15}), CubeFaces(), "M")},
        {Frames(0, 10), Node(0, "Cube", NONE, {Position({{0, {-40, 0, -40}}})}),
         Node(1, "Cube", NONE, {Position({{0, {40, 0, -40}}})}), Node(2, "Cube", NONE, {Position({{0, {40, 0, 40}}})}),
         Node(3, "Cube", NONE, {Position({{0, {-40, 0, 40}}})})});
    const std::vector<uint32_t> pixels = Render(file, "four.3ds");
    // file z is up: the cubes stand at the picture's four quadrants, none in the middle
    EXPECT_EQ(At(pixels, 32, 32), BACKGROUND);
    for (auto [x, y] : {std::pair{20, 20}, {44, 20}, {44, 44}, {20, 44}})
        EXPECT_NE(At(pixels, x, y), BACKGROUND) << x << "," << y;
}

// An object whose faces take the materials named for them, one group per material.
Bytes ObjectOfMaterials(const std::string& name, const std::vector<P3>& vertices, const std::vector<Triangle>& faces,
                        const std::vector<std::string>& materials)
{
    Bytes groups;
    for (size_t first = 0; first < materials.size(); ++first) {
        if (std::find(materials.begin(), materials.begin() + long(first), materials[first]) !=
            materials.begin() + long(first))
            continue;
        Bytes indices;
        uint16_t count = 0;
        for (size_t f = 0; f < materials.size(); ++f)
            if (materials[f] == materials[first]) indices = b3ds::Cat({indices, b3ds::U16(uint16_t(f))}), ++count;
        groups = b3ds::Cat({groups, b3ds::Ck(0x4130, {b3ds::Str(materials[first]), b3ds::U16(count), indices})});
    }
    Bytes list = b3ds::U16(uint16_t(faces.size()));
    for (const Triangle& f : faces)
        list = b3ds::Cat({list, b3ds::U16(f.a), b3ds::U16(f.b), b3ds::U16(f.c), b3ds::U16(0)});
    Bytes points = b3ds::U16(uint16_t(vertices.size()));
    for (const P3& p : vertices) points = b3ds::Cat({points, b3ds::F32(p.x), b3ds::F32(p.y), b3ds::F32(p.z)});
    const Bytes mesh = b3ds::Cat({b3ds::Ck(0x4110, {points}), b3ds::Ck(0x4120, {list, groups})});
    return b3ds::Ck(0x4000, {b3ds::Str(name), b3ds::Ck(0x4100, {mesh})});
}

// Materials that draw alike share a batch, those that do not get their own, and an
// object of two materials on one square draws as an object of each in material
// order (the second over the first where they are at one depth).
TEST_F(AuthoredDraw, AnObjectOfTwoMaterialsDrawsAsAnObjectOfEach)
{
    const Bytes red = MaterialBlock("Red", 220, 0, 0);
    const Bytes twoSidedRed = MaterialBlock("Red", 220, 0, 0, {b3ds::Ck(0xA081)});
    const Bytes green = MaterialBlock("Green", 0, 220, 0);
    const Bytes shinyGreen =
        MaterialBlock("Green", 0, 220, 0,
                      {b3ds::Ck(0xA030, {b3ds::Ck(0x0011, {b3ds::U8(255), b3ds::U8(255), b3ds::U8(255)})}),
                       Percent(0xA040, 50), Percent(0xA041, 80)});
    const Bytes glassGreen = MaterialBlock("Green", 0, 220, 0, {Percent(0xA050, 50)});
    const Bytes glowingGreen = MaterialBlock("Green", 0, 220, 0, {Percent(0xA084, 40)});
    struct Case {
        const char* name;
        const Bytes& first;
        const Bytes& second;
        size_t batches;
    } cases[] = {
        {"plain", red, green, 1},           {"specular", red, shinyGreen, 2},     {"transparent", red, glassGreen, 2},
        {"emissive", red, glowingGreen, 2}, {"two-sided", twoSidedRed, green, 3},
    };
    const std::vector<P3> square = Square(50, 0);
    const std::vector<Triangle> faces = {TOWARDS[0], TOWARDS[1], TOWARDS[0], TOWARDS[1]};
    for (const Case& c : cases) {
        size_t batches = 0;
        // the green faces first in the file; the red material first in the material list
        const std::vector<uint32_t> one = Render(
            SceneFile({c.first, c.second, ObjectOfMaterials("RG", square, faces, {"Green", "Green", "Red", "Red"})},
                      {}),
            "one.3ds", &batches);
        const std::vector<uint32_t> two = Render(
            SceneFile({c.first, c.second, Object("R", square, TOWARDS, "Red"), Object("G", square, TOWARDS, "Green")},
                      {}),
            "two.3ds");
        EXPECT_EQ(batches, c.batches) << c.name;
        EXPECT_EQ(one, two) << c.name;
        if (&c.second != &glassGreen) {  // the green faces over the red ones
            EXPECT_GT(Channel(At(one, 32, 32), 8), Channel(At(one, 32, 32), 16)) << c.name;
        }
    }
}

// A sphere of rings and segments around the origin, radius r, in smoothing group groups (0: none).
Bytes Sphere(float r, uint32_t group)
{
    const Mesh sphere = SphereMesh(r, 8, 12);
    return SceneFile({MaterialBlock("M", 200, 200, 200),
                      Object("S", sphere.points, sphere.faces, "M", std::vector<uint32_t>(sphere.faces.size(), group))},
                     {});
}

// The largest step between neighbouring pixels along the middle row, inside the model.
int LargestStep(const std::vector<uint32_t>& pixels)
{
    int largest = 0;
    for (int x = 1; x < SIZE; ++x) {
        const uint32_t a = pixels[32 * SIZE + x - 1], b = pixels[32 * SIZE + x];
        if (a == BACKGROUND || b == BACKGROUND) continue;
        largest = std::max(largest, std::abs(Channel(a, 8) - Channel(b, 8)));
    }
    return largest;
}

TEST_F(AuthoredDraw, SmoothingGroupsShadeASphereSmoothly)
{
    const int faceted = LargestStep(Render(Sphere(80, 0), "faceted.3ds"));
    const int smooth = LargestStep(Render(Sphere(80, 1), "smooth.3ds"));
    EXPECT_GT(faceted, 3 * smooth) << faceted << " " << smooth;
}

TEST(SmoothedNormals, CornersShareTheNormalsOfTheirGroup)
{
    // a cube (viewer axes as the reader stores them) with every face in one group: each
    // corner's normal is its three faces' average; with none, each face stays flat; two
    // groups meeting at an edge keep it sharp
    ObjectRecord cube{};
    std::vector<Vec3> vertices;
    for (const P3& p : CubeVertices(2, {-1, -1, -1})) vertices.push_back(Vec3{p.x, p.z, p.y});
    std::vector<Face> faces;
    for (const Triangle& t : CubeFaces()) faces.push_back(Face{t.a, t.b, t.c, 0});
    cube.vertices = vertices.data();
    cube.numVertices = int32_t(vertices.size());
    cube.faces = faces.data();
    cube.numFaces = int32_t(faces.size());
    const float third = 1 / std::sqrt(3.0f);
    const std::vector<Vec3> smooth = SmoothedNormals(cube, std::vector<uint32_t>(12, 1));
    for (size_t corner = 0; corner < smooth.size(); ++corner) {
        const Vec3& p = vertices[size_t((&faces[corner / 3].vertexA)[corner % 3])];
        EXPECT_NEAR(smooth[corner].x, p.x * third, 1e-5f);
        EXPECT_NEAR(smooth[corner].y, p.y * third, 1e-5f);
        EXPECT_NEAR(smooth[corner].z, p.z * third, 1e-5f);
    }
    const std::vector<Vec3> flat = SmoothedNormals(cube, {});
    for (size_t corner = 0; corner < flat.size(); ++corner) {
        const Face& f = faces[corner / 3];
        const Vec3 n =
            FaceNormal(vertices[size_t(f.vertexA)], vertices[size_t(f.vertexB)], vertices[size_t(f.vertexC)]);
        EXPECT_EQ(flat[corner].x, n.x);
        EXPECT_EQ(flat[corner].y, n.y);
        EXPECT_EQ(flat[corner].z, n.z);
    }
    // the bottom (faces 0, 1) in group 2, the rest in group 1: the bottom stays flat
    std::vector<uint32_t> groups(12, 1);
    groups[0] = groups[1] = 2;
    const std::vector<Vec3> split = SmoothedNormals(cube, groups);
    for (size_t corner = 0; corner < 6; ++corner) EXPECT_EQ(split[corner].y, flat[corner].y);
    EXPECT_NE(split[6].y, flat[6].y);
}

TEST(SmoothedNormals, CornersMeetByPositionWhateverTheirVertex)
{
    // the cube once with shared vertices and once with every face's corners a vertex
    // of their own, its zeros written as -0 there: the same smoothed normals
    std::vector<Vec3> shared;
    for (const P3& p : CubeVertices(2, {0, 0, 0})) shared.push_back(Vec3{p.x, p.z, p.y});
    std::vector<Face> sharedFaces, ownFaces;
    std::vector<Vec3> own;
    for (const Triangle& t : CubeFaces()) {
        sharedFaces.push_back(Face{t.a, t.b, t.c, 0});
        const int32_t first = int32_t(own.size());
        for (int32_t v : {t.a, t.b, t.c}) {
            const Vec3& p = shared[size_t(v)];
            own.push_back(Vec3{p.x == 0 ? -0.0f : p.x, p.y == 0 ? -0.0f : p.y, p.z == 0 ? -0.0f : p.z});
        }
        ownFaces.push_back(Face{first, first + 1, first + 2, 0});
    }
    auto normals = [](std::vector<Vec3>& vertices, std::vector<Face>& faces) {
        ObjectRecord object{};
        object.vertices = vertices.data();
        object.numVertices = int32_t(vertices.size());
        object.faces = faces.data();
        object.numFaces = int32_t(faces.size());
        return SmoothedNormals(object, std::vector<uint32_t>(faces.size(), 1));
    };
    const std::vector<Vec3> a = normals(shared, sharedFaces), b = normals(own, ownFaces);
    ASSERT_EQ(a.size(), b.size());
    for (size_t corner = 0; corner < a.size(); ++corner) {
        EXPECT_EQ(a[corner].x, b[corner].x) << corner;
        EXPECT_EQ(a[corner].y, b[corner].y) << corner;
        EXPECT_EQ(a[corner].z, b[corner].z) << corner;
    }
}

}  // namespace
