#include "export/GltfMesh.h"

#include <algorithm>
#include <cstring>

#include "anim/AuthoredPose.h"
#include "base/Diagnostics.h"
#include "scene/AuthoredObjects.h"
#include "scene/RenderObject.h"

PreparedMesh PrepareMesh(const Model3DS& model, const AuthoredPose& pose, const ExportTextures& textures, int32_t i,
                         bool baked, MeshScratch& scratch, uint8_t* block)
{
    PreparedMesh out;
    const ObjectRecord& object = model.objects[size_t(i)];
    const int32_t numFaces = object.faces != nullptr ? std::max(object.numFaces, 0) : 0;
    const int32_t numMaterials = std::max(model.numMaterials, 0);
    static const std::vector<uint32_t> noGroups;
    const std::vector<uint32_t>& groups =
        size_t(i) < model.authored.objects.size() ? model.authored.objects[size_t(i)].smoothing : noGroups;

    // faces by material (out of range: the last, no material), in face order
    std::vector<size_t> first(size_t(numMaterials) + 2, 0);
    scratch.slot.resize(size_t(numFaces));
    int64_t dropped = 0;
    for (int32_t f = 0; f < numFaces; ++f) {
        const Face& face = object.faces[f];
        int32_t& slot = scratch.slot[size_t(f)];
        slot = -1;
        if (!FaceInRange(&object, face)) continue;
        bool finite = true;
        for (int32_t v : {face.vertexA, face.vertexB, face.vertexC}) {
            const Vec3& p = object.vertices[v];
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        }
        if (!finite) {
            ++dropped;
            continue;
        }
        slot = face.material >= 0 && face.material < numMaterials ? face.material : numMaterials;
        ++first[size_t(slot) + 1];
    }
    for (size_t s = 1; s < first.size(); ++s) first[s] += first[s - 1];
    scratch.faces.resize(first.back());
    {
        std::vector<size_t> at(first.begin(), first.end() - 1);
        for (int32_t f = 0; f < numFaces; ++f)
            if (scratch.slot[size_t(f)] >= 0) scratch.faces[at[size_t(scratch.slot[size_t(f)])]++] = f;
    }
    out.name = std::string(object.name, strnlen(object.name, sizeof object.name));
    out.dropped = dropped;

    // the inverse mesh matrix, in file axes (identity when not baked or unusable)
    Affine bake;
    if (baked && size_t(i) < pose.MeshInverses().size()) bake = pose.MeshInverses()[size_t(i)];
    const auto& m = bake.linear;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // normals go through the inverse transpose: the cofactors (over the determinant,
    // which normalising drops but for its sign)
    double normalMatrix[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            normalMatrix[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) * (det < 0 ? -1 : 1);
        }
    const bool turn = det < 0;

    const std::vector<Vec3> normals = SmoothedNormals(object, groups);
    const size_t numVertices = size_t(std::max(object.numVertices, 0));
    if (scratch.stamp.size() < numVertices) {
        scratch.stamp.resize(numVertices, 0);
        scratch.head.resize(numVertices);
    }
    constexpr uint32_t NONE = UINT32_MAX;
    std::vector<uint32_t>&next = scratch.next, &source = scratch.source, &indices = scratch.indices;
    std::vector<Vec3>& made = scratch.made;
    next.clear(), source.clear(), indices.clear(), made.clear();
    std::vector<size_t> madeFrom, indicesFrom;  // per part, where its made vertices and indices start

    // First the vertices: one per stored vertex and normal. The vertices made of
    // stored vertex v are chained from head[v] (valid while stamp[v] is this part's).
    for (size_t s = 0; s + 1 < first.size(); ++s) {
        if (first[s] == first[s + 1]) continue;
        if (++scratch.stampCount == 0) {
            std::fill(scratch.stamp.begin(), scratch.stamp.end(), 0);
            scratch.stampCount = 1;
        }
        const uint32_t partStamp = scratch.stampCount;
        PreparedMesh::Part& part = out.parts.emplace_back();
        part.material = int32_t(s);
        part.uvs = s < size_t(numMaterials) && textures.materials[s].image >= 0 && object.texCoords != nullptr;
        const size_t base = made.size();
        madeFrom.push_back(base);
        indicesFrom.push_back(indices.size());
        for (size_t k = first[s]; k < first[s + 1]; ++k) {
            const int32_t f = scratch.faces[k];
            const Face& face = object.faces[f];
            const int32_t index[3] = {face.vertexA, face.vertexB, face.vertexC};
            static constexpr int FRONT[3] = {0, 1, 2}, TURNED[3] = {0, 2, 1};
            for (int j = 0; j < 3; ++j) {
                const int corner = turn ? TURNED[j] : FRONT[j];
                const size_t v = size_t(index[corner]);
                const Vec3 n = normals[size_t(f) * 3 + size_t(corner)];
                if (scratch.stamp[v] != partStamp) {
                    scratch.stamp[v] = partStamp;
                    scratch.head[v] = NONE;
                }
                uint32_t e = scratch.head[v];
                while (e != NONE && std::memcmp(&made[e], &n, sizeof n) != 0) e = next[e];
                if (e == NONE) {
                    e = uint32_t(made.size());
                    made.push_back(n);
                    next.push_back(scratch.head[v]);
                    source.push_back(uint32_t(v));
                    scratch.head[v] = e;
                }
                indices.push_back(e - uint32_t(base));
            }
        }
        part.vertices = made.size() - base;
        part.indices = indices.size() - indicesFrom.back();
        part.wide = part.vertices >= 65535;  // 65535 would be the restart index of 16-bit indices
    }

    // Then the block, in one piece: each part's arrays one after another.
    size_t size = 0;
    for (PreparedMesh::Part& part : out.parts) {
        size = (size + 3) & ~size_t(3);
        part.positionsAt = size;
        part.normalsAt = size += part.vertices * 12;
        part.uvsAt = size += part.vertices * 12;
        if (part.uvs) size += part.vertices * 8;
        part.indicesAt = size;
        size += part.indices * (part.wide ? 4 : 2);
    }
    out.blockSize = size;
    // every byte of a part's arrays is written below (the zeros between parts are the writer's)
    for (size_t p = 0; p < out.parts.size(); ++p) {
        PreparedMesh::Part& part = out.parts[p];
        const size_t s = size_t(part.material);
        // the view's mapping without the halving of a mirrored map, which the sampler does
        TextureMapping map;
        if (part.uvs && s < model.authored.materials.size())
            map = TextureMapping::Of(model.authored.materials[s].texture);
        float* positions = block != nullptr ? reinterpret_cast<float*>(block + part.positionsAt) : nullptr;
        float* normalValues = block != nullptr ? reinterpret_cast<float*>(block + part.normalsAt) : nullptr;
        float* uvs = block != nullptr ? reinterpret_cast<float*>(block + part.uvsAt) : nullptr;
        for (size_t k = 0; k < part.vertices; ++k) {
            const size_t e = madeFrom[p] + k, v = source[e];
            // the stored vertex in file axes (y and z exchanged), through the baked matrix
            const Vec3& stored = object.vertices[v];
            const double q[3] = {stored.x, stored.z, stored.y};
            float position[3];
            for (int r = 0; r < 3; ++r) {
                const float c = float(m[r][0] * q[0] + m[r][1] * q[1] + m[r][2] * q[2] + (&bake.offset.x)[r]);
                position[r] = c;
                part.low[r] = std::min(part.low[r], c);
                part.high[r] = std::max(part.high[r], c);
            }
            if (block == nullptr) continue;  // the layout and bounds alone
            std::memcpy(positions + 3 * k, position, sizeof position);
            // the normal from stored (viewer) axes to file axes: y and z exchanged
            const Vec3& n = made[e];
            const double w[3] = {n.x, n.z, n.y};
            double normal[3];
            for (int r = 0; r < 3; ++r)
                normal[r] = normalMatrix[r][0] * w[0] + normalMatrix[r][1] * w[1] + normalMatrix[r][2] * w[2];
            double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            if (!(length > 1e-12) || !std::isfinite(length)) {
                // a degenerate face has no normal: any unit one will do
                normal[0] = 0, normal[1] = 0, normal[2] = length = 1;
            }
            for (int r = 0; r < 3; ++r) normalValues[3 * k + size_t(r)] = float(normal[r] / length);
            if (part.uvs) {
                const TexCoord uv =
                    map.Apply(v < size_t(std::max(object.numTexCoords, 0)) ? object.texCoords[v] : TexCoord{0, 0});
                uvs[2 * k] = std::isfinite(uv.u) ? uv.u : 0.0f;
                uvs[2 * k + 1] = std::isfinite(uv.v) ? uv.v : 0.0f;
            }
        }
        if (block == nullptr) continue;
        const uint32_t* from = indices.data() + indicesFrom[p];
        if (part.wide) {
            std::memcpy(block + part.indicesAt, from, part.indices * sizeof(uint32_t));
        } else {
            uint16_t* narrow = reinterpret_cast<uint16_t*>(block + part.indicesAt);
            for (size_t k = 0; k < part.indices; ++k) narrow[k] = uint16_t(from[k]);
        }
    }
    return out;
}
