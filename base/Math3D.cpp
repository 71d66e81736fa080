#include "base/Math3D.h"

#include <cmath>

namespace {

Matrix4 Identity()
{
    Matrix4 r{};
    r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1.0f;
    return r;
}

}  // namespace

Matrix4* BuildTranslation(Matrix4* out, float x, float y, float z)
{
    *out = Identity();
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
    return out;
}

Matrix4* BuildScaling(Matrix4* out, float sx, float sy, float sz)
{
    *out = Identity();
    out->m[0][0] = sx;
    out->m[1][1] = sy;
    out->m[2][2] = sz;
    return out;
}

Matrix4* BuildRotationX(Matrix4* out, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    *out = Identity();
    out->m[1][1] = c;
    out->m[1][2] = s;
    out->m[2][1] = -s;
    out->m[2][2] = c;
    return out;
}

Matrix4* BuildRotationY(Matrix4* out, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    *out = Identity();
    out->m[0][0] = c;
    out->m[0][2] = -s;
    out->m[2][0] = s;
    out->m[2][2] = c;
    return out;
}

Matrix4* BuildRotationZ(Matrix4* out, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    *out = Identity();
    out->m[0][0] = c;
    out->m[0][1] = s;
    out->m[1][0] = -s;
    out->m[1][1] = c;
    return out;
}

Matrix4* MultiplyMatrices(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = a->m[i][0] * b->m[0][j];
            sum = sum + a->m[i][1] * b->m[1][j];
            sum = sum + a->m[i][2] * b->m[2][j];
            sum = sum + a->m[i][3] * b->m[3][j];
            r.m[i][j] = sum;
        }
    }
    *out = r;
    return out;
}

Vec3* NormalizeVec3(Vec3* out, const Vec3* v)
{
    const float lengthSquared = v->x * v->x + v->y * v->y + v->z * v->z;
    if (!(lengthSquared > 0x1p-126f)) {  // also catches NaN
        *out = Vec3{0.0f, 0.0f, 0.0f};
        return out;
    }
    const float length = std::sqrt(lengthSquared);
    *out = Vec3{v->x / length, v->y / length, v->z / length};
    return out;
}

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 TransformPoint(const Vec3& p, const Matrix4& m)
{
    return Vec3{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

Matrix4* BuildLookAtView(Matrix4* out, const Vec3* eye, const Vec3* at, const Vec3* up)
{
    Vec3 z{at->x - eye->x, at->y - eye->y, at->z - eye->z};
    NormalizeVec3(&z, &z);
    Vec3 x = Cross(*up, z);
    NormalizeVec3(&x, &x);
    const Vec3 y = Cross(z, x);
    *out = Matrix4{{{x.x, y.x, z.x, 0.0f},
                    {x.y, y.y, z.y, 0.0f},
                    {x.z, y.z, z.z, 0.0f},
                    {-Dot(x, *eye), -Dot(y, *eye), -Dot(z, *eye), 1.0f}}};
    return out;
}

Matrix4* BuildPerspectiveProjection(Matrix4* out, float fovy, float aspect, float zn, float zf)
{
    const float half = fovy / 2.0f;
    const float h = std::cos(half) / std::sin(half);
    const float w = h / aspect;
    const float q = zf / (zf - zn);
    *out = Matrix4{{{w, 0.0f, 0.0f, 0.0f}, {0.0f, h, 0.0f, 0.0f}, {0.0f, 0.0f, q, 1.0f}, {0.0f, 0.0f, -q * zn, 0.0f}}};
    return out;
}
