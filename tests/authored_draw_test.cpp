// The authored mode as pixels: hand-made scenes drawn through the program's fixed
// camera and light on an off-screen device, and the smoothing-group normals.
#include <gtest/gtest.h>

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

    // Renders the file in the authored mode at frame 0 and returns the picture.
    std::vector<uint32_t> Render(const Bytes& file, const char* name)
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
        g_device->EndScene();
        FrameView frame;
        g_device->GetBackBufferView(&frame);
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < frame.height; ++y)
            for (uint32_t x = 0; x < frame.width; ++x) pixels.push_back(FramePixel(frame, x, y) & 0xFFFFFF);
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

// A sphere of rings and segments around the origin, radius r, in smoothing group groups (0: none).
Bytes Sphere(float r, uint32_t group)
{
    const int rings = 8, segments = 12;
    std::vector<P3> points;
    std::vector<Triangle> faces;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const float a = std::numbers::pi_v<float> * float(i) / rings,
                        b = 2 * std::numbers::pi_v<float> * float(j) / segments;
            points.push_back(P3{r * std::sin(a) * std::cos(b), r * std::sin(a) * std::sin(b), r * std::cos(a)});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const uint16_t p = uint16_t(i * segments + j), q = uint16_t(i * segments + (j + 1) % segments);
            const uint16_t pn = uint16_t(p + segments), qn = uint16_t(q + segments);
            faces.push_back({p, pn, qn});
            faces.push_back({p, qn, q});
        }
    return SceneFile({MaterialBlock("M", 200, 200, 200),
                      Object("S", points, faces, "M", std::vector<uint32_t>(faces.size(), group))},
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

}  // namespace
