// The step clock: when it steps, how key index and fraction advance and wrap,
// and how it poses every render object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "anim/Animation.h"
#include "scene/RenderObject.h"
#include "tests/support/SceneRecords.h"

namespace {

void ResetClock()
{
    g_keyIndex = 0;
    g_keyFraction = 0.0f;
    g_lastStepTime = 0.0f;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The fractions the clock may hold: 0 and the floats nearest 0.4 and 0.8.
const float F0 = 0.0f;
const float F4 = 0.4f;
const float F8 = 0.8f;

struct Tick {
    float time;
    int32_t index;
    float fraction;
    float lastStep;
};

void RunTicks(Model3DS& model, const std::vector<Tick>& ticks, const char* what)
{
    for (size_t i = 0; i < ticks.size(); ++i) {
        const Tick& t = ticks[i];
        model.Animate(t.time);
        EXPECT_EQ(g_keyIndex, t.index) << what << " tick " << i;
        EXPECT_TRUE(SameBits(g_keyFraction, t.fraction)) << what << " tick " << i << ": " << g_keyFraction;
        EXPECT_TRUE(SameBits(g_lastStepTime, t.lastStep)) << what << " tick " << i << ": " << g_lastStepTime;
    }
}

TEST(AnimClock, StepsOnlyMoreThanFortyMillisecondsAfterTheLastStep)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<Tick> ticks;
    };
    const Case cases[] = {
        {"1000, 1040, 1041, 1082",
         {{1000, 0, F4, 1000}, {1040, 0, F4, 1000}, {1041, 0, F8, 1041}, {1082, 1, F0, 1082}, {1123, 1, F4, 1123}}},
        {"a minute's gap makes one step",
         {{1000, 0, F4, 1000}, {1041, 0, F8, 1041}, {61041, 1, F0, 61041}, {61042, 1, F0, 61041}}},
        {"time falling back makes no step",
         {{1000, 0, F4, 1000}, {999, 0, F4, 1000}, {0, 0, F4, 1000}, {-5000, 0, F4, 1000}, {1041, 0, F8, 1041}}},
        {"not a number makes no step", {{nan, 0, F0, 0}, {41, 0, F4, 41}, {nan, 0, F4, 41}}},
        {"before the first step", {{0, 0, F0, 0}, {40, 0, F0, 0}, {40.5f, 0, F4, 40.5f}}},
    };
    for (const Case& c : cases) {
        ResetClock();
        Model3DS model;
        model.endFrame = 10;
        RunTicks(model, c.ticks, c.what);
    }
}

TEST(AnimClock, KeyIndexWrapsAtTheEndFrame)
{
    struct Case {
        int32_t endFrame;
        std::vector<int32_t> indices;  // after each of 12 steps
    };
    const Case cases[] = {
        {10, {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4}}, {3, {0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0, 1}},
        {1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-7, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const float fractions[] = {F4, F8, F0};
    for (const Case& c : cases) {
        ResetClock();
        Model3DS model;
        model.endFrame = c.endFrame;
        for (int step = 0; step < 12; ++step) {
            model.Animate(static_cast<float>(100 + 41 * step));
            EXPECT_EQ(g_keyIndex, c.indices[static_cast<size_t>(step)])
                << "endFrame " << c.endFrame << " step " << step;
            EXPECT_TRUE(SameBits(g_keyFraction, fractions[step % 3])) << "endFrame " << c.endFrame << " step " << step;
        }
    }
}

// Frames of one whole cycle of the clock on a virtual clock that starts at startMs
// and moves frameMs per frame: the frames before the one ClockReturns names.
int CycleFrames(uint32_t startMs, uint32_t frameMs, int32_t endFrame)
{
    ClockState clock = AdvanceClock(ClockState{}, static_cast<float>(startMs), endFrame);
    const ClockState first = clock;
    for (int frame = 1; frame < 100000; ++frame) {
        const float next = static_cast<float>(startMs + frameMs * static_cast<uint32_t>(frame));
        if (ClockReturns(first, clock, next, endFrame)) return frame;
        clock = AdvanceClock(clock, next, endFrame);
    }
    return -1;
}

TEST(AnimClock, ACycleIsThreeStepsAKeyWhateverTheFramesBetweenSteps)
{
    const struct {
        uint32_t startMs, frameMs;
        int32_t endFrame;
        int frames;
    } cases[] = {
        {1000000, 41, 48, 144},  // the demo: one step a frame
        {1000000, 41, 0, 3},     // no frames chunk: the fraction alone cycles
        {1000000, 41, 1, 3},     //
        {1000000, 100, 10, 30},  // frames slower than steps: still one step each
        {1000000, 20, 10, 90},   // a step every third frame (60 ms > 40)
        {1000000, 40, 10, 60},   // 40 ms is not more than 40: every second frame
        {0, 41, 10, 30},         // the first frame makes no step: the cycle starts at (0, 0)
        // Near 2^32 ms the float time moves in steps of 512 ms: two steps, six frames
        // without one, then the wrap to 32 ms and a step every frame.
        {4294967000u, 41, 4, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.startMs << " + " << c.frameMs << " ms, end frame " << c.endFrame);
        EXPECT_EQ(CycleFrames(c.startMs, c.frameMs, c.endFrame), c.frames);
    }
    // A clock that never moves never returns.
    EXPECT_EQ(CycleFrames(1000000, 0, 10), -1);
}

TEST(AnimClock, AnimateAdvancesAsAdvanceClockSays)
{
    ResetClock();
    Model3DS model;
    model.endFrame = 3;
    ClockState expected;
    for (int frame = 0; frame < 40; ++frame) {
        const float time = static_cast<float>(500 + 23 * frame);
        expected = AdvanceClock(expected, time, model.endFrame);
        model.Animate(time);
        const ClockState now = CurrentClock();
        EXPECT_EQ(now.keyIndex, expected.keyIndex);
        EXPECT_TRUE(SameBits(now.keyFraction, expected.keyFraction));
        EXPECT_TRUE(SameBits(now.lastStepTime, expected.lastStepTime));
    }
}

// With millisecond tick counts converted to float, the shortest step once steady
// grows with the time's magnitude.
TEST(AnimClock, ShortestStepGrowsWithLargeTickCounts)
{
    struct Case {
        uint64_t from;
        float step;
    };
    const Case cases[] = {
        {1u << 20, 41}, {1u << 24, 42},  {1u << 25, 44},  {1u << 26, 48},    {1u << 27, 64},
        {1u << 28, 64}, {1u << 29, 128}, {1u << 30, 128}, {1ull << 31, 256},
    };
    for (const Case& c : cases) {
        ResetClock();
        Model3DS model;
        g_lastStepTime = static_cast<float>(c.from);
        uint64_t tick = c.from;
        float previous = g_lastStepTime;
        float last = 0;
        for (int step = 0; step < 6; ++step) {
            previous = g_lastStepTime;
            while (SameBits(g_lastStepTime, previous)) {
                ++tick;
                model.Animate(static_cast<float>(static_cast<uint32_t>(tick)));
            }
            last = g_lastStepTime - previous;
        }
        EXPECT_EQ(last, c.step) << "from " << c.from;
    }
}

TEST(AnimClock, TickCounterWrapResumesStepping)
{
    struct Case {
        float lastStep;
        float time;
        bool steps;
    };
    const Case cases[] = {
        {4294967040.0f, 5.0f, true},            // wrapped past 2^32
        {4294967040.0f, 2147483000.0f, true},   // fell back by 2147484040
        {2147483648.0f + 256.0f, 0.0f, true},   // by just over 2^31
        {2147483648.0f, 0.0f, false},           // by exactly 2^31
        {3000000000.0f, 1000000000.0f, false},  // by 2e9
        {1000.0f, 500.0f, false},
    };
    for (const Case& c : cases) {
        ResetClock();
        Model3DS model;
        model.endFrame = 10;
        g_lastStepTime = c.lastStep;
        model.Animate(c.time);
        EXPECT_TRUE(SameBits(g_lastStepTime, c.steps ? c.time : c.lastStep)) << c.lastStep << " -> " << c.time;
        EXPECT_TRUE(SameBits(g_keyFraction, c.steps ? F4 : F0)) << c.lastStep << " -> " << c.time;
        if (c.steps) {
            // And the clock runs on from the new time.
            model.Animate(c.time + 300.0f);
            EXPECT_TRUE(SameBits(g_keyFraction, F8)) << c.lastStep << " -> " << c.time;
        }
    }
}

// Every render object is posed with the index and fraction after the step: with
// position keys x = 0, 10, 20, ... the object stands at 10 * index + 10 * fraction.
TEST(AnimClock, PosesEveryRenderObjectWithTheAdvancedKey)
{
    ResetClock();
    MemoryScene scene;
    Model3DS& model = scene.model;
    model.endFrame = 10;
    std::vector<PositionKey> keys;
    for (int k = 0; k < 12; ++k) {
        keys.push_back({k, 10.0f * static_cast<float>(k), 0, 0});
    }
    scene.AddNode("second", keys);
    scene.AddNode("first", keys);
    model.renderObjects = new RenderObject[3];
    model.numRenderObjects = 3;
    const char* names[] = {"first", "second", "unposed"};
    for (int i = 0; i < 3; ++i) {
        model.renderObjects[i].Init();
        MemoryScene::SetName(model.renderObjects[i].name, names[i]);
    }
    struct Case {
        float time;
        float x;
    };
    const Case cases[] = {{1000, 4}, {1041, 8}, {1082, 10}, {1123, 14}};
    for (const Case& c : cases) {
        model.Animate(c.time);
        EXPECT_EQ(model.renderObjects[0].world.m[3][0], c.x) << c.time;
        EXPECT_EQ(model.renderObjects[1].world.m[3][0], c.x) << c.time;
        EXPECT_EQ(model.renderObjects[2].world.m[3][0], 0.0f) << c.time;
    }
    model.Release();
    scene.released = true;
}

// The node of each render object is looked up once, for the render objects and
// nodes the scene has: render objects built again or new nodes are looked up again.
TEST(AnimClock, NodesAreFoundAgainForNewRenderObjectsOrNodes)
{
    ResetClock();
    MemoryScene scene;
    Model3DS& model = scene.model;
    model.endFrame = 10;
    // each node scales its object by its own factor
    scene.AddNode("a", {}, {}, {{0, 1.0f, 1.0f, 1.0f}});
    scene.AddNode("b", {}, {}, {{0, 2.0f, 2.0f, 2.0f}});
    ObjectRecord& object = scene.AddObject("a", {}, {});
    // the render objects built again from the object, as the scene builds them
    auto build = [&](const char* name) {
        delete[] model.renderObjects;
        MemoryScene::SetName(object.name, name);
        ASSERT_TRUE(model.BuildRenderObjects());
    };
    build("a");
    model.Animate(1000.0f);
    EXPECT_EQ(model.renderObjects[0].world.m[0][0], 1.0f);
    build("b");
    model.Animate(1041.0f);
    EXPECT_EQ(model.renderObjects[0].world.m[0][0], 2.0f);
    MemoryScene::SetName(model.renderObjects[0].name, "c");
    scene.AddNode("c", {}, {}, {{0, 3.0f, 3.0f, 3.0f}});  // the node list grows
    model.Animate(1082.0f);
    EXPECT_EQ(model.renderObjects[0].world.m[0][0], 3.0f);
    model.Release();
    scene.released = true;
}

// Each frame's world matrix is NodeWorld's bit for bit, also when a node's keys are
// edited in place between frames (down to the sign of a zero) or the object's world
// was written by someone else: a matrix is reused only for a pose of the same bits.
TEST(AnimClock, EveryFramePosesAsNodeWorldWhateverChangedBetween)
{
    ResetClock();
    MemoryScene scene;
    Model3DS& model = scene.model;
    model.endFrame = 10;
    ObjectRecord& node =
        scene.AddNode("a", {{0, 1.0f, 2.0f, 3.0f}}, {{0, 0.5f, 0.0f, 0.0f, 1.0f}}, {{0, 1.0f, 1.0f, 1.0f}});
    scene.AddObject("a", {}, {});
    ASSERT_TRUE(model.BuildRenderObjects());
    struct Edit {
        const char* what;
        void (*apply)(ObjectRecord& node, RenderObject& object);
    };
    const Edit edits[] = {
        {"nothing", [](ObjectRecord&, RenderObject&) {}},
        {"position moved", [](ObjectRecord& n, RenderObject&) { n.positionKeys[0].x = 7.0f; }},
        {"rotation angle", [](ObjectRecord& n, RenderObject&) { n.rotationKeys[0].angle = 1.25f; }},
        {"scale to -0", [](ObjectRecord& n, RenderObject&) { n.scaleKeys[0].sy = -0.0f; }},
        {"scale to +0", [](ObjectRecord& n, RenderObject&) { n.scaleKeys[0].sy = 0.0f; }},
        {"world overwritten", [](ObjectRecord&, RenderObject& o) { o.world.m[3][0] = 99.0f; }},
    };
    float time = 1000.0f;
    for (const Edit& edit : edits) {
        edit.apply(node, model.renderObjects[0]);
        model.Animate(time);
        time += 41.0f;
        const Matrix4 expected = NodeWorld(node, g_keyIndex, g_keyFraction);
        EXPECT_EQ(std::memcmp(&model.renderObjects[0].world, &expected, sizeof(Matrix4)), 0) << edit.what;
    }
    model.Release();
    scene.released = true;
}

}  // namespace
