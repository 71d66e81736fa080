#include "export/GltfScene.h"

#include "export/GltfMesh.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>

#include "anim/AuthoredPose.h"
#include "base/Diagnostics.h"
#include "model/Model3DS.h"
#include "scene/AuthoredObjects.h"
#include "scene/RenderObject.h"

namespace {

constexpr int FLOAT = TINYGLTF_COMPONENT_TYPE_FLOAT;
constexpr unsigned MAX_THREADS = 8;
constexpr double FRAMES_PER_SECOND = 30.0;
// Texture wrap modes.
constexpr int REPEAT = 10497;
constexpr int MIRRORED_REPEAT = 33648;

double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
float Fraction(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

// The quaternion (x, y, z, w) of a rotation matrix (column vectors, determinant 1).
std::array<double, 4> QuaternionOf(const double m[3][3])
{
    double x, y, z, w;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        w = 0.25 * s, x = (m[2][1] - m[1][2]) / s, y = (m[0][2] - m[2][0]) / s, z = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        w = (m[2][1] - m[1][2]) / s, x = 0.25 * s, y = (m[0][1] + m[1][0]) / s, z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        w = (m[0][2] - m[2][0]) / s, x = (m[0][1] + m[1][0]) / s, y = 0.25 * s, z = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        w = (m[1][0] - m[0][1]) / s, x = (m[0][2] + m[2][0]) / s, y = (m[1][2] + m[2][1]) / s, z = 0.25 * s;
    }
    const double l = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(l > 0) || !std::isfinite(l)) return {0, 0, 0, 1};
    return {x / l, y / l, z / l, w / l};
}

std::array<double, 4> Unit(const Quaternion& q)
{
    const double l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(l > 0) || !std::isfinite(l)) return {0, 0, 0, 1};
    return {q.x / l, q.y / l, q.z / l, q.w / l};
}

// A node's transform at one frame, as glTF holds it.
struct Trs {
    double t[3] = {0, 0, 0};
    std::array<double, 4> r{0, 0, 0, 1};
    double s[3] = {1, 1, 1};
};

// The frame at eye whose -z looks at target and whose y is up turned by roll
// degrees about that axis (up (0, 1, 0) when it is along the axis).
Affine LookFrame(Vec3d eye, Vec3d target, Vec3d up, double rollDegrees)
{
    auto cross = [](Vec3d a, Vec3d b) {
        return Vec3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto unit = [](Vec3d a) {
        const double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        return l > 0 && std::isfinite(l) ? Vec3d{a.x / l, a.y / l, a.z / l} : Vec3d{};
    };
    const Vec3d z = unit(Vec3d{eye.x - target.x, eye.y - target.y, eye.z - target.z});
    Vec3d x0 = unit(cross(up, z));
    if (x0.x == 0 && x0.y == 0 && x0.z == 0) x0 = unit(cross(Vec3d{0, 1, 0}, z));
    const Vec3d y0 = cross(z, x0);
    const double roll = rollDegrees * std::numbers::pi / 180, c = std::cos(roll), s = std::sin(roll);
    const Vec3d x{c * x0.x + s * y0.x, c * x0.y + s * y0.y, c * x0.z + s * y0.z};
    const Vec3d y{c * y0.x - s * x0.x, c * y0.y - s * x0.y, c * y0.z - s * x0.z};
    Affine frame;
    const Vec3d* axes[3] = {&x, &y, &z};
    for (int col = 0; col < 3; ++col)
        for (int r = 0; r < 3; ++r) frame.linear[r][col] = (&axes[col]->x)[r];
    frame.offset = eye;
    return frame;
}

Trs TrsOfFrame(const Affine& frame)
{
    Trs trs;
    trs.t[0] = frame.offset.x, trs.t[1] = frame.offset.y, trs.t[2] = frame.offset.z;
    trs.r = QuaternionOf(frame.linear);
    return trs;
}

// Lays out the buffer's views, each starting on 4 bytes: the bytes stay where they
// are (an object's block, a texture's file) and are written out from there.
class BufferWriter {
public:
    BufferWriter(tinygltf::Model* document, ExportBuffer* buffer) : document_(document), buffer_(buffer) {}

    int View(const void* data, size_t size, int target)
    {
        buffer_->size = (buffer_->size + 3) & ~uint64_t(3);
        buffer_->pieces.push_back(ExportBuffer::Piece{buffer_->size, static_cast<const uint8_t*>(data), size});
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = size_t(buffer_->size);
        view.byteLength = size;
        view.target = target;
        buffer_->size += size;
        document_->bufferViews.push_back(view);
        return int(document_->bufferViews.size() - 1);
    }

    // A view of bytes [at, at + size) of the object's mesh block, made when written.
    int MeshView(int32_t object, size_t at, size_t size, int target)
    {
        const int view = View(nullptr, size, target);
        buffer_->pieces.back().object = object;
        buffer_->pieces.back().at = at;
        return view;
    }

    // A view of a copy of the bytes, kept with the buffer.
    int Copy(const void* data, size_t size, int target)
    {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(size, 1)]);
        if (size > 0) std::memcpy(copy.get(), data, size);
        buffer_->blocks.push_back(std::move(copy));
        return View(buffer_->blocks.back().get(), size, target);
    }

    // An accessor of count elements of type (VEC2, VEC3, VEC4, SCALAR) of
    // componentType in the view, with its bounds when they are given.
    int Accessor(int view, size_t count, int componentType, int type, const float* low = nullptr,
                 const float* high = nullptr, int components = 0)
    {
        tinygltf::Accessor accessor;
        accessor.bufferView = view;
        accessor.componentType = componentType;
        accessor.count = count;
        accessor.type = type;
        if (low != nullptr && count > 0) {
            accessor.minValues.assign(low, low + components);
            accessor.maxValues.assign(high, high + components);
        }
        document_->accessors.push_back(std::move(accessor));
        return int(document_->accessors.size() - 1);
    }

    // An accessor of a copy of the floats, components each, with its bounds when asked.
    int Floats(const std::vector<float>& values, int components, int type, int target, bool bounds)
    {
        const int view = Copy(values.data(), values.size() * sizeof(float), target);
        std::vector<float> low(size_t(components), INFINITY), high(size_t(components), -INFINITY);
        if (bounds)
            for (size_t i = 0; i < values.size(); ++i) {
                const size_t c = i % size_t(components);
                low[c] = std::min(low[c], values[i]);
                high[c] = std::max(high[c], values[i]);
            }
        return Accessor(view, values.size() / size_t(components), FLOAT, type, bounds ? low.data() : nullptr,
                        high.data(), components);
    }

private:
    tinygltf::Model* document_;
    ExportBuffer* buffer_;
};

class SceneBuilder {
public:
    SceneBuilder(const Model3DS& model, const AuthoredPose& pose, const ExportTextures& textures, bool binary,
                 tinygltf::Model* document, ExportBuffer* buffer)
        : model_(model), pose_(pose), textures_(textures), binary_(binary), doc_(*document), bytes_(*buffer),
          buffer_(document, buffer)
    {
    }

    ExportCounts Build();

private:
    int AddNode(tinygltf::Node node, int parent);
    void SetTrs(tinygltf::Node& node, const Trs& trs);
    int MaterialOf(int32_t material);  // the glTF material of a model material (numMaterials: none)
    int Texture(int32_t image, bool mirrored);
    int MeshOf(int32_t object);  // -2 for one without faces
    void Cameras(const std::vector<int>& nodeOf);
    void Lights(const std::vector<int>& nodeOf);  // KHR_lights_punctual
    void Animation(const std::vector<int>& nodeOf);

    const Model3DS& model_;
    const AuthoredPose& pose_;
    const ExportTextures& textures_;
    bool binary_;
    tinygltf::Model& doc_;
    ExportBuffer& bytes_;
    BufferWriter buffer_;
    int root_ = 0;
    double extent_ = 1;                   // of the scene's coordinates, for the cameras' depth range
    std::vector<PreparedMesh> prepared_;  // per object, until its mesh is made
    std::vector<int> materialOf_;
    std::vector<int> meshOf_;  // per object
    std::map<std::pair<int32_t, bool>, int> textureOf_;
    std::vector<int> imageOf_;
    ExportCounts counts_;
};

int SceneBuilder::AddNode(tinygltf::Node node, int parent)
{
    doc_.nodes.push_back(std::move(node));
    const int index = int(doc_.nodes.size() - 1);
    doc_.nodes[size_t(parent)].children.push_back(index);
    return index;
}

void SceneBuilder::SetTrs(tinygltf::Node& node, const Trs& trs)
{
    if (trs.t[0] != 0 || trs.t[1] != 0 || trs.t[2] != 0) node.translation = {trs.t[0], trs.t[1], trs.t[2]};
    if (trs.r[0] != 0 || trs.r[1] != 0 || trs.r[2] != 0 || trs.r[3] != 1)
        node.rotation.assign(trs.r.begin(), trs.r.end());
    if (trs.s[0] != 1 || trs.s[1] != 1 || trs.s[2] != 1) node.scale = {trs.s[0], trs.s[1], trs.s[2]};
}

int SceneBuilder::Texture(int32_t image, bool mirrored)
{
    const auto key = std::make_pair(image, mirrored);
    if (const auto found = textureOf_.find(key); found != textureOf_.end()) return found->second;
    if (imageOf_[size_t(image)] < 0) {
        const ExportImage& source = textures_.images[size_t(image)];
        tinygltf::Image out;
        out.name = source.fileName;
        out.mimeType = source.mimeType;
        if (binary_) {
            out.bufferView = buffer_.View(source.bytes.data(), source.bytes.size(), 0);
        } else {
            out.uri = source.fileName;
        }
        doc_.images.push_back(out);
        imageOf_[size_t(image)] = int(doc_.images.size() - 1);
    }
    tinygltf::Sampler sampler;
    sampler.wrapS = sampler.wrapT = mirrored ? MIRRORED_REPEAT : REPEAT;
    doc_.samplers.push_back(sampler);
    tinygltf::Texture texture;
    texture.source = imageOf_[size_t(image)];
    texture.sampler = int(doc_.samplers.size() - 1);
    doc_.textures.push_back(texture);
    return textureOf_[key] = int(doc_.textures.size() - 1);
}

int SceneBuilder::MaterialOf(int32_t index)
{
    if (materialOf_[size_t(index)] >= 0) return materialOf_[size_t(index)];
    const int32_t numMaterials = std::max(model_.numMaterials, 0);
    const Material* material = index < numMaterials ? &model_.materials[size_t(index)] : nullptr;
    const AuthoredMaterial* authored = material != nullptr && size_t(index) < model_.authored.materials.size()
                                           ? &model_.authored.materials[size_t(index)]
                                           : nullptr;
    tinygltf::Material out;
    out.name = material != nullptr ? std::string(material->name, strnlen(material->name, sizeof material->name))
                                   : std::string("no material");
    const uint32_t colour = FaceColour(material);
    const double linear[3] = {SrgbToLinear(((colour >> 16) & 0xFF) / 255.0),
                              SrgbToLinear(((colour >> 8) & 0xFF) / 255.0), SrgbToLinear((colour & 0xFF) / 255.0)};
    auto& pbr = out.pbrMetallicRoughness;
    pbr.baseColorFactor = {linear[0], linear[1], linear[2], 1.0};
    pbr.metallicFactor = 0.0;
    pbr.roughnessFactor = 1.0;
    if (authored != nullptr) {
        const float transparency = Fraction(authored->transparency);
        pbr.baseColorFactor[3] = std::lround((1.0f - transparency) * 255.0f) / 255.0;
        const float strength = Fraction(authored->shininessStrength);
        const bool highlight = authored->hasSpecular && strength > 0.0f &&
                               authored->specular[0] + authored->specular[1] + authored->specular[2] > 0;
        if (highlight) {
            const double power = std::max(1.0f, Fraction(authored->shininess) * 128.0f);
            pbr.roughnessFactor = std::pow(2.0 / (power + 2.0), 0.25);
        }
        const MaterialImage& image = textures_.materials[size_t(index)];
        if (image.image >= 0) {
            pbr.baseColorTexture.index = Texture(image.image, image.mirrored);
            pbr.baseColorTexture.texCoord = 0;
        }
        if (transparency > 0.0f || image.opacity) out.alphaMode = "BLEND";
        out.doubleSided = authored->twoSided;
        const double glow = Fraction(authored->selfIllumination);
        if (glow > 0) {
            out.emissiveFactor = {linear[0] * glow, linear[1] * glow, linear[2] * glow};
            if (image.image >= 0) out.emissiveTexture.index = pbr.baseColorTexture.index;
        }
    } else if (material != nullptr && index < int32_t(textures_.materials.size()) &&
               textures_.materials[size_t(index)].image >= 0) {
        pbr.baseColorTexture.index = Texture(textures_.materials[size_t(index)].image, false);
    }
    doc_.materials.push_back(out);
    return materialOf_[size_t(index)] = int(doc_.materials.size() - 1);
}

int SceneBuilder::MeshOf(int32_t i)
{
    if (meshOf_[size_t(i)] != -1) return meshOf_[size_t(i)];
    meshOf_[size_t(i)] = -2;  // no faces
    PreparedMesh& prepared = prepared_[size_t(i)];
    if (prepared.dropped > 0)
        GlobalDiagnostics().Report("export face not finite",
                                   "object '" + Printable(prepared.name) +
                                       "': faces with a vertex that is not a number are left out of the export");
    tinygltf::Mesh mesh;
    mesh.name = prepared.name;
    for (PreparedMesh::Part& part : prepared.parts) {
        tinygltf::Primitive primitive;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        primitive.material = MaterialOf(part.material);
        constexpr int VERTICES = TINYGLTF_TARGET_ARRAY_BUFFER;
        primitive.attributes["POSITION"] =
            buffer_.Accessor(buffer_.MeshView(i, part.positionsAt, part.vertices * 12, VERTICES), part.vertices, FLOAT,
                             TINYGLTF_TYPE_VEC3, part.low, part.high, 3);
        primitive.attributes["NORMAL"] =
            buffer_.Accessor(buffer_.MeshView(i, part.normalsAt, part.vertices * 12, VERTICES), part.vertices, FLOAT,
                             TINYGLTF_TYPE_VEC3);
        if (part.uvs)
            primitive.attributes["TEXCOORD_0"] = buffer_.Accessor(
                buffer_.MeshView(i, part.uvsAt, part.vertices * 8, VERTICES), part.vertices, FLOAT, TINYGLTF_TYPE_VEC2);
        const int indices = buffer_.MeshView(i, part.indicesAt, part.indices * (part.wide ? 4 : 2),
                                             TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        primitive.indices =
            buffer_.Accessor(indices, part.indices,
                             part.wide ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT : TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                             TINYGLTF_TYPE_SCALAR);
        mesh.primitives.push_back(std::move(primitive));
    }
    if (mesh.primitives.empty()) return -2;
    doc_.meshes.push_back(std::move(mesh));
    return meshOf_[size_t(i)] = int(doc_.meshes.size() - 1);
}

void SceneBuilder::Cameras(const std::vector<int>& nodeOf)
{
    const std::vector<PoseCamera> posed = pose_.Cameras(pose_.StartFrame());
    extent_ = 1e-3;
    for (const tinygltf::Accessor& accessor : doc_.accessors)
        for (const std::vector<double>* bounds : {&accessor.minValues, &accessor.maxValues})
            for (double value : *bounds) extent_ = std::max(extent_, std::fabs(value));
    for (const tinygltf::Node& node : doc_.nodes)
        for (double value : node.translation) extent_ = std::max(extent_, 2 * std::fabs(value));
    const std::vector<PoseNode>& nodes = pose_.Nodes();
    size_t next = 0;
    for (size_t i = 0; i < size_t(std::max(model_.numObjects, 0)) && i < model_.authored.objects.size(); ++i) {
        if (!model_.authored.objects[i].hasCamera || next >= posed.size()) continue;
        const PoseCamera& camera = posed[next++];
        tinygltf::Camera out;
        out.name = camera.name;
        out.type = "perspective";
        out.perspective.yfov = camera.fieldOfView;
        // a range that holds the scene: its extent from the posed nodes' and meshes' coordinates
        out.perspective.znear = extent_ * 1e-4;
        out.perspective.zfar = extent_ * 1e3;
        doc_.cameras.push_back(out);
        const int index = int(doc_.cameras.size() - 1);
        int node = -1;
        for (size_t n = 0; n < nodes.size(); ++n) {
            if (nodes[n].kind == PoseNodeKind::Camera && nodes[n].name == camera.name) {
                node = nodeOf[n];
                break;
            }
        }
        if (node < 0) {
            // the camera of the object block alone: its look-at frame from the pose's
            // eye, target and up (viewer axes back to file axes)
            auto file = [](const Vec3& v) { return Vec3d{v.x, v.z, v.y}; };
            const Affine frame = LookFrame(file(camera.eye), file(camera.at), file(camera.up), 0);
            tinygltf::Node camNode;
            camNode.name = camera.name;
            SetTrs(camNode, TrsOfFrame(frame));
            node = AddNode(camNode, root_);
        }
        doc_.nodes[size_t(node)].camera = index;
    }
}

void SceneBuilder::Lights(const std::vector<int>& nodeOf)
{
    const std::vector<PoseNode>& nodes = pose_.Nodes();
    const size_t numObjects = std::min(size_t(std::max(model_.numObjects, 0)), model_.authored.objects.size());
    for (size_t i = 0; i < numObjects; ++i) {
        if (!model_.authored.objects[i].hasLight) continue;
        const AuthoredLight& light = model_.authored.objects[i].light;
        const std::string name(model_.objects[i].name, strnlen(model_.objects[i].name, 256));
        if (light.off) continue;  // it lights nothing
        if (!(light.multiplier > 0) || !std::isfinite(light.multiplier)) {
            GlobalDiagnostics().Report("export light darkens",
                                       "light '" + Printable(name) +
                                           "' has a multiplier of 0 or less, which a glTF light cannot have; it is "
                                           "not exported");
            continue;
        }
        tinygltf::Light out;
        out.name = name;
        for (float c : light.colour) out.color.push_back(std::isfinite(c) ? std::clamp(double(c), 0.0, 1.0) : 1.0);
        out.intensity = light.multiplier;
        if (light.attenuated && light.outerRange > 0 && std::isfinite(light.outerRange)) out.range = light.outerRange;
        out.type = light.spot ? "spot" : "point";
        if (light.spot) {
            // glTF's cone angles are half the full angles, the inner below the outer
            const double half = std::numbers::pi / 360;
            const double outer = std::isfinite(light.falloff) && light.falloff > 0
                                     ? std::min(light.falloff * half, std::numbers::pi / 2)
                                     : std::numbers::pi / 4;
            const double inner = std::isfinite(light.hotspot) ? std::clamp(light.hotspot * half, 0.0, outer) : 0.0;
            out.spot.outerConeAngle = outer;
            out.spot.innerConeAngle = inner < outer ? inner : outer * 0.999;
        }
        doc_.lights.push_back(out);
        tinygltf::Value::Object reference;
        reference["light"] = tinygltf::Value(int(doc_.lights.size() - 1));
        // an omni light on its keyframer node moves with it; a spotlight (and a
        // light without a node) stands where its object block puts it, aimed at its target
        int node = -1;
        for (size_t n = 0; n < nodes.size() && !light.spot; ++n) {
            const int32_t source = nodes[n].source;
            if (source >= 0 && size_t(source) < model_.authored.nodes.size() &&
                model_.authored.nodes[size_t(source)].kind == AuthoredNodeKind::Light && nodes[n].name == name) {
                node = nodeOf[n];
                break;
            }
        }
        if (node < 0) {
            const Vec3d at{light.position.x, light.position.y, light.position.z};  // file axes, as read
            const Vec3d target{light.target.x, light.target.y, light.target.z};
            tinygltf::Node placed;
            placed.name = name;
            SetTrs(placed, light.spot ? TrsOfFrame(LookFrame(at, target, Vec3d{0, 0, 1}, light.roll))
                                      : Trs{{at.x, at.y, at.z}});
            node = AddNode(placed, root_);
        }
        doc_.nodes[size_t(node)].extensions["KHR_lights_punctual"] = tinygltf::Value(reference);
    }
}

void SceneBuilder::Animation(const std::vector<int>& nodeOf)
{
    const double start = pose_.StartFrame(), end = pose_.EndFrame();
    const std::vector<PoseNode>& nodes = pose_.Nodes();
    if (!(end > start) || nodes.empty()) return;
    // every frame from start to end, or evenly fewer with the keys' frames
    const double span = std::floor(end - start);
    const double step = std::max(1.0, std::ceil((span + 1) * double(nodes.size()) / double(MAX_ANIMATION_SAMPLES)));
    std::vector<double> frames;
    for (double k = 0; k <= span; k += step) frames.push_back(start + k);
    if (frames.back() != end) frames.push_back(end);
    if (step > 1) {
        const std::vector<double> keys = pose_.KeyFrames();
        frames.insert(frames.end(), keys.begin(), keys.end());
        std::sort(frames.begin(), frames.end());
        frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
        GlobalDiagnostics().Report("export frames thinned",
                                   Format("the animation is sampled every %d frames beside its keys (its %d "
                                          "nodes over %d frames are too many samples)",
                                          int(step), int(nodes.size()), int(span + 1)));
    }
    // times go out as floats, which must increase: a frame whose time would not is left out
    size_t kept = 1;
    for (size_t k = 1; k < frames.size(); ++k)
        if (float((frames[k] - start) / FRAMES_PER_SECOND) > float((frames[kept - 1] - start) / FRAMES_PER_SECOND))
            frames[kept++] = frames[k];
    frames.resize(kept);

    bool anyCamera = false;
    for (const PoseNode& node : nodes) anyCamera = anyCamera || node.kind == PoseNodeKind::Camera;
    // samples[node][frame]
    std::vector<std::vector<Trs>> samples(nodes.size(), std::vector<Trs>(frames.size()));
    for (size_t k = 0; k < frames.size(); ++k) {
        const double frame = frames[k];
        std::vector<Affine> worlds;
        if (anyCamera) worlds = pose_.NodeFrames(frame);
        for (size_t n = 0; n < nodes.size(); ++n) {
            const PoseNode& node = nodes[n];
            Trs& trs = samples[n][k];
            if (node.kind == PoseNodeKind::Camera) {
                trs = TrsOfFrame(worlds[n]);
                continue;
            }
            const Vec3d t = node.position.Sample(frame, Vec3d{});
            const Vec3d s = node.scale.Sample(frame, Vec3d{1, 1, 1});
            trs.t[0] = t.x, trs.t[1] = t.y, trs.t[2] = t.z;
            trs.s[0] = s.x, trs.s[1] = s.y, trs.s[2] = s.z;
            trs.r = Unit(node.rotation.Sample(frame));
            // the shorter way from the sample before, as LINEAR interpolates
            if (k > 0) {
                const std::array<double, 4>& before = samples[n][k - 1].r;
                if (before[0] * trs.r[0] + before[1] * trs.r[1] + before[2] * trs.r[2] + before[3] * trs.r[3] < 0)
                    for (double& c : trs.r) c = -c;
            }
        }
    }
    if (anyCamera)
        for (size_t n = 0; n < nodes.size(); ++n)
            if (nodes[n].kind == PoseNodeKind::Camera)
                for (size_t k = 1; k < frames.size(); ++k) {
                    const std::array<double, 4>& before = samples[n][k - 1].r;
                    std::array<double, 4>& r = samples[n][k].r;
                    if (before[0] * r[0] + before[1] * r[1] + before[2] * r[2] + before[3] * r[3] < 0)
                        for (double& c : r) c = -c;
                }

    tinygltf::Animation animation;
    animation.name = "keyframer";
    int input = -1;
    auto channel = [&](size_t n, const char* path, int components, auto value) {
        std::vector<float> values;
        values.reserve(frames.size() * size_t(components));
        bool varies = false;
        for (size_t k = 0; k < frames.size(); ++k) {
            const double* v = value(samples[n][k]);
            for (int c = 0; c < components; ++c) {
                values.push_back(float(v[c]));
                varies = varies || values.back() != values[size_t(c)];
            }
        }
        if (!varies) return;
        if (input < 0) {
            std::vector<float> times;
            for (double frame : frames) times.push_back(float((frame - start) / FRAMES_PER_SECOND));
            input = buffer_.Floats(times, 1, TINYGLTF_TYPE_SCALAR, 0, true);
        }
        tinygltf::AnimationSampler sampler;
        sampler.input = input;
        sampler.output =
            buffer_.Floats(values, components, components == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3, 0, false);
        sampler.interpolation = "LINEAR";
        animation.samplers.push_back(sampler);
        tinygltf::AnimationChannel out;
        out.sampler = int(animation.samplers.size() - 1);
        out.target_node = nodeOf[n];
        out.target_path = path;
        animation.channels.push_back(out);
    };
    for (size_t n = 0; n < nodes.size(); ++n) {
        channel(n, "translation", 3, [](const Trs& s) { return s.t; });
        channel(n, "rotation", 4, [](const Trs& s) { return s.r.data(); });
        channel(n, "scale", 3, [](const Trs& s) { return s.s; });
    }
    if (animation.channels.empty()) return;
    counts_.channels = animation.channels.size();
    doc_.animations.push_back(std::move(animation));
}

ExportCounts SceneBuilder::Build()
{
    doc_.asset.version = "2.0";
    doc_.asset.generator = "3dsview";
    doc_.buffers.emplace_back();
    const int32_t numObjects = std::max(model_.numObjects, 0);
    materialOf_.assign(size_t(std::max(model_.numMaterials, 0)) + 1, -1);
    meshOf_.assign(size_t(numObjects), -1);
    imageOf_.assign(textures_.images.size(), -1);

    tinygltf::Node root;
    root.name = "3DS z-up to glTF y-up";
    root.rotation = {-std::numbers::sqrt2 / 2, 0, 0, std::numbers::sqrt2 / 2};
    doc_.nodes.push_back(root);
    root_ = 0;
    tinygltf::Scene scene;
    scene.nodes = {root_};
    doc_.scenes.push_back(scene);
    doc_.defaultScene = 0;

    // The keyframer's nodes, parents first (the pose has cut any cycle).
    const std::vector<PoseNode>& nodes = pose_.Nodes();
    std::vector<int> nodeOf(nodes.size(), -1);
    std::vector<bool> named(size_t(numObjects), false);
    for (const PoseNode& node : nodes)
        if (node.object >= 0 && node.object < numObjects) named[size_t(node.object)] = true;
    // Every object's mesh layout and bounds at once, on up to MAX_THREADS threads: an
    // object named by nodes with its inverse mesh matrix baked in, another as
    // stored. Its bytes are made again the same way as they are written.
    prepared_.resize(size_t(numObjects));
    std::atomic<int32_t> nextObject{0};
    auto prepare = [&] {
        MeshScratch scratch;
        for (int32_t i; (i = nextObject++) < numObjects;)
            prepared_[size_t(i)] = PrepareMesh(model_, pose_, textures_, i, named[size_t(i)], scratch);
    };
    std::vector<std::thread> threads;
    const unsigned wanted = std::min<unsigned>(
        {std::max(std::thread::hardware_concurrency(), 1u), MAX_THREADS, unsigned(std::max(numObjects, 1))});
    try {
        while (threads.size() + 1 < wanted) threads.emplace_back(prepare);
    } catch (const std::system_error&) {
        // fewer threads: this one prepares what they do not
    }
    prepare();
    for (std::thread& thread : threads) thread.join();
    bytes_.meshBlockSize.resize(size_t(numObjects));
    // room for the accessors and views of every part (and of each node's three
    // tracks), so that the large records are not moved as the arrays grow
    size_t parts = 0;
    for (int32_t i = 0; i < numObjects; ++i) {
        bytes_.meshBlockSize[size_t(i)] = prepared_[size_t(i)].blockSize;
        parts += prepared_[size_t(i)].parts.size();
    }
    doc_.accessors.reserve(parts * 4 + nodes.size() * 6);
    doc_.bufferViews.reserve(parts * 4 + nodes.size() * 6 + textures_.images.size());
    bytes_.makeMeshBlock = [&model = model_, &pose = pose_, &textures = textures_, named](int32_t i, uint8_t* block) {
        thread_local MeshScratch scratch;
        PrepareMesh(model, pose, textures, i, named[size_t(i)], scratch, block);
    };

    const double start = pose_.StartFrame();
    std::vector<Affine> worlds = pose_.NodeFrames(start);
    // each node after its parent (a camera hangs from the root: its frame is its world)
    auto parentOf = [&](size_t n) { return nodes[n].kind == PoseNodeKind::Camera ? -1 : nodes[n].parent; };
    std::vector<size_t> order, chain;
    std::vector<bool> queued(nodes.size(), false);
    for (size_t n = 0; n < nodes.size(); ++n) {
        chain.clear();
        for (int32_t at = int32_t(n); at >= 0 && !queued[size_t(at)] && chain.size() <= nodes.size();
             at = parentOf(size_t(at))) {
            chain.push_back(size_t(at));
            queued[size_t(at)] = true;
        }
        order.insert(order.end(), chain.rbegin(), chain.rend());
    }
    for (size_t n : order) {
        const PoseNode& node = nodes[n];
        const int32_t parent = parentOf(n);
        tinygltf::Node out;
        out.name = node.instance.empty()              ? node.name
                   : node.kind == PoseNodeKind::Dummy ? node.instance
                                                      : node.name + "." + node.instance;
        Trs trs;
        if (node.kind == PoseNodeKind::Camera) {
            trs = TrsOfFrame(worlds[n]);
        } else {
            const Vec3d t = node.position.Sample(start, Vec3d{});
            const Vec3d s = node.scale.Sample(start, Vec3d{1, 1, 1});
            trs.t[0] = t.x, trs.t[1] = t.y, trs.t[2] = t.z;
            trs.s[0] = s.x, trs.s[1] = s.y, trs.s[2] = s.z;
            trs.r = Unit(node.rotation.Sample(start));
        }
        SetTrs(out, trs);
        nodeOf[n] = AddNode(out, parent >= 0 ? nodeOf[size_t(parent)] : root_);
        if (node.object < 0 || node.object >= numObjects) continue;
        const int mesh = MeshOf(node.object);
        if (mesh < 0) continue;
        if (node.pivot.x == 0 && node.pivot.y == 0 && node.pivot.z == 0) {
            doc_.nodes[size_t(nodeOf[n])].mesh = mesh;
        } else {
            tinygltf::Node pivot;
            pivot.name = out.name + " pivot";
            pivot.translation = {-node.pivot.x, -node.pivot.y, -node.pivot.z};
            pivot.mesh = mesh;
            AddNode(pivot, nodeOf[n]);
        }
    }
    // Objects no node names, as stored.
    for (int32_t i = 0; i < numObjects; ++i) {
        if (named[size_t(i)]) continue;
        const int mesh = MeshOf(i);
        if (mesh < 0) continue;
        tinygltf::Node out;
        out.name = std::string(model_.objects[size_t(i)].name, strnlen(model_.objects[size_t(i)].name, 256));
        out.mesh = mesh;
        AddNode(out, root_);
    }
    Cameras(nodeOf);
    Lights(nodeOf);
    Animation(nodeOf);

    if (bytes_.size == 0) doc_.buffers.clear();
    counts_.nodes = doc_.nodes.size();
    counts_.meshes = doc_.meshes.size();
    counts_.materials = doc_.materials.size();
    counts_.textures = doc_.images.size();
    return counts_;
}

}  // namespace

ExportCounts BuildGltfScene(const Model3DS& model, const AuthoredPose& pose, const ExportTextures& textures,
                            bool binary, tinygltf::Model* document, ExportBuffer* buffer)
{
    SceneBuilder builder(model, pose, textures, binary, document, buffer);
    return builder.Build();
}
