#include "anim/AuthoredPose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>
#include <unordered_map>

#include "base/Diagnostics.h"
#include "model/Model3DS.h"

namespace {

constexpr char DUMMY_NAME[] = "$$$DUMMY";
// Later exporters give the current frame in ticks.
constexpr double TICKS_PER_FRAME = 160.0;
constexpr double FRAMES_PER_MS = 30.0 / 1000.0;
// A node that nothing in the keyframer moves, the only one drawing its object, whose
// pose stretches or shrinks an axis of the stored mesh by more than this part
// contradicts its mesh matrix: the stored mesh is drawn.
constexpr double STATIC_POSE_TOLERANCE = 0.01;

// ---- vectors, quaternions, affine transforms ----

Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d operator*(double s, Vec3d a) { return {s * a.x, s * a.y, s * a.z}; }
double DotD(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(Vec3d a) { return std::sqrt(DotD(a, a)); }
Vec3d CrossD(Vec3d a, Vec3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3d Unit(Vec3d a)
{
    const double l = Length(a);
    return l > 0 ? (1.0 / l) * a : Vec3d{};
}
Vec3d FromFloats(const float* v) { return {v[0], v[1], v[2]}; }
Vec3d FromVec3(const Vec3& v) { return {v.x, v.y, v.z}; }

Quaternion operator*(const Quaternion& a, const Quaternion& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
Quaternion Conjugate(const Quaternion& q) { return {q.w, -q.x, -q.y, -q.z}; }
// exp of the pure quaternion v: a turn by 2 |v| about v.
Quaternion Exp(Vec3d v)
{
    const double angle = Length(v);
    if (angle == 0) return {};
    const double s = std::sin(angle) / angle;
    return {std::cos(angle), s * v.x, s * v.y, s * v.z};
}
// The logarithm with its half-angle in [0, pi].
Vec3d Log(const Quaternion& q)
{
    const Vec3d u{q.x, q.y, q.z};
    const double s = Length(u);
    if (s == 0) return {};
    return (std::atan2(s, q.w) / s) * u;
}
Vec3d Rotate(const Quaternion& q, Vec3d v)
{
    const Quaternion r = q * Quaternion{0, v.x, v.y, v.z} * Conjugate(q);
    return {r.x, r.y, r.z};
}
Quaternion Normalised(const Quaternion& q)
{
    const double l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return l > 0 ? Quaternion{q.w / l, q.x / l, q.y / l, q.z / l} : Quaternion{};
}
Quaternion Slerp(Quaternion a, Quaternion b, double t)
{
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    if (dot < 0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        dot = -dot;
    }
    if (dot > 0.9999995) {
        return Normalised({a.w + t * (b.w - a.w), a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)});
    }
    const double angle = std::acos(std::min(dot, 1.0));
    const double wa = std::sin((1 - t) * angle) / std::sin(angle), wb = std::sin(t * angle) / std::sin(angle);
    return {wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
}

Affine Compose(const Affine& a, const Affine& b)
{
    Affine r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.linear[i][j] =
                a.linear[i][0] * b.linear[0][j] + a.linear[i][1] * b.linear[1][j] + a.linear[i][2] * b.linear[2][j];
    const Vec3d o = b.offset;
    r.offset = Vec3d{a.linear[0][0] * o.x + a.linear[0][1] * o.y + a.linear[0][2] * o.z + a.offset.x,
                     a.linear[1][0] * o.x + a.linear[1][1] * o.y + a.linear[1][2] * o.z + a.offset.y,
                     a.linear[2][0] * o.x + a.linear[2][1] * o.y + a.linear[2][2] * o.z + a.offset.z};
    return r;
}
Affine Translation(Vec3d v)
{
    Affine r;
    r.offset = v;
    return r;
}
Affine Scaling(Vec3d s)
{
    Affine r;
    r.linear[0][0] = s.x;
    r.linear[1][1] = s.y;
    r.linear[2][2] = s.z;
    return r;
}
Affine RotationOf(const Quaternion& q0)
{
    const Quaternion q = Normalised(q0);
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    Affine r;
    r.linear[0][0] = 1 - 2 * (y * y + z * z), r.linear[0][1] = 2 * (x * y - w * z),
    r.linear[0][2] = 2 * (x * z + w * y);
    r.linear[1][0] = 2 * (x * y + w * z), r.linear[1][1] = 1 - 2 * (x * x + z * z),
    r.linear[1][2] = 2 * (y * z - w * x);
    r.linear[2][0] = 2 * (x * z - w * y), r.linear[2][1] = 2 * (y * z + w * x),
    r.linear[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}
double Determinant(const double m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}
// The inverse, or false when the transform is not finite or too near singular.
bool Invert(const Affine& a, Affine* out)
{
    const auto& m = a.linear;
    double norms = 1;
    for (int c = 0; c < 3; ++c) norms *= std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]);
    const double det = Determinant(m);
    if (!std::isfinite(det) || !std::isfinite(norms) || !(std::fabs(det) > 1e-9 * norms) ||
        !std::isfinite(a.offset.x + a.offset.y + a.offset.z))
        return false;
    Affine r;
    r.linear[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r.linear[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r.linear[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r.linear[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r.linear[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r.linear[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r.linear[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r.linear[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r.linear[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    const Vec3d o = a.offset;
    r.offset = Vec3d{-(r.linear[0][0] * o.x + r.linear[0][1] * o.y + r.linear[0][2] * o.z),
                     -(r.linear[1][0] * o.x + r.linear[1][1] * o.y + r.linear[1][2] * o.z),
                     -(r.linear[2][0] * o.x + r.linear[2][1] * o.y + r.linear[2][2] * o.z)};
    *out = r;
    return true;
}

// ---- keys and splines ----

// Time within a segment under the ease out of its first key (from) and into its
// second (to): accelerate, hold the speed, decelerate.
double Ease(double u, double from, double to)
{
    const double sum = from + to;
    if (sum <= 0) return u;
    if (sum > 1) {
        from /= sum;
        to /= sum;
    }
    const double k = 1.0 / (2.0 - from - to);
    if (u < from) return k / from * u * u;
    if (u < 1.0 - to) return k * (2.0 * u - from);
    const double v = 1.0 - u;
    return 1.0 - k / to * v * v;
}

// The segment holding frame and the eased place u in it; false before the first key
// or from the last on (index then names the key that holds).
bool Segment(const std::vector<PoseKey>& keys, double frame, size_t* index, double* u)
{
    if (frame <= keys.front().frame) {
        *index = 0;
        return false;
    }
    if (frame >= keys.back().frame) {
        *index = keys.size() - 1;
        return false;
    }
    const auto after =
        std::upper_bound(keys.begin(), keys.end(), frame, [](double f, const PoseKey& key) { return f < key.frame; });
    const size_t i = size_t(after - keys.begin()) - 1;
    const double span = keys[i + 1].frame - keys[i].frame;
    *index = i;
    *u = Ease((frame - keys[i].frame) / span, keys[i].easeFrom, keys[i + 1].easeTo);
    return true;
}

// Kochanek-Bartels tangents of key i from the steps before (g1) and after (g2) it,
// scaled for the lengths of its two segments: incoming and outgoing.
void KochanekBartels(const PoseKey& before, const PoseKey& key, const PoseKey& after, Vec3d g1, Vec3d g2,
                     Vec3d* incoming, Vec3d* outgoing)
{
    const double t = key.tension, c = key.continuity, b = key.bias;
    const Vec3d out = ((1 - t) * (1 + c) * (1 + b) / 2) * g1 + ((1 - t) * (1 - c) * (1 - b) / 2) * g2;
    const Vec3d in = ((1 - t) * (1 - c) * (1 + b) / 2) * g1 + ((1 - t) * (1 + c) * (1 - b) / 2) * g2;
    const double dm = key.frame - before.frame, dp = after.frame - key.frame;
    *outgoing = (2 * dp / (dm + dp)) * out;
    *incoming = (2 * dm / (dm + dp)) * in;
}

Vec3d Hermite(Vec3d p0, Vec3d p1, Vec3d t0, Vec3d t1, double u)
{
    const double u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * p0 + (-2 * u3 + 3 * u2) * p1 + (u3 - 2 * u2 + u) * t0 + (u3 - u2) * t1;
}

// Diagnostics of the authored pose, folded per kind.
void Report(const Model3DS& model, const char* kind, const std::string& line)
{
    GlobalDiagnostics().Report(model.sourceName + "|authored " + kind, model.sourceName + ": " + line);
}

bool FiniteKey(const AuthoredKey& key, int values)
{
    bool finite = std::isfinite(key.tension) && std::isfinite(key.continuity) && std::isfinite(key.bias) &&
                  std::isfinite(key.easeTo) && std::isfinite(key.easeFrom);
    for (int v = 0; v < values; ++v) finite = finite && std::isfinite(key.value[v]);
    return finite;
}

// The keys of a track that can be used: finite, each after the one before.
std::vector<const AuthoredKey*> UsableKeys(const Model3DS& model, const AuthoredTrack& track, int values,
                                           const std::string& node)
{
    std::vector<const AuthoredKey*> kept;
    kept.reserve(track.keys.size());
    for (const AuthoredKey& key : track.keys) {
        if (!FiniteKey(key, values)) {
            Report(model, "key not finite",
                   "node '" + Printable(node) +
                       "': a key with a value or spline parameter that is not a number is "
                       "dropped");
            continue;
        }
        if (!kept.empty() && key.frame <= kept.back()->frame) {
            Report(model, "key order",
                   Format("node '%s': a key at frame %d, not after the key before it, is dropped",
                          Printable(node).c_str(), int(key.frame)));
            continue;
        }
        kept.push_back(&key);
    }
    return kept;
}

PoseKey PoseKeyOf(const AuthoredKey& key)
{
    PoseKey k;
    k.frame = key.frame;
    k.tension = std::clamp<double>(key.tension, -1, 1);
    k.continuity = std::clamp<double>(key.continuity, -1, 1);
    k.bias = std::clamp<double>(key.bias, -1, 1);
    k.easeTo = std::clamp<double>(key.easeTo, 0, 1);
    k.easeFrom = std::clamp<double>(key.easeFrom, 0, 1);
    return k;
}

SplineTrack MakeSplineTrack(const Model3DS& model, const AuthoredTrack& track, int dimension, const std::string& node)
{
    SplineTrack out;
    out.dimension = dimension;
    for (const AuthoredKey* key : UsableKeys(model, track, dimension, node)) {
        out.keys.push_back(PoseKeyOf(*key));
        out.values.push_back(
            Vec3d{key->value[0], dimension > 1 ? key->value[1] : 0.0, dimension > 2 ? key->value[2] : 0.0});
    }
    const size_t n = out.keys.size();
    out.incoming.assign(n, Vec3d{});
    out.outgoing.assign(n, Vec3d{});
    if (n < 3) return out;
    const auto& p = out.values;
    for (size_t i = 1; i + 1 < n; ++i) {
        KochanekBartels(out.keys[i - 1], out.keys[i], out.keys[i + 1], p[i] - p[i - 1], p[i + 1] - p[i],
                        &out.incoming[i], &out.outgoing[i]);
    }
    // natural ends: no second derivative at the first and the last key
    out.outgoing[0] = (1 - out.keys[0].tension) * (1.5 * (p[1] - p[0]) - 0.5 * out.incoming[1]);
    out.incoming[n - 1] = (1 - out.keys[n - 1].tension) * (1.5 * (p[n - 1] - p[n - 2]) - 0.5 * out.outgoing[n - 2]);
    return out;
}

RotationTrack MakeRotationTrack(const Model3DS& model, const AuthoredTrack& track, const std::string& node)
{
    RotationTrack out;
    Quaternion q;
    for (const AuthoredKey* key : UsableKeys(model, track, 4, node)) {
        // key k turns by minus its angle about its axis, after key k - 1
        const Vec3d axis = Unit(Vec3d{key->value[1], key->value[2], key->value[3]});
        const Vec3d half = (-0.5 * key->value[0]) * axis;
        const Vec3d step = Rotate(Conjugate(q), half);  // the same turn in q's own frame
        q = Exp(half) * q;
        out.keys.push_back(PoseKeyOf(*key));
        out.absolute.push_back(q);
        out.step.push_back(out.keys.size() == 1 ? Vec3d{} : step);
    }
    const size_t n = out.keys.size();
    out.outer = out.absolute;
    out.inner = out.absolute;
    for (size_t i = 1; i + 1 < n; ++i) {
        // the step into key i is the same in its own frame, as it turns about itself
        const Vec3d g1 = out.step[i], g2 = out.step[i + 1];
        Vec3d incoming, outgoing;
        KochanekBartels(out.keys[i - 1], out.keys[i], out.keys[i + 1], g1, g2, &incoming, &outgoing);
        out.outer[i] = out.absolute[i] * Exp(0.5 * (outgoing - g2));
        out.inner[i] = out.absolute[i] * Exp(0.5 * (g1 - incoming));
    }
    return out;
}

// The logarithm of q nearest to near: q's turn taken the way round that near takes.
Vec3d LogNear(const Quaternion& q, Vec3d near)
{
    const Vec3d base = Log(q);
    const double angle = Length(base);
    const Vec3d axis = angle > 0 ? (1.0 / angle) * base : Unit(near);
    Vec3d best = base;
    double bestDistance = Length(base - near);
    for (int m = -2; m <= 2; ++m) {
        const Vec3d candidate = (angle + 2 * std::numbers::pi * m) * axis;
        const double distance = Length(candidate - near);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

Affine LookAtFrame(Vec3d eye, Vec3d target, double rollDegrees)
{
    // -z towards the target, y up (the file's z), x = y * z; then turned by the roll about z
    const Vec3d z = Unit(eye - target);
    Vec3d up{0, 0, 1};
    if (Length(CrossD(up, z)) < 1e-9) up = Vec3d{0, 1, 0};
    const Vec3d x0 = Unit(CrossD(up, z));
    const Vec3d y0 = CrossD(z, x0);
    const double roll = rollDegrees * std::numbers::pi / 180.0;
    const double c = std::cos(roll), s = std::sin(roll);
    const Vec3d x = c * x0 + s * y0;
    const Vec3d y = c * y0 - s * x0;
    Affine frame;
    for (int r = 0; r < 3; ++r) {
        frame.linear[r][0] = (&x.x)[r];
        frame.linear[r][1] = (&y.x)[r];
        frame.linear[r][2] = (&z.x)[r];
    }
    frame.offset = eye;
    if (!std::isfinite(Determinant(frame.linear))) frame = Translation(eye);
    return frame;
}

Vec3 ToViewer(Vec3d v) { return Vec3{float(v.x), float(v.z), float(v.y)}; }

}  // namespace

Vec3d SplineTrack::Sample(double frame, const Vec3d& fallback) const
{
    if (keys.empty()) return fallback;
    size_t i = 0;
    double u = 0;
    if (!Segment(keys, frame, &i, &u)) return values[i];
    if (keys.size() == 2) return values[0] + u * (values[1] - values[0]);
    return Hermite(values[i], values[i + 1], outgoing[i], incoming[i + 1], u);
}

Quaternion RotationTrack::Sample(double frame) const
{
    if (keys.empty()) return {};
    size_t i = 0;
    double u = 0;
    if (!Segment(keys, frame, &i, &u)) return absolute[i];
    const Vec3d g = step[i + 1];
    const Quaternion along = absolute[i] * Exp(u * g);  // the stored step, however long
    if (keys.size() == 2) return along;
    const Quaternion a = outer[i], b = inner[i + 1];
    const Quaternion inside = a * Exp(u * LogNear(Conjugate(a) * b, g));
    return Slerp(along, inside, 2 * u * (1 - u));
}

Matrix4 ViewerMatrix(const Affine& a)
{
    // P a P with P the exchange of y and z, then transposed for row vectors
    static constexpr int SWAP[3] = {0, 2, 1};
    Matrix4 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = float(a.linear[SWAP[c]][SWAP[r]]);
    m.m[3][0] = float(a.offset.x);
    m.m[3][1] = float(a.offset.z);
    m.m[3][2] = float(a.offset.y);
    m.m[3][3] = 1.0f;
    return m;
}

AuthoredPose::AuthoredPose(const Model3DS& model) : model_(&model)
{
    for (const auto& [kind, line] : model.authored.quietReports) GlobalDiagnostics().Report(kind, line);
    ReadFrames();
    InvertMeshMatrices();
    LinkParents(MakeNodes());
    LinkCameras();
    OrderNodes();
    CheckStaticPoses();
    // Objects that no node draws are drawn as stored.
    drawnAsStored_.assign(meshInverse_.size(), true);
    for (const PoseNode& node : nodes_)
        if (node.object >= 0) drawnAsStored_[size_t(node.object)] = false;
}

void AuthoredPose::ReadFrames()
{
    const AuthoredScene& authored = model_->authored;
    startFrame_ = authored.hasFrames ? authored.startFrame : 0;
    endFrame_ = authored.hasFrames ? authored.endFrame : 0;
    if (endFrame_ < startFrame_) {
        Report(*model_, "frames",
               Format("the end frame %d lies before the start frame %d; the animation holds", int(endFrame_),
                      int(startFrame_)));
        endFrame_ = startFrame_;
    }
    currentFrame_ = startFrame_;
    if (!authored.hasCurrentFrame) return;
    const double current = authored.currentFrame;
    if (current >= startFrame_ && current <= endFrame_) {
        currentFrame_ = current;
    } else if (current / TICKS_PER_FRAME >= startFrame_ && current / TICKS_PER_FRAME <= endFrame_) {
        currentFrame_ = current / TICKS_PER_FRAME;
    }
}

void AuthoredPose::InvertMeshMatrices()
{
    const Model3DS& model = *model_;
    const size_t numObjects = std::min(size_t(std::max(model.numObjects, 0)), model.authored.objects.size());
    meshInverse_.assign(numObjects, Affine{});
    for (size_t i = 0; i < numObjects; ++i) {
        const AuthoredObject& object = model.authored.objects[i];
        if (!object.hasMatrix) continue;
        Affine mesh;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) mesh.linear[r][c] = object.matrix[c][r];
        mesh.offset = FromFloats(object.matrix[3]);
        if (Invert(mesh, &meshInverse_[i])) continue;
        meshInverse_[i] = Affine{};
        Report(model, "mesh matrix",
               "object '" + Printable(model.objects[i].name) +
                   "': its mesh matrix is singular or not finite; the mesh is posed as stored");
    }
}

namespace {

std::string NameOf(const ObjectRecord& object) { return std::string(object.name, strnlen(object.name, 256)); }

// What a node of the file poses, and the object it draws (-1 for none).
PoseNodeKind KindOf(const Model3DS& model, const AuthoredNode& source,
                    const std::unordered_map<std::string, int32_t>& objectByName, int32_t* object)
{
    *object = -1;
    switch (source.kind) {
    case AuthoredNodeKind::Object: break;
    case AuthoredNodeKind::Camera: return PoseNodeKind::Camera;
    case AuthoredNodeKind::Target: return PoseNodeKind::Target;
    default: return PoseNodeKind::Other;
    }
    if (source.name == DUMMY_NAME) return PoseNodeKind::Dummy;
    if (const auto found = objectByName.find(source.name); found != objectByName.end()) {
        *object = found->second;
        return PoseNodeKind::Object;
    }
    Report(model, "no object", "node '" + Printable(source.name) + "' names no object; it is posed as a dummy");
    return PoseNodeKind::Dummy;
}

}  // namespace

std::unordered_map<int32_t, int32_t> AuthoredPose::MakeNodes()
{
    const Model3DS& model = *model_;
    const AuthoredScene& authored = model.authored;
    // the first object of a name is the one its nodes draw
    std::unordered_map<std::string, int32_t> objectByName;
    for (size_t i = meshInverse_.size(); i-- > 0;) objectByName[NameOf(model.objects[i])] = int32_t(i);
    std::unordered_map<int32_t, int32_t> nodeById;
    nodes_.resize(authored.nodes.size());
    for (size_t n = 0; n < authored.nodes.size(); ++n) {
        const AuthoredNode& source = authored.nodes[n];
        PoseNode& node = nodes_[n];
        node.source = int32_t(n);
        node.name = source.name;
        node.instance = source.instance;
        node.id = source.id >= 0 ? source.id : int32_t(n);
        if (!nodeById.emplace(node.id, int32_t(n)).second)
            Report(model, "node id", Format("two nodes have the id %d; the first keeps it", int(node.id)));
        node.pivot = FromVec3(source.pivot);
        node.kind = KindOf(model, source, objectByName, &node.object);
        node.position = MakeSplineTrack(model, source.position, 3, source.name);
        node.scale = MakeSplineTrack(model, source.scale, 3, source.name);
        node.roll = MakeSplineTrack(model, source.roll, 1, source.name);
        node.fieldOfView = MakeSplineTrack(model, source.fieldOfView, 1, source.name);
        node.rotation = MakeRotationTrack(model, source.rotation, source.name);
        node.colour = MakeSplineTrack(model, source.colour, 3, source.name);
        node.hotspot = MakeSplineTrack(model, source.hotspot, 1, source.name);
        node.falloff = MakeSplineTrack(model, source.falloff, 1, source.name);
    }
    return nodeById;
}

void AuthoredPose::LinkParents(const std::unordered_map<int32_t, int32_t>& nodeById)
{
    const AuthoredScene& authored = model_->authored;
    for (size_t n = 0; n < nodes_.size(); ++n) {
        const AuthoredNode& source = authored.nodes[n];
        if (source.parent < 0) continue;
        const auto found = nodeById.find(source.parent);
        if (found != nodeById.end()) {
            nodes_[n].parent = found->second;
            continue;
        }
        Report(*model_, "parent",
               Format("node '%s': its parent id %d is no node; it has no parent", Printable(source.name).c_str(),
                      int(source.parent)));
    }
}

void AuthoredPose::LinkCameras()
{
    // one index of each kind, the first node of a name keeping it
    std::unordered_map<std::string_view, int32_t> targetByName;
    cameraNodeByName_.clear();
    for (size_t n = 0; n < nodes_.size(); ++n) {
        if (nodes_[n].kind == PoseNodeKind::Target) targetByName.emplace(nodes_[n].name, int32_t(n));
        if (nodes_[n].kind == PoseNodeKind::Camera) cameraNodeByName_.emplace(nodes_[n].name, int32_t(n));
    }
    for (PoseNode& node : nodes_) {
        if (node.kind != PoseNodeKind::Camera) continue;
        const auto found = targetByName.find(node.name);
        if (found != targetByName.end()) node.target = found->second;
    }
}

void AuthoredPose::OrderNodes()
{
    // Parents (and a camera's target) before the nodes that depend on them; links
    // that close a cycle are cut.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<int32_t> waiting = TopologicalOrder();
        if (order_.size() == nodes_.size()) break;
        CutCycles(waiting);
    }
}

std::vector<int32_t> AuthoredPose::TopologicalOrder()
{
    std::vector<int32_t> waiting(nodes_.size(), 0);
    std::vector<std::vector<int32_t>> dependents(nodes_.size());
    for (size_t n = 0; n < nodes_.size(); ++n) {
        for (int32_t on : {nodes_[n].parent, nodes_[n].target}) {
            if (on < 0) continue;
            ++waiting[n];
            dependents[size_t(on)].push_back(int32_t(n));
        }
    }
    order_.clear();
    for (size_t n = 0; n < nodes_.size(); ++n)
        if (waiting[n] == 0) order_.push_back(int32_t(n));
    for (size_t k = 0; k < order_.size(); ++k)
        for (int32_t d : dependents[size_t(order_[k])])
            if (--waiting[size_t(d)] == 0) order_.push_back(d);
    return waiting;
}

void AuthoredPose::CutCycles(const std::vector<int32_t>& waiting)
{
    for (size_t n = 0; n < nodes_.size(); ++n) {
        if (waiting[n] == 0) continue;
        PoseNode& node = nodes_[n];
        if (node.parent >= 0 && waiting[size_t(node.parent)] > 0) {
            Report(*model_, "parent cycle",
                   "node '" + Printable(node.name) + "': its parents form a cycle; it has no parent");
            node.parent = -1;
        }
        if (node.target >= 0 && waiting[size_t(node.target)] > 0) node.target = -1;
    }
}

namespace {

// Whether world, the pose of a stored mesh, changes its size: an axis stretched or
// shrunk by more than STATIC_POSE_TOLERANCE (or not finite).
bool ResizesMesh(const Matrix4& world)
{
    for (int row = 0; row < 3; ++row) {
        const Vec3d axis{world.m[row][0], world.m[row][1], world.m[row][2]};
        if (!(std::fabs(Length(axis) - 1.0) <= STATIC_POSE_TOLERANCE)) return true;
    }
    return false;
}

bool StaticTracks(const PoseNode& node)
{
    return node.position.keys.size() <= 1 && node.rotation.keys.size() <= 1 && node.scale.keys.size() <= 1 &&
           node.roll.keys.size() <= 1 && node.fieldOfView.keys.size() <= 1;
}

}  // namespace

Affine AuthoredPose::ObjectWorld(size_t node, const std::vector<Affine>& frames) const
{
    const PoseNode& posed = nodes_[node];
    return Compose(Compose(frames[node], Translation(-1.0 * posed.pivot)), meshInverse_[size_t(posed.object)]);
}

void AuthoredPose::CheckStaticPoses()
{
    // still: the node and every node it hangs on have at most one key a track
    std::vector<bool> still(nodes_.size(), false);
    for (int32_t n : order_) {
        const PoseNode& node = nodes_[size_t(n)];
        still[size_t(n)] = StaticTracks(node) && (node.parent < 0 || still[size_t(node.parent)]) &&
                           (node.target < 0 || still[size_t(node.target)]);
    }
    asStored_.assign(nodes_.size(), false);
    if (std::none_of(nodes_.begin(), nodes_.end(), [](const PoseNode& node) { return node.object >= 0; })) return;
    const std::vector<Affine> frames = NodeFrames(startFrame_);
    // an object that several nodes draw has instances away from its stored place
    std::vector<int32_t> drawings(meshInverse_.size(), 0);
    for (const PoseNode& node : nodes_)
        if (node.object >= 0) ++drawings[size_t(node.object)];
    for (size_t n = 0; n < nodes_.size(); ++n) {
        const PoseNode& node = nodes_[n];
        if (node.object < 0 || !still[n] || drawings[size_t(node.object)] != 1) continue;
        if (!ResizesMesh(ViewerMatrix(ObjectWorld(n, frames)))) continue;
        asStored_[n] = true;
        Report(*model_, "static pose",
               "node '" + Printable(node.name) + "' scales its object against its mesh matrix in a keyframer " +
                   "that does not move it; the object is drawn as stored");
    }
}

double AuthoredPose::ClockCycleMs() const
{
    const double length = endFrame_ - startFrame_;
    return length > 0 ? length / FRAMES_PER_MS : 0.0;
}

double AuthoredPose::ClockFrame(double msSinceStart) const
{
    const double length = endFrame_ - startFrame_;
    if (!(length > 0) || !std::isfinite(msSinceStart)) return startFrame_;
    return startFrame_ + std::fmod(std::max(msSinceStart, 0.0) * FRAMES_PER_MS, length);
}

std::vector<Affine> AuthoredPose::NodeFrames(double frame) const
{
    std::vector<Affine> frames(nodes_.size());
    for (int32_t n : order_) {
        const PoseNode& node = nodes_[size_t(n)];
        const Affine parent = node.parent >= 0 ? frames[size_t(node.parent)] : Affine{};
        const Vec3d position = node.position.Sample(frame, Vec3d{});
        if (node.kind == PoseNodeKind::Camera) {
            const Vec3d eye = Compose(parent, Translation(position)).offset;
            Vec3d target = eye + Vec3d{0, 1, 0};
            if (node.target >= 0) target = frames[size_t(node.target)].offset;
            frames[size_t(n)] = LookAtFrame(eye, target, node.roll.Sample(frame, Vec3d{}).x);
            continue;
        }
        const Affine local = Compose(Compose(Translation(position), RotationOf(node.rotation.Sample(frame))),
                                     Scaling(node.scale.Sample(frame, Vec3d{1, 1, 1})));
        frames[size_t(n)] = Compose(parent, local);
    }
    return frames;
}

std::vector<DrawInstance> AuthoredPose::Instances(double frame) const
{
    std::vector<DrawInstance> instances;
    const std::vector<Affine> frames = NodeFrames(frame);
    Matrix4 identity;
    BuildTranslation(&identity, 0.0f, 0.0f, 0.0f);
    for (size_t n = 0; n < nodes_.size(); ++n) {
        const PoseNode& node = nodes_[n];
        if (node.object < 0) continue;
        if (asStored_[n]) {
            instances.push_back(DrawInstance{node.object, identity, false});
            continue;
        }
        const Affine world = ObjectWorld(n, frames);
        instances.push_back(DrawInstance{node.object, ViewerMatrix(world), Determinant(world.linear) < 0});
    }
    for (size_t i = 0; i < drawnAsStored_.size(); ++i)
        if (drawnAsStored_[i]) instances.push_back(DrawInstance{int32_t(i), identity, false});
    return instances;
}

std::vector<PoseCamera> AuthoredPose::Cameras(double frame) const
{
    std::vector<PoseCamera> cameras;
    const std::vector<Affine> frames = NodeFrames(frame);
    const AuthoredScene& authored = model_->authored;
    for (size_t i = 0; i < meshInverse_.size(); ++i) {
        const AuthoredObject& object = authored.objects[i];
        if (!object.hasCamera) continue;
        PoseCamera camera;
        camera.name = NameOf(model_->objects[i]);
        Affine look = LookAtFrame(FromVec3(object.camera.position), FromVec3(object.camera.target), object.camera.roll);
        double lens = object.camera.lens;
        if (const auto node = cameraNodeByName_.find(camera.name); node != cameraNodeByName_.end()) {
            const size_t n = size_t(node->second);
            look = frames[n];
            if (!nodes_[n].fieldOfView.keys.empty()) {
                const double degrees = nodes_[n].fieldOfView.Sample(frame, Vec3d{}).x;
                lens = 18.0 / std::tan(degrees * std::numbers::pi / 360.0);
            }
        }
        // the lens of a 36 mm wide frame gives the field of view
        double fieldOfView = 2.0 * std::atan(18.0 / lens);
        if (!(fieldOfView > 1e-3 && fieldOfView < 3.1)) fieldOfView = std::numbers::pi / 4;
        const Vec3d eye = look.offset;
        const Vec3d forward{-look.linear[0][2], -look.linear[1][2], -look.linear[2][2]};
        const Vec3d up{look.linear[0][1], look.linear[1][1], look.linear[2][1]};
        camera.eye = ToViewer(eye);
        camera.at = ToViewer(eye + forward);
        camera.up = ToViewer(up);
        camera.fieldOfView = float(fieldOfView);
        cameras.push_back(camera);
    }
    return cameras;
}

std::vector<double> AuthoredPose::KeyFrames() const
{
    std::vector<double> frames{startFrame_};
    auto add = [&](const std::vector<PoseKey>& keys) {
        for (const PoseKey& key : keys)
            if (key.frame >= startFrame_ && key.frame <= endFrame_) frames.push_back(key.frame);
    };
    for (const PoseNode& node : nodes_) {
        add(node.position.keys);
        add(node.rotation.keys);
        add(node.scale.keys);
        add(node.roll.keys);
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}
