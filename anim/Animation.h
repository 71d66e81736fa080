// The animation clock's process-wide state and the node pose. Model3DS::Animate
// steps the clock: a call whose time is more than 40 ms past g_lastStepTime adds 0.4
// to g_keyFraction; a fraction of 1 or more moves to the next key, wrapping at the
// scene's endFrame. A time more than 2^31 ms behind g_lastStepTime is taken as the
// tick counter wrapping past 2^32 ms and steps at once. Every render object with a
// node is then posed by NodeWorld at the clock's key and fraction.
#pragma once
#include <cstdint>
#include <vector>

#include "base/Math3D.h"

struct ObjectRecord;
class Model3DS;

extern int32_t g_keyIndex;
extern float g_keyFraction;
extern float g_lastStepTime;

// The clock's three variables as one value.
struct ClockState {
    int32_t keyIndex = 0;
    float keyFraction = 0.0f;
    float lastStepTime = 0.0f;
};
// What a call of Model3DS::Animate at timeMs makes of the clock in a scene whose
// endFrame is endFrame: the step and the key advance, without posing.
ClockState AdvanceClock(ClockState clock, float timeMs, int32_t endFrame);
// The process-wide clock.
ClockState CurrentClock();
// Whether a call at timeMs would move the clock from clock back to start's key and
// fraction: a frame at that time begins the clock's cycle anew.
bool ClockReturns(const ClockState& start, const ClockState& clock, float timeMs, int32_t endFrame);

// A node's tracks at a key index and fraction: position p, first position key p0
// (the pivot), rotation angles about X, Y and Z, and scale.
struct NodePose {
    Vec3 position;
    Vec3 pivot;
    float angleX, angleY, angleZ;
    float scaleX, scaleY, scaleZ;
};
static_assert(sizeof(NodePose) == 12 * sizeof(float), "compared bit for bit");
NodePose NodePoseAt(const ObjectRecord& node, int32_t keyIndex, float fraction);
// W = S * T(-p0) * Rx * Ry * Rz * T(p0) * T(p - p0) of a pose.
Matrix4 PoseWorld(const NodePose& pose);
// The world matrix a node's position, rotation and scale tracks give at the key index
// and fraction: PoseWorld(NodePoseAt(...)). Reads the node alone; changes nothing.
Matrix4 NodeWorld(const ObjectRecord& node, int32_t keyIndex, float fraction);
// The node of each render object: the first node of the same name, or null.
std::vector<const ObjectRecord*> ObjectNodes(const Model3DS& model);
