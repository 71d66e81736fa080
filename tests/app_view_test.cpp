// The fixed camera and light as they reach the device.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "app/App.h"
#include "tests/support/RecordingDevice.h"

namespace {

class CapturingDevice : public RecordingDevice {
public:
    D3DMATERIAL8 material{};
    D3DLIGHT8 light{};
    HRESULT SetMaterial(const D3DMATERIAL8* m) override
    {
        material = *m;
        return RecordingDevice::SetMaterial(m);
    }
    HRESULT SetLight(DWORD index, const D3DLIGHT8* l) override
    {
        light = *l;
        return RecordingDevice::SetLight(index, l);
    }
};

class AppView : public ::testing::Test {
protected:
    CapturingDevice device;
    void SetUp() override { g_device = &device; }
    void TearDown() override { g_device = nullptr; }
};

void ExpectRows(const Matrix4& m, const double (&rows)[4][4])
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(m.m[r][c], rows[r][c], 1e-5 * std::max(1.0, std::abs(rows[r][c])))
                << "row " << r << " column " << c;
        }
    }
}

TEST_F(AppView, CameraMatricesRowByRow)
{
    ApplyCamera();
    ASSERT_EQ(device.calls, (std::vector<std::string>{"SetTransform(2)", "SetTransform(3)"}));
    ASSERT_EQ(device.transforms.size(), 2u);
    EXPECT_EQ(device.transforms[0].first, D3DTS_VIEW);
    EXPECT_EQ(device.transforms[1].first, D3DTS_PROJECTION);

    const double L = std::sqrt(250.0 * 250.0 + 1.0);
    const double view[4][4] = {{1, 0, 0, 0}, {0, 250 / L, -1 / L, 0}, {0, 1 / L, 250 / L, 0}, {0, 0, L, 1}};
    ExpectRows(device.transforms[0].second, view);
    const double s3 = std::sqrt(3.0);
    const double projection[4][4] = {{s3, 0, 0, 0}, {0, s3, 0, 0}, {0, 0, 1000.0 / 999, 1}, {0, 0, -1000.0 / 999, 0}};
    ExpectRows(device.transforms[1].second, projection);
}

// p * M for a row vector (x, y, z, w), one float operation at a time.
std::array<float, 4> Transform(const std::array<float, 4>& p, const Matrix4& m)
{
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
        float sum = p[0] * m.m[0][c];
        sum = sum + p[1] * m.m[1][c];
        sum = sum + p[2] * m.m[2][c];
        sum = sum + p[3] * m.m[3][c];
        out[c] = sum;
    }
    return out;
}

TEST_F(AppView, OriginAtTheCentreAndTheNearPlaneCase)
{
    ApplyCamera();
    const Matrix4& view = device.transforms[0].second;
    const Matrix4& projection = device.transforms[1].second;
    const auto clip = [&](float x, float y, float z) { return Transform(Transform({x, y, z, 1}, view), projection); };

    const auto origin = clip(0, 0, 0);
    EXPECT_EQ(origin[0], 0.0f);
    EXPECT_NEAR(origin[1], 0.0f, 1e-5f);
    EXPECT_NEAR(origin[3], std::sqrt(62501.0f), 1e-4f);  // depth L in front of the eye
    EXPECT_GT(origin[2], 0.0f);
    EXPECT_LT(origin[2], origin[3]);

    // One unit from the eye along +z: depth 250/L, just under the near plane: z < 0, clipped.
    const auto nearPoint = clip(0, 1, -249);
    EXPECT_LT(nearPoint[3], 1.0f);
    EXPECT_LT(nearPoint[2], 0.0f);
    // A unit further on it is inside.
    const auto inside = clip(0, 1, -248);
    EXPECT_GT(inside[2], 0.0f);
}

TEST_F(AppView, MaterialLightAndAmbient)
{
    ApplyLighting();
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetMaterial()", "SetLight(0)", "LightEnable(0, 1)",
                                                      "SetRenderState(137, 1)", "SetRenderState(139, 4278848010)"}));
    const D3DMATERIAL8& m = device.material;
    const float material[4][4] = {{m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a},
                                  {m.Ambient.r, m.Ambient.g, m.Ambient.b, m.Ambient.a},
                                  {m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a},
                                  {m.Emissive.r, m.Emissive.g, m.Emissive.b, m.Emissive.a}};
    const float expectedMaterial[4][4] = {{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(material[i][j], expectedMaterial[i][j]) << i << "," << j;
    }
    EXPECT_EQ(m.Power, 1000.0f);

    const D3DLIGHT8& l = device.light;
    EXPECT_EQ(l.Type, D3DLIGHT_POINT);
    const float values[] = {l.Diffuse.r,    l.Diffuse.g,    l.Diffuse.b,    l.Diffuse.a,  l.Specular.r,
                            l.Specular.g,   l.Specular.b,   l.Specular.a,   l.Ambient.r,  l.Ambient.g,
                            l.Ambient.b,    l.Ambient.a,    l.Position.x,   l.Position.y, l.Position.z,
                            l.Direction.x,  l.Direction.y,  l.Direction.z,  l.Range,      l.Falloff,
                            l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Theta,      l.Phi};
    const float expected[] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -100, 0, 0, 0, 400, 0, 1, 0, 0, 0, 0};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(values[i], expected[i]) << "field " << i;
}

}  // namespace
