/*
 * Builds solids by appending vertices and triangles to a mesh object that may already hold others.
 * Flat-sided shapes are mostly made of AddQuad calls, which give each quad its own four vertices
 * so that the picture can start afresh on it; the sphere and the torus lay out a grid of shared
 * vertices and index into it. MeshObject::AddFace files each triangle under its material. Corner
 * order carries the winding, and with it the direction FaceCross returns, so corners can't be
 * reordered freely.
 */
#include "tools/lib/Shapes.h"

#include <cmath>
#include <numbers>

namespace tools {

namespace {

FileVec3 Add(FileVec3 a, FileVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
FileVec3 Sub(FileVec3 a, FileVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
FileVec3 Mul(FileVec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

uint16_t AddVertex(MeshObject& object, FileVec3 p, float u, float v)
{
    // Both lists grow together, so a vertex and its texture coordinate share one index. That index
    // has 16 bits, and CheckScene rejects an object with more than 65535 vertices.
    object.vertices.push_back(p);
    object.texCoords.push_back({u, v});
    return uint16_t(object.vertices.size() - 1);
}

constexpr float PI = std::numbers::pi_v<float>;

}  // namespace

void AddQuad(MeshObject& object, const std::array<FileVec3, 4>& corners, const std::string& material)
{
    const uint16_t a = AddVertex(object, corners[0], 0, 0);
    const uint16_t b = AddVertex(object, corners[1], 1, 0);
    const uint16_t c = AddVertex(object, corners[2], 1, 1);
    const uint16_t d = AddVertex(object, corners[3], 0, 1);
    // Both triangles run along the diagonal from a to c in the same sense, so the quad's winding
    // carries over to each.
    object.AddFace(a, b, c, material);
    object.AddFace(a, c, d, material);
}

void AddBox(MeshObject& object, FileVec3 c, FileVec3 h, const std::array<std::string, 6>& materials)
{
    // Corner by signs of x, y, z.
    auto p = [&](int sx, int sy, int sz) {
        // With c at the origin and h = (10, 20, 30), p(1, -1, 1) is (10, -20, 30): the front top
        // right corner.
        return FileVec3{c.x + float(sx) * h.x, c.y + float(sy) * h.y, c.z + float(sz) * h.z};
    };
    // The corners start at the picture's bottom left. Here the edges +x and +z give a cross
    // product along -y, out of the box.
    AddQuad(object, {p(-1, -1, -1), p(1, -1, -1), p(1, -1, 1), p(-1, -1, 1)}, materials[0]);
    AddQuad(object, {p(1, -1, -1), p(1, 1, -1), p(1, 1, 1), p(1, -1, 1)}, materials[1]);
    AddQuad(object, {p(1, 1, -1), p(-1, 1, -1), p(-1, 1, 1), p(1, 1, 1)}, materials[2]);
    AddQuad(object, {p(-1, 1, -1), p(-1, -1, -1), p(-1, -1, 1), p(-1, 1, 1)}, materials[3]);
    AddQuad(object, {p(-1, -1, 1), p(1, -1, 1), p(1, 1, 1), p(-1, 1, 1)}, materials[4]);
    AddQuad(object, {p(-1, 1, -1), p(1, 1, -1), p(1, -1, -1), p(-1, -1, -1)}, materials[5]);
}

void AddSphere(MeshObject& object, FileVec3 c, float radius, int slices, int stacks, const std::string& material)
{
    // Grid indices start here because the object may already hold other shapes.
    const uint16_t first = uint16_t(object.vertices.size());
    // Rows from the north pole (i = 0) down; the seam column is doubled for u = 1.
    for (int i = 0; i <= stacks; ++i) {
        const float theta = PI * float(i) / float(stacks);
        for (int j = 0; j <= slices; ++j) {
            // The quarter turn puts u = 0 at +y, away from the viewer, and so u = 0.5 at the
            // front.
            const float phi = 2.0f * PI * float(j) / float(slices) + PI / 2.0f;  // the seam at the back
            const FileVec3 n = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            AddVertex(object, Add(c, Mul(n, radius)), float(j) / float(slices), 1.0f - float(i) / float(stacks));
        }
    }
    // A row has slices + 1 vertices because of the doubled seam: with 8 slices, at(2, 3) is first
    // + 21.
    auto at = [&](int i, int j) { return uint16_t(first + i * (slices + 1) + j); };
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            // Seen from outside: row i + 1 is lower, column j + 1 lies to the right.
            const uint16_t bl = at(i + 1, j), br = at(i + 1, j + 1), tr = at(i, j + 1), tl = at(i, j);
            // In the last row bl and br both sit on the south pole, and in the first row tl and tr
            // on the north pole; those triangles would have no area and are skipped. With 8 slices
            // and 4 stacks, 48 faces remain of 64.
            if (i + 1 < stacks) object.AddFace(bl, br, tr, material);
            if (i > 0) object.AddFace(bl, tr, tl, material);
        }
    }
}

void AddTorus(MeshObject& object, FileVec3 c, float ringRadius, float tubeRadius, int ringSegments, int tubeSegments,
              const std::vector<std::string>& materials)
{
    const uint16_t first = uint16_t(object.vertices.size());
    // The ring lies in the x-z plane; e3 = x cross z = -y points at the viewer.
    for (int j = 0; j <= ringSegments; ++j) {
        const float phi = 2.0f * PI * float(j) / float(ringSegments);
        const FileVec3 radial = {std::cos(phi), 0, std::sin(phi)};
        // Both loops run one step past a full turn, doubling the seam vertices so that u and v can
        // reach 1 there instead of jumping back to 0.
        for (int i = 0; i <= tubeSegments; ++i) {
            const float psi = 2.0f * PI * float(i) / float(tubeSegments);
            // psi = 0 is the outermost point, at ringRadius + tubeRadius; psi = PI / 2 is the
            // point nearest the viewer.
            const FileVec3 p = Add(Add(c, Mul(radial, ringRadius + tubeRadius * std::cos(psi))),
                                   Mul(FileVec3{0, -1, 0}, tubeRadius * std::sin(psi)));
            AddVertex(object, p, float(j) / float(ringSegments), float(i) / float(tubeSegments));
        }
    }
    auto at = [&](int j, int i) { return uint16_t(first + j * (tubeSegments + 1) + i); };
    for (int j = 0; j < ringSegments; ++j) {
        // Needs at least one material, as the remainder divides by the list's size. With three,
        // segment 4 takes materials[1].
        const std::string& material = materials[size_t(j) % materials.size()];
        for (int i = 0; i < tubeSegments; ++i) {
            // d/dphi x d/dpsi points outwards.
            const uint16_t a = at(j, i), b = at(j + 1, i), cc = at(j + 1, i + 1), d = at(j, i + 1);
            object.AddFace(a, b, cc, material);
            object.AddFace(a, cc, d, material);
        }
    }
}

void AddPyramid(MeshObject& object, FileVec3 c, float halfBase, float height, const std::string& sideMaterial,
                const std::string& baseMaterial)
{
    // c is the middle of the height, not of the base: c.z = 10 and height = 40 put the base at -10
    // and the apex at 30.
    const float bottom = c.z - height / 2.0f;
    auto b = [&](int sx, int sy) { return FileVec3{c.x + float(sx) * halfBase, c.y + float(sy) * halfBase, bottom}; };
    const FileVec3 apex = {c.x, c.y, c.z + height / 2.0f};
    const std::array<std::array<FileVec3, 2>, 4> sides = {{
        {b(-1, -1), b(1, -1)},
        {b(1, -1), b(1, 1)},
        {b(1, 1), b(-1, 1)},
        {b(-1, 1), b(-1, -1)},
    }};
    for (const auto& side : sides) {
        const uint16_t v0 = AddVertex(object, side[0], 0, 0);
        const uint16_t v1 = AddVertex(object, side[1], 1, 0);
        // The apex is added once per side, so the sides share no vertices and each shows its
        // picture with the top centre at the tip.
        const uint16_t v2 = AddVertex(object, apex, 0.5f, 1);
        object.AddFace(v0, v1, v2, sideMaterial);
    }
    // Starts at the back edge so that the winding faces down, like the box's -z side.
    AddQuad(object, {b(-1, 1), b(1, 1), b(1, -1), b(-1, -1)}, baseMaterial);
}

void AddPanel(MeshObject& object, FileVec3 c, float width, float height, int columns, int rows,
              const std::vector<std::string>& materials)
{
    const float cellW = width / float(columns);
    const float cellH = height / float(rows);
    const float left = c.x - width / 2.0f;
    const float bottom = c.z - height / 2.0f;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const float x0 = left + cellW * float(column), x1 = x0 + cellW;
            const float z0 = bottom + cellH * float(row), z1 = z0 + cellH;
            // Cells share no vertices, since the picture starts again in each: 8 columns by 6 rows
            // take 192 vertices and 96 faces. materials must not be empty.
            AddQuad(object, {FileVec3{x0, c.y, z0}, {x1, c.y, z0}, {x1, c.y, z1}, {x0, c.y, z1}},
                    materials[size_t(row + column) % materials.size()]);
        }
    }
}

void AddFrame(MeshObject& object, FileVec3 c, float outer, float inner, float halfDepth, const std::string& material)
{
    // Corners of the two squares counter-clockwise from bottom-left, as seen from the front.
    const float sx[4] = {-1, 1, 1, -1}, sz[4] = {-1, -1, 1, 1};
    // The remainder closes the loop: for k = 3, corner k + 1 is corner 0 again.
    auto o = [&](int k, float y) { return FileVec3{c.x + sx[k % 4] * outer, c.y + y, c.z + sz[k % 4] * outer}; };
    auto i = [&](int k, float y) { return FileVec3{c.x + sx[k % 4] * inner, c.y + y, c.z + sz[k % 4] * inner}; };
    const float d = halfDepth;
    // One pass builds one bar of the frame from four quads, 64 vertices and 32 faces in the end.
    // The inner side runs from front to back and the outer from back to front, so both face away
    // from the solid.
    for (int k = 0; k < 4; ++k) {
        AddQuad(object, {o(k, -d), o(k + 1, -d), i(k + 1, -d), i(k, -d)}, material);  // front
        AddQuad(object, {i(k, d), i(k + 1, d), o(k + 1, d), o(k, d)}, material);      // back
        AddQuad(object, {o(k, d), o(k + 1, d), o(k + 1, -d), o(k, -d)}, material);    // outer side
        AddQuad(object, {i(k, -d), i(k + 1, -d), i(k + 1, d), i(k, d)}, material);    // inner side
    }
}

FileVec3 FaceCross(const MeshObject& object, size_t face)
{
    const FileFace& f = object.faces[face];
    const FileVec3 e1 = Sub(object.vertices[f.b], object.vertices[f.a]);
    const FileVec3 e2 = Sub(object.vertices[f.c], object.vertices[f.a]);
    // The length is twice the triangle's area, and zero when its corners lie on one line.
    return {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
}

}  // namespace tools
