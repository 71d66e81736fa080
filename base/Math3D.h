// Vectors, row-vector 4x4 matrices and their builders, in 32-bit floats.
// A point p becomes p * M; translation sits in row 3; A * B applies A first.
#pragma once

struct Vec3 {
    float x;
    float y;
    float z;
};

struct Matrix4 {
    float m[4][4];
};

Matrix4* BuildTranslation(Matrix4* out, float x, float y, float z);
Matrix4* BuildScaling(Matrix4* out, float sx, float sy, float sz);
Matrix4* BuildRotationX(Matrix4* out, float angle);
Matrix4* BuildRotationY(Matrix4* out, float angle);
Matrix4* BuildRotationZ(Matrix4* out, float angle);
// out = a * b; out may be a or b.
Matrix4* MultiplyMatrices(Matrix4* out, const Matrix4* a, const Matrix4* b);
// v / |v|, or (0, 0, 0) when |v|^2 <= 2^-126; out may be v.
Vec3* NormalizeVec3(Vec3* out, const Vec3* v);
// Left-handed look-at: the camera looks along its +z.
Matrix4* BuildLookAtView(Matrix4* out, const Vec3* eye, const Vec3* at, const Vec3* up);
// Left-handed perspective: depth zn maps to 0 and zf to 1 after division by w.
Matrix4* BuildPerspectiveProjection(Matrix4* out, float fovy, float aspect, float zn, float zf);

Vec3 Cross(const Vec3& a, const Vec3& b);
float Dot(const Vec3& a, const Vec3& b);
// p * M for a point (w = 1), dropping w.
Vec3 TransformPoint(const Vec3& p, const Matrix4& m);
