// Single-precision results that depend on the order of the operations: values
// chosen so that any other grouping or interpolation form gives other bits.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "model/Model3DS.h"
#include "scene/RenderObject.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/SceneRecords.h"

using namespace b3ds;

namespace {

uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

Bytes RotationKeyBytes(uint32_t frame, float angle, float x, float y, float z)
{
    return Cat({KeyHeader(frame), F32(angle), F32(x), F32(y), F32(z)});
}

// Axis (X, Y, Z) = (1, 1e8, -1e8): (Z + Y) + X is 1, while (Z + X) + Y and
// (X + Y) + Z both round to 0.
TEST(AuditArithmetic, RotationAxisSumTakesZPlusYFirstThenX)
{
    DiagnosticsScope diagnostics;
    Model3DS model;
    const Bytes file = KeyframerFile({Ck(0xB002, {Ck(0xB021, {TrackHeader(2), RotationKeyBytes(0, 1.0f, 0, 0, 1),
                                                              RotationKeyBytes(1, 2.0f, 1.0f, 1e8f, -1e8f)})})});
    ASSERT_TRUE(LoadBytes(model, file));
    ASSERT_EQ(model.numNodes, 1);
    ASSERT_EQ(model.nodes[0].numRotationKeys, 2);
    const RotationKey* keys = model.nodes[0].rotationKeys;
    EXPECT_EQ(Bits(keys[0].angle), 0xBF11EB86u);  // 1 - 1.57f
    EXPECT_EQ(Bits(keys[1].angle), 0x3FB70A3Du);  // 1 * 2 + -0.57000005f = 1.43f
    EXPECT_EQ(keys[1].wx, 1.0f);
    EXPECT_EQ(keys[1].wy, 1e8f * 1e8f);
    EXPECT_EQ(keys[1].wz, 1e8f * 1e8f);
    model.FreeModelArrays();
}

// Interpolation is start + fraction * (end - start): a * (1 - f) + b * f and
// b - (1 - f) * (b - a) give other bits for these keys. Angles are weighted per key
// before they are interpolated.
TEST(AuditArithmetic, PoseInterpolatesStartPlusFractionTimesDifference)
{
    MemoryScene scene;
    scene.AddObject("box", {}, {});
    // Index 1 of four keys: between keys 1 and 2, relative to key 0.
    scene.AddNode("box", {{0, 0.7f, 0, 0}, {1, 1.3f, 0, 0}, {2, -2.9f, 0, 0}, {3, 5.0f, 0, 0}});
    // Index 0 of three keys: between keys 0 and 1; key 0 turns about X, key 1 about Z.
    scene.AddNode("turn", {}, {{0, 0.5f, 1, 0, 0}, {1, 2.0f, 0, 0, 1}, {2, 0.0f, 0, 0, 0}});
    Model3DS& model = scene.model;
    model.renderObjects = new RenderObject[2];
    model.numRenderObjects = 2;
    model.renderObjects[0].Init();
    model.renderObjects[1].Init();
    MemoryScene::SetName(model.renderObjects[0].name, "box");
    MemoryScene::SetName(model.renderObjects[1].name, "turn");

    model.AnimateObject(1, 0.4f, 0);
    EXPECT_EQ(Bits(model.renderObjects[0].world.m[3][0]), 0xBF8A3D70u);  // (1.3 + 0.4 * -4.2) - 0.7

    model.AnimateObject(0, 0.4f, 1);
    // Angle about X: 0.5 * 1 + 0.4 * (2 * 0 - 0.5) = 0.3f; about Z: 0 + 0.4 * (2 * 1 - 0) = 0.8f.
    Matrix4 rx, rz, expected;
    BuildRotationX(&rx, std::bit_cast<float>(0x3E99999Au));
    BuildRotationZ(&rz, 0.4f * 2.0f);
    MultiplyMatrices(&expected, &rx, &rz);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(model.renderObjects[1].world.m[r][c], expected.m[r][c]) << r << "," << c;
        }
    }
    delete[] model.renderObjects;
    model.renderObjects = nullptr;
}

}  // namespace
