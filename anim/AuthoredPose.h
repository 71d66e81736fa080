// The authored pose: the keyframer's hierarchy posed as modelling tools pose it.
//
// world(node, f) = world(parent, f) * T(position) * R(rotation) * S(scale), and a node
// that names an object draws it with world(node, f) * T(-pivot) * inverse(mesh
// matrix): the pivot belongs to the node's own mesh and is not passed to children.
// Every node that names an object (instances included) draws it once; an object no
// node names is drawn as stored. A child of a camera node takes the camera's look-at
// frame (its -z towards the target, its y up, turned by the roll). A node that nothing
// in the keyframer moves (it and the nodes it hangs on have at most one key a track),
// the only one that draws its object, but whose pose would stretch or shrink an axis
// of the stored mesh by more than 1 % contradicts its mesh matrix: its object is
// drawn as stored (one line).
//
// Keys stand at their frame numbers. Position, scale, roll and field of view follow
// Kochanek-Bartels splines with each key's tension, continuity, bias and ease (a
// natural end condition at the first and last key), linearly between two keys;
// rotation keys are relative: key k turns by minus its angle about its axis after
// key k - 1 (q_k = r_k * q_(k-1)), and the same spline runs on the quaternions in
// their logarithms, each step kept as stored even beyond half a turn (slerp along it
// between two keys). Before the first key and after the last a track holds.
//
// Everything is worked in the file's z-up axes in doubles and handed out in the
// viewer's axes (y and z exchanged, a reflection) as row-vector matrices for the
// stored vertices.
//
// Damaged input gives one diagnostic per kind and a sane fallback: a parent cycle or a
// parent that is no node (no parent), a node naming no object (a dummy), a mesh matrix
// that is singular or not finite (identity), a key with a value or spline field that
// is not finite or a frame not after the one before (dropped).
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Math3D.h"
#include "scene/AuthoredObjects.h"

class Model3DS;

struct Vec3d {
    double x = 0, y = 0, z = 0;
};

struct Quaternion {
    double w = 1, x = 0, y = 0, z = 0;
};

// A 3D affine transform for column vectors: p' = linear * p + offset.
struct Affine {
    double linear[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3d offset;
};

// One validated key of a spline track.
struct PoseKey {
    double frame = 0;
    double tension = 0, continuity = 0, bias = 0, easeTo = 0, easeFrom = 0;
};

// A track of one to three values per key, with its tangents made at build time.
struct SplineTrack {
    int dimension = 3;
    std::vector<PoseKey> keys;
    std::vector<Vec3d> values;
    std::vector<Vec3d> incoming, outgoing;  // per key, in value units per segment
    Vec3d Sample(double frame, const Vec3d& fallback) const;
};

// Relative rotation keys made absolute, with each step's logarithm and the spline's
// inner control points.
struct RotationTrack {
    std::vector<PoseKey> keys;
    std::vector<Quaternion> absolute;      // q_k
    std::vector<Vec3d> step;               // log(q_(k-1)^-1 q_k) in q_(k-1)'s frame, kept as stored; step[0] unused
    std::vector<Quaternion> outer, inner;  // control points after and before each key
    Quaternion Sample(double frame) const;
};

enum class PoseNodeKind : uint8_t { Object, Dummy, Camera, Target, Other };

struct PoseNode {
    PoseNodeKind kind = PoseNodeKind::Dummy;
    std::string name;      // the node header's name
    std::string instance;  // instance name, "" without
    int32_t id = -1;       // node id (given, or the node's place in the keyframer)
    int32_t parent = -1;   // index into the nodes, -1 for none
    int32_t object = -1;   // the object it draws, -1 for none
    int32_t target = -1;   // cameras: their target node, -1 for none
    int32_t source = -1;   // index into the authored nodes of the model
    Vec3d pivot;
    SplineTrack position, scale, roll, fieldOfView;
    RotationTrack rotation;
    SplineTrack colour, hotspot, falloff;  // light and ambient nodes (anim/AuthoredLights.h)
};

// A camera of the file at a frame, in the viewer's axes.
struct PoseCamera {
    std::string name;
    Vec3 eye{};
    Vec3 at{};
    Vec3 up{};
    float fieldOfView = 0;  // radians
};

class AuthoredPose {
public:
    // Validates the authored data of a loaded model (the diagnostics listed above).
    explicit AuthoredPose(const Model3DS& model);

    // Every drawing of every object at frame.
    std::vector<DrawInstance> Instances(double frame) const;
    // The file's cameras (object blocks holding one), posed at frame by their nodes.
    std::vector<PoseCamera> Cameras(double frame) const;
    // Each node's frame (world(node)) in file axes at frame, index for index with nodes.
    std::vector<Affine> NodeFrames(double frame) const;

    double StartFrame() const { return startFrame_; }
    double EndFrame() const { return endFrame_; }
    // The keyframer frame the clock shows msSinceStart after it started: 30 frames a
    // second from the start frame to the end frame, looping.
    double ClockFrame(double msSinceStart) const;
    // How long the clock takes to go once from the start frame to the end frame, in
    // milliseconds; 0 when they are the same frame.
    double ClockCycleMs() const;
    // The file's current frame (0xB009) as a keyframer frame: files of later exporters
    // give it in ticks, 160 a frame. The start frame when there is none.
    double CurrentFrame() const { return currentFrame_; }
    // The start frame and every key's frame between start and end, ascending, distinct.
    std::vector<double> KeyFrames() const;

    const std::vector<PoseNode>& Nodes() const { return nodes_; }
    // Inverse mesh matrix of each object (identity without one or when unusable).
    const std::vector<Affine>& MeshInverses() const { return meshInverse_; }

private:
    void ReadFrames();
    void InvertMeshMatrices();
    // The nodes, and the first node of each id.
    std::unordered_map<int32_t, int32_t> MakeNodes();
    void LinkParents(const std::unordered_map<int32_t, int32_t>& nodeById);
    void LinkCameras();
    void OrderNodes();
    // order_ from the links; per node, how many of its links are left unordered.
    std::vector<int32_t> TopologicalOrder();
    void CutCycles(const std::vector<int32_t>& waiting);
    // Marks the nodes whose static pose contradicts their mesh matrix (one line).
    void CheckStaticPoses();
    // world(node) * T(-pivot) * inverse(mesh matrix) of a node that names an object.
    Affine ObjectWorld(size_t node, const std::vector<Affine>& frames) const;

    const Model3DS* model_;
    std::vector<PoseNode> nodes_;
    std::vector<int32_t> order_;  // nodes, parents before children
    std::vector<Affine> meshInverse_;
    std::vector<bool> drawnAsStored_;  // per object: no node names it
    std::vector<bool> asStored_;       // per node: its static pose contradicts its mesh matrix
    std::unordered_map<std::string, int32_t> cameraNodeByName_;  // the first camera node of each name
    double startFrame_ = 0, endFrame_ = 0, currentFrame_ = 0;
};

// The row-vector matrix in viewer axes of an affine transform in file axes.
Matrix4 ViewerMatrix(const Affine& transform);
