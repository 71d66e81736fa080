// Keyframer chunks: frame range, node header, pivot and the three key tracks,
// including keys that carry spline fields.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "model/Model3DS.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/ModelChecks.h"

using namespace b3ds;
using modelcheck::CheckInvariants;

namespace {

// Each test builds a chunk file in memory, loads it into a fresh model and checks the stored
// values. It then takes the diagnostics, so a load that should be quiet fails the test if the
// reader reports anything.
class ReaderKeyframer : public ::testing::Test {
protected:
    // Googletest makes a new fixture object per test, so lines reported in one test cannot show up
    // in the next.
    DiagnosticsScope diagnostics_;
};

// Node header: name, two flag words, parent index.
Bytes NodeHeader(const std::string& name) { return Ck(0xB010, {Str(name), U16(0x4000), U16(0), U16(0xFFFF)}); }

// Leaving out NodeHeader from the children gives a node with an empty name, which several track
// tests use.
Bytes Node(std::initializer_list<Bytes> children) { return Ck(0xB002, children); }

// Scale keys have the same layout, so this builds them too. The flags go into the key header only:
// no spline floats are written for them, so a key that announces some has to be put together by
// hand.
Bytes PositionKeyBytes(uint32_t frame, float a, float b, float c, uint16_t flags = 0)
{
    return Cat({KeyHeader(frame, flags), F32(a), F32(b), F32(c)});
}

// The angle comes before the axis. The axis is in the file's own order, with y and z not yet
// exchanged as they are in the model.
Bytes RotationKeyBytes(uint32_t frame, float angle, float x, float y, float z)
{
    return Cat({KeyHeader(frame), F32(angle), F32(x), F32(y), F32(z)});
}

// Comparing bit patterns pins the exact rounding of an angle. It also tells -0.0f from 0.0f, which
// a float comparison takes as equal.
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// The end frame is the second value of a 0xB008 chunk. In the case "one" the values 10 and 100
// give 100, and a file without the chunk leaves 0.
TEST_F(ReaderKeyframer, FrameRange)
{
    struct Case {
        const char* what;
        Bytes file;
        int32_t endFrame;
    };
    // The value 0x80000001 becomes -2147483647, which shows that the end frame is not cut to 16
    // bits as key frames are.
    const Case cases[] = {
        {"none", KeyframerFile({Node({NodeHeader("A")})}), 0},
        {"one", KeyframerFile({Ck(0xB008, {U32(10), U32(100)})}), 100},
        {"the last read wins", KeyframerFile({Ck(0xB008, {U32(0), U32(100)}), Ck(0xB008, {U32(0), U32(30)})}), 30},
        {"stored whole as 32 bits", KeyframerFile({Ck(0xB008, {U32(0), U32(0x80000001u)})}), int32_t(0x80000001u)},
        {"outside the keyframer section too", Ck(0x4D4D, {Ck(0xB008, {U32(0), U32(7)})}), 7},
    };
    for (const Case& c : cases) {
        // A new model per case keeps an end frame from an earlier case from hiding a missing one.
        Model3DS model;
        ASSERT_TRUE(LoadBytes(model, c.file));
        EXPECT_EQ(model.endFrame, c.endFrame) << c.what;
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// Three 0xB002 chunks give three nodes, whether or not they have a header. The ambient and camera
// blocks add none, although they hold node headers too.
TEST_F(ReaderKeyframer, NodesAndTheirNames)
{
    Model3DS model;
    const Bytes file = KeyframerFile({
        Node({NodeHeader("Box"), Ck(0xB013, {F32(1), F32(2), F32(3)})}),
        Node({Ck(0xB013, {F32(1), F32(2), F32(3)})}),  // no header: empty name
        Ck(0xB001, {NodeHeader("Ambient")}),           // other node kinds are skipped
        Ck(0xB003, {NodeHeader("Camera")}), Node({NodeHeader("First"), NodeHeader("Second")}),  // the last header wins
    });
    ASSERT_TRUE(LoadBytes(model, file));
    // The two spaces in a row come from the empty name of the node without a header. "First" is
    // gone because "Second" overwrote it in the same node.
    EXPECT_EQ(Describe(model), "objects[] materials[] nodes[Box 0p 0r 0s  0p 0r 0s Second 0p 0r 0s] end 0");
    // A track that is absent leaves a null pointer. A track that is present with zero keys gives a
    // non-null array instead, as KeyCounts checks.
    for (const ObjectRecord& node : model.nodes) {
        EXPECT_EQ(node.positionKeys, nullptr);
        EXPECT_EQ(node.rotationKeys, nullptr);
        EXPECT_EQ(node.scaleKeys, nullptr);
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// Positions change from the file's axis order to the model's: y and z are exchanged and no sign
// changes. The file's (-4, 5.5, 6) is stored as x -4, y 6, z 5.5. Scale values keep the file's
// order.
TEST_F(ReaderKeyframer, PositionAndScaleKeys)
{
    Model3DS model;
    const Bytes file = KeyframerFile({Node({
        NodeHeader("N"),
        Ck(0xB020, {TrackHeader(2), PositionKeyBytes(0, 1, 2, 3), PositionKeyBytes(20, -4, 5.5f, 6)}),
        Ck(0xB022, {TrackHeader(1), PositionKeyBytes(7, 1, 2, 3)}),
    })});
    ASSERT_TRUE(LoadBytes(model, file));
    const ObjectRecord& node = model.nodes[0];
    // This must stop the test on failure, because the lines below index two keys.
    ASSERT_EQ(node.numPositionKeys, 2);
    EXPECT_EQ(node.positionKeys[0].frame, 0);
    EXPECT_EQ(node.positionKeys[0].x, 1.0f);
    EXPECT_EQ(node.positionKeys[0].y, 3.0f);
    EXPECT_EQ(node.positionKeys[0].z, 2.0f);
    EXPECT_EQ(node.positionKeys[1].frame, 20);
    EXPECT_EQ(node.positionKeys[1].x, -4.0f);
    EXPECT_EQ(node.positionKeys[1].y, 6.0f);
    EXPECT_EQ(node.positionKeys[1].z, 5.5f);
    ASSERT_EQ(node.numScaleKeys, 1);
    EXPECT_EQ(node.scaleKeys[0].frame, 7);
    // No exchange here: the file's (1, 2, 3) stays sx 1, sy 2, sz 3.
    EXPECT_EQ(node.scaleKeys[0].sx, 1.0f);
    EXPECT_EQ(node.scaleKeys[0].sy, 2.0f);
    EXPECT_EQ(node.scaleKeys[0].sz, 3.0f);
    EXPECT_EQ(node.numRotationKeys, 0) << "a node with only some tracks";
    EXPECT_EQ(node.rotationKeys, nullptr);
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// A key's frame is the low 16 bits of the file's 32, taken as signed. So 0x10005 gives 5, 0x7FFF
// stays 32767, and 0x8000 wraps to -32768.
TEST_F(ReaderKeyframer, FramesAreSigned16Bit)
{
    struct Case {
        uint32_t fileFrame;
        int32_t frame;
    };
    const Case cases[] = {{0, 0},           {100, 100},   {0x10005, 5},     {0x7FFF, 32767},
                          {0x8000, -32768}, {0xFFFF, -1}, {0xFFFFFFFFu, -1}};
    for (const Case& c : cases) {
        Model3DS model;
        // The same frame goes through all three track kinds, so the rule is checked for each of
        // them.
        const Bytes file = KeyframerFile({Node({
            Ck(0xB020, {TrackHeader(1), PositionKeyBytes(c.fileFrame, 0, 0, 0)}),
            Ck(0xB021, {TrackHeader(1), RotationKeyBytes(c.fileFrame, 0, 0, 0, 1)}),
            Ck(0xB022, {TrackHeader(1), PositionKeyBytes(c.fileFrame, 1, 1, 1)}),
        })});
        ASSERT_TRUE(LoadBytes(model, file));
        const ObjectRecord& node = model.nodes[0];
        EXPECT_EQ(node.positionKeys[0].frame, c.frame) << std::hex << c.fileFrame;
        EXPECT_EQ(node.rotationKeys[0].frame, c.frame) << std::hex << c.fileFrame;
        EXPECT_EQ(node.scaleKeys[0].frame, c.frame) << std::hex << c.fileFrame;
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// The key count is a signed 16-bit value, limited by the bytes the chunk really has. A count of
// 0x8000 is -32768 and reads as no keys, and 500 declared over two whole keys gives 2.
TEST_F(ReaderKeyframer, KeyCounts)
{
    struct Case {
        const char* what;
        Bytes track;
        int32_t keys;
        const char* warning;  // "" for none
    };
    // In the second case a count read as 32 bits would be 65539, not 3, and would bring a warning
    // about the cut.
    const Case cases[] = {
        {"zero keys: the header only", Ck(0xB020, {TrackHeader(0)}), 0, ""},
        {"the high half is ignored", Ck(0xB020, {TrackHeader(3, 1), Repeat(PositionKeyBytes(1, 0, 0, 0), 3)}), 3, ""},
        {"negative: no keys", Ck(0xB020, {TrackHeader(0x8000), Repeat(PositionKeyBytes(1, 0, 0, 0), 2)}), 0,
         "key count -32768 is negative, read as no keys"},
        {"-1: no keys", Ck(0xB022, {TrackHeader(0xFFFF)}), 0, "key count -1 is negative"},
        {"more than the chunk holds", Ck(0xB020, {TrackHeader(500), Repeat(PositionKeyBytes(1, 0, 0, 0), 2)}), 2,
         "key count 500 cut to 2"},
    };
    for (const Case& c : cases) {
        Model3DS model;
        // A material after the track shows that the walk stayed in step.
        ASSERT_TRUE(
            LoadBytes(model, Ck(0x4D4D, {Ck(0xB000, {Node({c.track})}), Ck(0xAFFF, {Ck(0xA000, {Str("after")})})})));
        // The material block follows the whole keyframer section, so it is found only if the walk
        // left the track at its declared end, even when keys in it were not read.
        ASSERT_EQ(model.numMaterials, 1) << c.what;
        EXPECT_STREQ(model.materials[0].name, "after") << c.what;
        const ObjectRecord& node = model.nodes[0];
        // A case has either a position or a scale track, so the sum is the count of the one that
        // is there.
        const int32_t count = node.numPositionKeys + node.numScaleKeys;
        EXPECT_EQ(count, c.keys) << c.what;
        EXPECT_TRUE(node.positionKeys != nullptr || node.scaleKeys != nullptr)
            << "an empty array, not none: " << c.what;
        // Taking the lines inside the loop ties them to this case; a leftover line would break the
        // next case's count.
        const auto warnings = diagnostics_.Take();
        if (std::string(c.warning).empty()) {
            // The message part is evaluated only when the check fails, and then there is at least
            // one line, so warnings[0] is valid.
            EXPECT_TRUE(warnings.empty()) << c.what << ": " << warnings[0];
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.what;
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
}

TEST_F(ReaderKeyframer, RotationKeysAccumulateTheWeightedAngle)
{
    Model3DS model;
    const Bytes file = KeyframerFile(
        {Node({Ck(0xB021, {TrackHeader(3), RotationKeyBytes(0, 0, 0, 0, -1), RotationKeyBytes(10, 0.5f, 0, 0, -1),
                           RotationKeyBytes(20, 0.25f, 0, 0, -1)})})});
    ASSERT_TRUE(LoadBytes(model, file));
    const ObjectRecord& node = model.nodes[0];
    ASSERT_EQ(node.numRotationKeys, 3);
    // -1.57f, then (-1 * 0.5f) + -1.57f and (-1 * 0.25f) + that, each rounded to single precision.
    const uint32_t angles[] = {0xBFC8F5C3u, 0xC0047AE2u, 0xC0147AE2u};
    const int32_t frames[] = {0, 10, 20};
    for (int i = 0; i < 3; ++i) {
        const RotationKey& key = node.rotationKeys[i];
        EXPECT_EQ(key.frame, frames[i]);
        EXPECT_EQ(Bits(key.angle), angles[i]) << i << ": " << key.angle;
        EXPECT_EQ(key.wx, 0.0f);
        // Weights are squares of the axis components, so the file's z of -1 gives wy = 1. The sign
        // survives only in the angle.
        EXPECT_EQ(key.wy, 1.0f);
        EXPECT_EQ(key.wz, 0.0f);
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// The weights are wx = x * x, wy = z * z and wz = y * y in the file's axes, while the angle uses
// the signed sum x + y + z. For (0.6, 0, 0.8) that is wx 0.36, wy 0.64 and an angle of 1.4 * 1 -
// 0.57 = 0.83.
TEST_F(ReaderKeyframer, RotationKeyWeightsAndSigns)
{
    struct Case {
        const char* what;
        float a, x, y, z;  // second key as in the file; the first is (1, 0, 0, 1)
        uint32_t angle;    // second key's stored angle
        float wx, wy, wz;
    };
    // First key: 1 - 1.57f = -0.57000005f (0xBF11EB86).
    const Case cases[] = {
        {"axis +x", 0.5f, 1, 0, 0, Bits(0.5f + -0.57000005f), 1, 0, 0},
        {"axis -y (file)", 0.5f, 0, -1, 0, Bits(-0.5f + -0.57000005f), 0, 0, 1},
        {"axis +z (file) is the up weight", 2.0f, 0, 0, 1, Bits(2.0f + -0.57000005f), 0, 1, 0},
        {"a skew axis sums its components", 1.0f, 0.6f, 0.0f, 0.8f, Bits((0.8f + 0.6f) * 1.0f + -0.57000005f),
         0.6f * 0.6f, 0.8f * 0.8f, 0.0f},
    };
    for (const Case& c : cases) {
        Model3DS model;
        const Bytes file = KeyframerFile({Node(
            {Ck(0xB021, {TrackHeader(2), RotationKeyBytes(0, 1, 0, 0, 1), RotationKeyBytes(5, c.a, c.x, c.y, c.z)})})});
        ASSERT_TRUE(LoadBytes(model, file));
        const RotationKey* keys = model.nodes[0].rotationKeys;
        // The first key is the same in all cases, and its stored angle is the base the second one
        // adds to. Checking it here separates a wrong base from a wrong weighting.
        EXPECT_EQ(Bits(keys[0].angle), 0xBF11EB86u) << c.what;
        EXPECT_EQ(Bits(keys[1].angle), c.angle) << c.what << ": " << keys[1].angle;
        EXPECT_EQ(keys[1].wx, c.wx) << c.what;
        EXPECT_EQ(keys[1].wy, c.wy) << c.what;
        EXPECT_EQ(keys[1].wz, c.wz) << c.what;
    }
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// The axis sum here is -1, so weighting the first key would give -3 - 1.57 = -4.57 instead of
// 1.43. In the other rotation tests the first key has angle 0 or an axis sum of 1, where the
// difference would not show.
TEST_F(ReaderKeyframer, OneRotationKeyIsNotWeightedByItsAxis)
{
    Model3DS model;
    ASSERT_TRUE(
        LoadBytes(model, KeyframerFile({Node({Ck(0xB021, {TrackHeader(1), RotationKeyBytes(0, 3, 0, -1, 0)})})})));
    EXPECT_EQ(Bits(model.nodes[0].rotationKeys[0].angle), Bits(3.0f - 1.57f));
    EXPECT_EQ(model.nodes[0].rotationKeys[0].wz, 1.0f);
}

// A key's flags announce optional spline floats (bits 0x01..0x10) before its values.
TEST_F(ReaderKeyframer, SplineFieldsAreSkipped)
{
    // One float is skipped for each set bit among the low five: 0x001F skips five, 0x000A two,
    // 0x0060 none. Most skipped floats are 99, so a wrong count would push a 99 into a key's
    // values or shift the keys after it.
    Model3DS model;
    const Bytes file = KeyframerFile({Node({
        Ck(0xB020, {TrackHeader(4),
                    KeyHeader(0, 0x0001),
                    F32(0.5f),
                    F32(1),
                    F32(2),
                    F32(3),  // tension
                    KeyHeader(10, 0x001F),
                    Repeat(F32(99), 5),
                    F32(4),
                    F32(5),
                    F32(6),  // all five
                    KeyHeader(20, 0x000A),
                    F32(99),
                    F32(99),
                    F32(7),
                    F32(8),
                    F32(9),  // continuity, ease-to
                    KeyHeader(30, 0x0060),
                    F32(10),
                    F32(11),
                    F32(12)}),  // bits above 0x10: none
        Ck(0xB021, {TrackHeader(2), KeyHeader(0, 0x0018), F32(99), F32(99), F32(1), F32(0), F32(0), F32(1),
                    KeyHeader(5, 0x0004), F32(99), F32(0.5f), F32(0), F32(0), F32(1)}),
        Ck(0xB022, {TrackHeader(1), KeyHeader(0, 0x0010), F32(99), F32(2), F32(3), F32(4)}),
    })});
    ASSERT_TRUE(LoadBytes(model, file));
    const ObjectRecord& node = model.nodes[0];
    ASSERT_EQ(node.numPositionKeys, 4);
    // Each row is frame, x, y, z with the exchange already done, so the file's (1, 2, 3) appears
    // as 1, 3, 2.
    const float expected[4][4] = {{0, 1, 3, 2}, {10, 4, 6, 5}, {20, 7, 9, 8}, {30, 10, 12, 11}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(node.positionKeys[i].frame, int32_t(expected[i][0])) << i;
        EXPECT_EQ(node.positionKeys[i].x, expected[i][1]) << i;
        EXPECT_EQ(node.positionKeys[i].y, expected[i][2]) << i;
        EXPECT_EQ(node.positionKeys[i].z, expected[i][3]) << i;
    }
    ASSERT_EQ(node.numRotationKeys, 2);
    EXPECT_EQ(Bits(node.rotationKeys[0].angle), Bits(1.0f - 1.57f));
    // The skipped floats take no part in the sum: 0.5 * 1 is added to the first key's -0.57,
    // giving about -0.07.
    EXPECT_EQ(Bits(node.rotationKeys[1].angle), Bits(0.5f + (1.0f - 1.57f)));
    EXPECT_EQ(node.rotationKeys[1].wy, 1.0f);
    ASSERT_EQ(node.numScaleKeys, 1);
    EXPECT_EQ(node.scaleKeys[0].sx, 2.0f);
    EXPECT_EQ(node.scaleKeys[0].sz, 4.0f);
    EXPECT_TRUE(diagnostics_.Take().empty());
}

// The second key has three floats after its header, but its flag claims the first as a spline
// field. That leaves two for three values, so the key is dropped and the count becomes 1.
TEST_F(ReaderKeyframer, TrackEndingInsideAKeyKeepsTheKeysBefore)
{
    Model3DS model;
    // Two keys declared; the second announces a spline field that leaves its values short.
    const Bytes file = KeyframerFile({Node({Ck(0xB020, {TrackHeader(2), PositionKeyBytes(0, 1, 2, 3),
                                                        KeyHeader(1, 0x0001), F32(0), F32(1), F32(2)})}),
                                      Node({NodeHeader("next")})});
    ASSERT_TRUE(LoadBytes(model, file));
    // The node called "next" shows that the short track does not disturb the following sibling.
    EXPECT_EQ(Describe(model), "objects[] materials[] nodes[ 1p 0r 0s next 0p 0r 0s] end 0");
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    // Keys are numbered from 0 in the message, so key 1 is the second one.
    EXPECT_NE(warnings[0].find("the track ends inside key 1 of 2"), std::string::npos) << warnings[0];
}

// The later track takes the place of the earlier one and is not appended: one key and then two
// give 2, not 3. The reader reports the replacement.
TEST_F(ReaderKeyframer, ASecondTrackReplacesTheFirst)
{
    Model3DS model;
    const Bytes file = KeyframerFile({Node({Ck(0xB022, {TrackHeader(1), PositionKeyBytes(0, 1, 1, 1)}),
                                            Ck(0xB022, {TrackHeader(2), Repeat(PositionKeyBytes(3, 2, 2, 2), 2)})})});
    ASSERT_TRUE(LoadBytes(model, file));
    ASSERT_EQ(model.nodes[0].numScaleKeys, 2);
    EXPECT_EQ(model.nodes[0].scaleKeys[0].sx, 2.0f);
    const auto warnings = diagnostics_.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("a second scale track"), std::string::npos) << warnings[0];
}

// The two files differ only in the 0xB013 chunk, so a name, count or end frame changed by the
// pivot would make the descriptions differ.
TEST_F(ReaderKeyframer, PivotChangesNothing)
{
    Model3DS with;
    Model3DS without;
    ASSERT_TRUE(LoadBytes(with, KeyframerFile({Node({NodeHeader("P"), Ck(0xB013, {F32(1), F32(2), F32(3)})})})));
    ASSERT_TRUE(LoadBytes(without, KeyframerFile({Node({NodeHeader("P")})})));
    EXPECT_EQ(Describe(with), Describe(without));
    EXPECT_TRUE(diagnostics_.Take().empty());
}

}  // namespace
