// The 40 ms step clock and the node pose of each render object.
#include "anim/Animation.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/Model3DS.h"
#include "scene/RenderObject.h"

int32_t g_keyIndex = 0;
float g_keyFraction = 0.0f;
float g_lastStepTime = 0.0f;

namespace {

constexpr float STEP_INTERVAL = 40.0f;
constexpr float FRACTION_STEP = 0.4f;
constexpr float FRACTION_LIMIT = 1.0f;
// A time this far behind the last step is the tick counter wrapping past 2^32 ms.
constexpr double WRAP_FALLBACK = 2147483648.0;

// Start and end key of a track of n keys at key index k; false for an empty track.
// From k = n - 2 on the track shows its last key. A negative k (the clock never
// gives one) counts as 0.
bool ChooseKeys(int32_t n, int32_t k, int32_t* start, int32_t* end)
{
    if (n <= 0) {
        return false;
    }
    if (k < 0) {
        k = 0;
    }
    if (k >= n - 2) {
        *start = n - 1;
        *end = n - 1;
    } else {
        *start = k;
        *end = k + 1;
    }
    return true;
}

float Lerp(float start, float end, float fraction) { return start + fraction * (end - start); }

// A record name as compared by strncmp over the whole field: up to its first zero byte.
std::string_view BoundedName(const char* name) { return std::string_view(name, strnlen(name, 256)); }

}  // namespace

ClockState AdvanceClock(ClockState clock, float timeMs, int32_t endFrame)
{
    const float due = clock.lastStepTime + STEP_INTERVAL;
    const bool wrapped = static_cast<double>(clock.lastStepTime) - static_cast<double>(timeMs) > WRAP_FALLBACK;
    if (due < timeMs || wrapped) {
        clock.lastStepTime = timeMs;
        clock.keyFraction = clock.keyFraction + FRACTION_STEP;
    }
    if (clock.keyFraction >= FRACTION_LIMIT) {
        clock.keyFraction = 0.0f;
        clock.keyIndex = clock.keyIndex + 1;
        if (clock.keyIndex >= endFrame) {
            clock.keyIndex = 0;
        }
    }
    return clock;
}

ClockState CurrentClock() { return ClockState{g_keyIndex, g_keyFraction, g_lastStepTime}; }

bool ClockReturns(const ClockState& start, const ClockState& clock, float timeMs, int32_t endFrame)
{
    const ClockState next = AdvanceClock(clock, timeMs, endFrame);
    const bool moved = next.keyIndex != clock.keyIndex || next.keyFraction != clock.keyFraction;
    return moved && next.keyIndex == start.keyIndex && next.keyFraction == start.keyFraction;
}

void Model3DS::Animate(float timeMs)
{
    const ClockState clock = AdvanceClock(CurrentClock(), timeMs, endFrame);
    g_keyIndex = clock.keyIndex;
    g_keyFraction = clock.keyFraction;
    g_lastStepTime = clock.lastStepTime;
    if (renderObjects == nullptr) {
        return;
    }
    // the name index is made once for the scene's render objects and nodes
    if (nodeIndex.renderObjects != renderObjects || nodeIndex.numRenderObjects != numRenderObjects ||
        nodeIndex.nodes != nodes.data() || nodeIndex.numNodes != numNodes) {
        nodeIndex.nodeOf = ObjectNodes(*this);
        nodeIndex.renderObjects = renderObjects;
        nodeIndex.numRenderObjects = numRenderObjects;
        nodeIndex.nodes = nodes.data();
        nodeIndex.numNodes = numNodes;
    }
    const std::vector<const ObjectRecord*>& nodeOf = nodeIndex.nodeOf;
    std::vector<NodeIndex::PosedWorld>& posed = nodeIndex.posed;
    if (posed.size() != nodeOf.size()) posed.assign(nodeOf.size(), NodeIndex::PosedWorld{});
    for (int32_t i = 0; i < numRenderObjects; ++i) {
        if (const ObjectRecord* node = nodeOf[static_cast<size_t>(i)]) {
            // the matrices are made again only when the pose's bits differ from the last
            const NodePose pose = NodePoseAt(*node, g_keyIndex, g_keyFraction);
            NodeIndex::PosedWorld& last = posed[static_cast<size_t>(i)];
            if (!last.known || std::memcmp(last.pose, &pose, sizeof(pose)) != 0) {
                std::memcpy(last.pose, &pose, sizeof(pose));
                last.world = PoseWorld(pose);
                last.known = true;
            }
            renderObjects[i].SetWorld(&last.world);
        }
    }
}

void Model3DS::AnimateObject(int32_t keyIndex, float fraction, int32_t objectIndex)
{
    if (objectIndex < 0 || objectIndex >= numRenderObjects || renderObjects == nullptr) {
        return;
    }
    RenderObject& object = renderObjects[objectIndex];

    const ObjectRecord* node = nullptr;
    for (int32_t n = 0; n < numNodes; ++n) {
        if (std::strncmp(object.name, nodes[static_cast<size_t>(n)].name, sizeof(object.name)) == 0) {
            node = &nodes[static_cast<size_t>(n)];
            break;
        }
    }
    if (node == nullptr) {
        return;
    }
    const Matrix4 world = NodeWorld(*node, keyIndex, fraction);
    object.SetWorld(&world);
}

std::vector<const ObjectRecord*> ObjectNodes(const Model3DS& model)
{
    const int32_t count = model.renderObjects != nullptr ? std::max(model.numRenderObjects, 0) : 0;
    std::vector<const ObjectRecord*> nodeOf(static_cast<size_t>(count), nullptr);
    // One name index, so that this costs objects plus nodes rather than their product;
    // the first node of a name wins.
    std::unordered_map<std::string_view, const ObjectRecord*> nodeByName;
    nodeByName.reserve(static_cast<size_t>(std::max(model.numNodes, 0)));
    for (int32_t n = 0; n < model.numNodes; ++n) {
        const ObjectRecord& node = model.nodes[static_cast<size_t>(n)];
        nodeByName.emplace(BoundedName(node.name), &node);
    }
    for (int32_t i = 0; i < count; ++i) {
        const auto found = nodeByName.find(BoundedName(model.renderObjects[i].name));
        if (found != nodeByName.end()) nodeOf[static_cast<size_t>(i)] = found->second;
    }
    return nodeOf;
}

NodePose NodePoseAt(const ObjectRecord& nodeRecord, int32_t keyIndex, float fraction)
{
    const ObjectRecord* node = &nodeRecord;
    NodePose pose;
    // Position, with p0 the first key (the origin for an empty track).
    Vec3 p{0.0f, 0.0f, 0.0f};
    Vec3 p0{0.0f, 0.0f, 0.0f};
    int32_t start = 0;
    int32_t end = 0;
    const int32_t numPositions = node->positionKeys != nullptr ? node->numPositionKeys : 0;
    if (ChooseKeys(numPositions, keyIndex, &start, &end)) {
        const PositionKey& a = node->positionKeys[start];
        const PositionKey& b = node->positionKeys[end];
        p = Vec3{Lerp(a.x, b.x, fraction), Lerp(a.y, b.y, fraction), Lerp(a.z, b.z, fraction)};
        p0 = Vec3{node->positionKeys[0].x, node->positionKeys[0].y, node->positionKeys[0].z};
    }
    pose.position = p;
    pose.pivot = p0;

    // Rotation angles about X, Y and Z: the key's angle times each axis weight.
    pose.angleX = 0.0f;
    pose.angleY = 0.0f;
    pose.angleZ = 0.0f;
    const int32_t numRotations = node->rotationKeys != nullptr ? node->numRotationKeys : 0;
    if (ChooseKeys(numRotations, keyIndex, &start, &end)) {
        const RotationKey& a = node->rotationKeys[start];
        const RotationKey& b = node->rotationKeys[end];
        pose.angleX = Lerp(a.angle * a.wx, b.angle * b.wx, fraction);
        pose.angleY = Lerp(a.angle * a.wy, b.angle * b.wy, fraction);
        pose.angleZ = Lerp(a.angle * a.wz, b.angle * b.wz, fraction);
    }

    pose.scaleX = 1.0f;
    pose.scaleY = 1.0f;
    pose.scaleZ = 1.0f;
    const int32_t numScales = node->scaleKeys != nullptr ? node->numScaleKeys : 0;
    if (ChooseKeys(numScales, keyIndex, &start, &end)) {
        const ScaleKey& a = node->scaleKeys[start];
        const ScaleKey& b = node->scaleKeys[end];
        pose.scaleX = Lerp(a.sx, b.sx, fraction);
        pose.scaleY = Lerp(a.sy, b.sy, fraction);
        pose.scaleZ = Lerp(a.sz, b.sz, fraction);
    }
    return pose;
}

Matrix4 PoseWorld(const NodePose& pose)
{
    const Vec3& p = pose.position;
    const Vec3& p0 = pose.pivot;
    const Vec3 r{p.x - p0.x, p.y - p0.y, p.z - p0.z};
    Matrix4 scaling, toRelative, rotationX, rotationY, rotationZ, plusPivot, minusPivot;
    BuildScaling(&scaling, pose.scaleX, pose.scaleY, pose.scaleZ);
    BuildTranslation(&toRelative, r.x, r.y, r.z);
    BuildRotationX(&rotationX, pose.angleX);
    BuildRotationY(&rotationY, pose.angleY);
    BuildRotationZ(&rotationZ, pose.angleZ);
    BuildTranslation(&plusPivot, p0.x, p0.y, p0.z);
    BuildTranslation(&minusPivot, -p0.x, -p0.y, -p0.z);

    // W = S * T(-p0) * Rx * Ry * Rz * T(p0) * T(p - p0), one product at a time.
    Matrix4 m1, m2, m3, m4, m5, w;
    MultiplyMatrices(&m1, &minusPivot, &rotationX);
    MultiplyMatrices(&m2, &m1, &rotationY);
    MultiplyMatrices(&m3, &m2, &rotationZ);
    MultiplyMatrices(&m4, &m3, &plusPivot);
    MultiplyMatrices(&m5, &scaling, &m4);
    MultiplyMatrices(&w, &m5, &toRelative);
    return w;
}

Matrix4 NodeWorld(const ObjectRecord& node, int32_t keyIndex, float fraction)
{
    return PoseWorld(NodePoseAt(node, keyIndex, fraction));
}
