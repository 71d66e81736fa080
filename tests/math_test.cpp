/*
 * Checks edge cases of the vector and matrix functions: a zero vector that has no direction, the
 * sense of a positive turn about z, and a product written over one of its own operands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/Math3D.h"

TEST(Math, NormalizeZeroGivesZero)
{
    const Vec3 zero{0, 0, 0};
    // Starts at ones so that an output left unwritten fails.
    Vec3 out{1, 1, 1};
    NormalizeVec3(&out, &zero);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
}

TEST(Math, RotationZQuarterTurn)
{
    Matrix4 r;
    BuildRotationZ(&r, std::numbers::pi_v<float> / 2);
    const Vec3 p = TransformPoint(Vec3{1, 0, 0}, r);
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
}

TEST(Math, MultiplyInPlaceMatchesSeparate)
{
    Matrix4 a, b, separate;
    BuildRotationX(&a, 0.3f);
    BuildTranslation(&b, 1, 2, 3);
    MultiplyMatrices(&separate, &a, &b);
    Matrix4 intoA = a;
    MultiplyMatrices(&intoA, &intoA, &b);
    Matrix4 intoB = b;
    MultiplyMatrices(&intoB, &a, &intoB);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(intoA.m[i][j], separate.m[i][j]);
            EXPECT_EQ(intoB.m[i][j], separate.m[i][j]);
        }
    }
}
