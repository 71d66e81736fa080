// A glTF scene read back through tinygltf and posed by its own rules: node
// transforms (matrix or translation, rotation, scale) composed from the scene's
// roots, LINEAR animation channels sampled at a time (slerp for rotations), each
// triangle's positions through its node's world matrix.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace gltfpose {

using Mat = std::array<double, 16>;  // column-major, as glTF stores matrices

inline Mat Multiply(const Mat& a, const Mat& b)
{
    Mat r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) r[size_t(c * 4 + row)] += a[size_t(k * 4 + row)] * b[size_t(c * 4 + k)];
    return r;
}

inline Mat Trs(const std::vector<double>& t, const std::vector<double>& q, const std::vector<double>& s)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double rot[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                              {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                              {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    Mat m{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[size_t(c * 4 + r)] = rot[r][c] * s[size_t(c)];
    m[12] = t[0], m[13] = t[1], m[14] = t[2], m[15] = 1;
    return m;
}

// Floats of an accessor (any component count), read through its buffer view.
inline std::vector<float> ReadFloats(const tinygltf::Model& model, int index)
{
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
    const size_t components = size_t(tinygltf::GetNumComponentsInType(uint32_t(accessor.type)));
    std::vector<float> out(accessor.count * components);
    std::memcpy(out.data(), data.data() + view.byteOffset + accessor.byteOffset, out.size() * sizeof(float));
    return out;
}

inline std::vector<uint32_t> ReadIndices(const tinygltf::Model& model, int index)
{
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    const unsigned char* at = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + accessor.byteOffset;
    std::vector<uint32_t> out(accessor.count);
    for (size_t i = 0; i < accessor.count; ++i) {
        if (accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t v;
            std::memcpy(&v, at + 2 * i, 2);
            out[i] = v;
        } else {
            std::memcpy(&out[i], at + 4 * i, 4);
        }
    }
    return out;
}

// Each node's translation, rotation and scale at time (seconds) of the first animation.
struct NodeTrs {
    std::vector<double> t{0, 0, 0}, r{0, 0, 0, 1}, s{1, 1, 1};
};

inline std::vector<NodeTrs> PosedTrs(const tinygltf::Model& model, double time)
{
    std::vector<NodeTrs> trs(model.nodes.size());
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const tinygltf::Node& node = model.nodes[n];
        if (!node.translation.empty()) trs[n].t = node.translation;
        if (!node.rotation.empty()) trs[n].r = node.rotation;
        if (!node.scale.empty()) trs[n].s = node.scale;
    }
    if (model.animations.empty()) return trs;
    const tinygltf::Animation& animation = model.animations[0];
    for (const tinygltf::AnimationChannel& channel : animation.channels) {
        const tinygltf::AnimationSampler& sampler = animation.samplers[size_t(channel.sampler)];
        const std::vector<float> times = ReadFloats(model, sampler.input);
        const std::vector<float> values = ReadFloats(model, sampler.output);
        const size_t width = channel.target_path == "rotation" ? 4 : 3;
        size_t k = 0;
        double u = 0;
        const float at = float(time);  // the times are floats: compared as floats
        if (at <= times.front()) {
            k = 0;
        } else if (at >= times.back()) {
            k = times.size() - 1;
        } else {
            k = size_t(std::upper_bound(times.begin(), times.end(), at) - times.begin()) - 1;
            u = (time - times[k]) / (double(times[k + 1]) - times[k]);
        }
        std::vector<double> a(width), b(width);
        for (size_t c = 0; c < width; ++c) {
            a[c] = values[k * width + c];
            b[c] = values[std::min(k + 1, times.size() - 1) * width + c];
        }
        std::vector<double> v(width);
        if (width == 4) {
            double dot = 0;
            for (size_t c = 0; c < 4; ++c) dot += a[c] * b[c];
            if (dot < 0) {
                for (double& c : b) c = -c;
                dot = -dot;
            }
            const double angle = std::acos(std::clamp(dot, -1.0, 1.0));
            const double wa = angle > 1e-9 ? std::sin((1 - u) * angle) / std::sin(angle) : 1 - u;
            const double wb = angle > 1e-9 ? std::sin(u * angle) / std::sin(angle) : u;
            for (size_t c = 0; c < 4; ++c) v[c] = wa * a[c] + wb * b[c];
        } else {
            for (size_t c = 0; c < 3; ++c) v[c] = a[c] + u * (b[c] - a[c]);
        }
        NodeTrs& target = trs[size_t(channel.target_node)];
        (channel.target_path == "translation" ? target.t : channel.target_path == "rotation" ? target.r : target.s) = v;
    }
    return trs;
}

// World matrix of every node at time.
inline std::vector<Mat> NodeWorlds(const tinygltf::Model& model, double time)
{
    const std::vector<NodeTrs> trs = PosedTrs(model, time);
    std::vector<Mat> world(model.nodes.size());
    auto visit = [&](auto&& self, int n, const Mat& parent) -> void {
        const tinygltf::Node& node = model.nodes[size_t(n)];
        Mat local;
        if (node.matrix.size() == 16) {
            std::copy(node.matrix.begin(), node.matrix.end(), local.begin());
        } else {
            local = Trs(trs[size_t(n)].t, trs[size_t(n)].r, trs[size_t(n)].s);
        }
        world[size_t(n)] = Multiply(parent, local);
        for (int child : node.children) self(self, child, world[size_t(n)]);
    };
    const Mat identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int root : model.scenes[size_t(std::max(model.defaultScene, 0))].nodes) visit(visit, root, identity);
    return world;
}

struct PosedScene {
    double min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
    int64_t triangles = 0;
};

// Bounds of every triangle's corners in world space at time, and the triangles.
inline PosedScene Pose(const tinygltf::Model& model, double time)
{
    PosedScene scene;
    const std::vector<Mat> world = NodeWorlds(model, time);
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        if (model.nodes[n].mesh < 0) continue;
        const Mat& m = world[n];
        for (const tinygltf::Primitive& primitive : model.meshes[size_t(model.nodes[n].mesh)].primitives) {
            const std::vector<float> p = ReadFloats(model, primitive.attributes.at("POSITION"));
            const std::vector<uint32_t> indices = ReadIndices(model, primitive.indices);
            scene.triangles += int64_t(indices.size() / 3);
            for (uint32_t i : indices) {
                for (int r = 0; r < 3; ++r) {
                    const double v = m[size_t(r)] * p[3 * i] + m[size_t(4 + r)] * p[3 * i + 1] +
                                     m[size_t(8 + r)] * p[3 * i + 2] + m[size_t(12 + r)];
                    scene.min[r] = std::min(scene.min[r], v);
                    scene.max[r] = std::max(scene.max[r], v);
                }
            }
        }
    }
    return scene;
}

// Images are not decoded: the pose needs none.
inline bool NoImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*)
{
    return true;
}

// Loads a .glb or .gltf; false with tinygltf's error.
inline bool Load(const std::string& path, tinygltf::Model* model, std::string* error)
{
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(NoImage, nullptr);
    std::string warning;
    const bool binary = path.size() > 4 && path.substr(path.size() - 4) == ".glb";
    return binary ? loader.LoadBinaryFromFile(model, error, &warning, path)
                  : loader.LoadASCIIFromFile(model, error, &warning, path);
}

}  // namespace gltfpose
