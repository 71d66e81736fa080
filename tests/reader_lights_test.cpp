// The file's lights as the reader keeps them for the authored view (the ambient light,
// omni lights, spotlights and their keyframer nodes), and that reading them changes
// nothing of what a classic load keeps or reports.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/Model3DS.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"

using namespace b3ds;

namespace {

constexpr uint16_t NONE = 0xFFFF;

// A light object block between two meshes, so that a walk out of step shows in the
// classic records.
Bytes LampFile(const Bytes& light)
{
    const Bytes mesh = Ck(0x4100, {Ck(0x4110, {U16(1), F32(1), F32(2), F32(3)})});
    return MeshFile(
        {Ck(0x4000, {Str("Before"), mesh}), Ck(0x4000, {Str("Lamp"), light}), Ck(0x4000, {Str("After"), mesh})});
}

void ExpectPoint(const Vec3& got, const Vec3& want, const char* what)
{
    EXPECT_TRUE(got.x == want.x && got.y == want.y && got.z == want.z)
        << what << " " << got.x << " " << got.y << " " << got.z;
}

void ExpectLight(const AuthoredLight& got, const AuthoredLight& want, const std::string& name)
{
    SCOPED_TRACE(name);
    ExpectPoint(got.position, want.position, "position");
    EXPECT_EQ(got.hasColour, want.hasColour);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(got.colour[c], want.colour[c]) << c;
    EXPECT_FLOAT_EQ(got.multiplier, want.multiplier);
    EXPECT_EQ(got.off, want.off);
    EXPECT_EQ(got.attenuated, want.attenuated);
    EXPECT_FLOAT_EQ(got.innerRange, want.innerRange);
    EXPECT_FLOAT_EQ(got.outerRange, want.outerRange);
    EXPECT_EQ(got.spot, want.spot);
    ExpectPoint(got.target, want.target, "target");
    EXPECT_FLOAT_EQ(got.hotspot, want.hotspot);
    EXPECT_FLOAT_EQ(got.falloff, want.falloff);
    EXPECT_FLOAT_EQ(got.roll, want.roll);
    EXPECT_EQ(got.overshoot, want.overshoot);
}

TEST(ReaderLights, EachKindAndField)
{
    struct Case {
        const char* name;
        Bytes light;  // the light chunk of the object block "Lamp"
        bool kept;
        AuthoredLight want;
        const char* report;  // what the one diagnostic of the authored view says, or null
    };
    const Case cases[] = {
        {"omni, float colour and multiplier",
         Light(1, 2, 3, {ColourFloat(1, 0.5f, 0.25f), Ck(0x465B, {F32(2)})}),
         true,
         {.position = {1, 2, 3}, .hasColour = true, .colour = {1, 0.5f, 0.25f}, .multiplier = 2},
         nullptr},
        {"omni, byte colour, attenuation and ranges",
         Light(0, 0, 0, {Colour24(255, 0, 51), Ck(0x4625), Ck(0x4659, {F32(10)}), Ck(0x465A, {F32(100)})}),
         true,
         {.hasColour = true, .colour = {1, 0, 0.2f}, .attenuated = true, .innerRange = 10, .outerRange = 100},
         nullptr},
        {"off",
         Light(0, 0, 5, {ColourFloat(1, 1, 1), Ck(0x4620)}),
         true,
         {.position = {0, 0, 5}, .hasColour = true, .off = true},
         nullptr},
        {"no colour chunk: white", Light(5, 6, 7), true, {.position = {5, 6, 7}}, nullptr},
        {"the last colour chunk counts",
         Light(0, 0, 0, {Colour24(0, 0, 0), ColourFloat(0.5f, 0.5f, 0.5f)}),
         true,
         {.hasColour = true, .colour = {0.5f, 0.5f, 0.5f}},
         nullptr},
        {"spotlight with roll and overshoot",
         Light(0, 0, 10, {Spot(1, 2, 0, 30, 45, {Ck(0x4656, {F32(15)}), Ck(0x4652)}), ColourFloat(0, 1, 0)}),
         true,
         {.position = {0, 0, 10},
          .hasColour = true,
          .colour = {0, 1, 0},
          .spot = true,
          .target = {1, 2, 0},
          .hotspot = 30,
          .falloff = 45,
          .roll = 15,
          .overshoot = true},
         nullptr},
        {"light chunk too short for its position",
         Ck(0x4600, {F32(1), F32(2)}),
         false,
         {},
         "its 14 bytes are too few for its fields"},
        {"spot chunk too short for its cone",
         Light(0, 0, 0, {Ck(0x4610, {F32(0), F32(0), F32(0), F32(30)})}),
         false,
         {},
         "its 22 bytes are too few for its fields"},
        {"colour chunk too short",
         Light(0, 0, 0, {Ck(0x0010, {F32(1), F32(1)})}),
         true,
         {},
         "its 14 bytes are too few for its fields"},
        {"bytes after a range",
         Light(0, 0, 0, {Ck(0x465A, {F32(100), U16(7)})}),
         true,
         {.outerRange = 100},
         "2 bytes after its fields are skipped"},
    };
    Model3DS unlit;
    DiagnosticsScope diagnostics;
    ASSERT_TRUE(LoadBytes(unlit, LampFile(Ck(0x4F00))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = LampFile(c.light);
        for (const bool seekable : {true, false}) {
            Model3DS model;
            ASSERT_TRUE(seekable ? LoadBytes(model, file) : LoadBytesUnseekable(model, file));
            // classic: the records and the reports of a file without the light, the light noted
            EXPECT_EQ(Describe(model), Describe(unlit));
            EXPECT_TRUE(diagnostics.Take().empty());
            EXPECT_TRUE(model.hasLights);
            ASSERT_EQ(model.authored.objects.size(), 3u);
            EXPECT_FALSE(model.authored.objects[0].hasLight);
            EXPECT_FALSE(model.authored.objects[2].hasLight);
            const AuthoredObject& lamp = model.authored.objects[1];
            EXPECT_EQ(lamp.hasLight, c.kept);
            if (c.kept) ExpectLight(lamp.light, c.want, c.name);
            const auto& reports = model.authored.quietReports;
            if (c.report == nullptr) {
                EXPECT_TRUE(reports.empty()) << reports.front().second;
                continue;
            }
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].second.find(c.report), std::string::npos) << reports[0].second;
        }
    }
}

TEST(ReaderLights, FileLightsListsTheKeptLightsInFileOrder)
{
    DiagnosticsScope diagnostics;
    const Bytes file = MeshFile({Ck(0x4000, {Str("Omni01"), Light(1, 0, 0)}), Ck(0x4000, {Str("Box")}),
                                 Ck(0x4000, {Str("Cut"), Ck(0x4600, {F32(1)})}),
                                 Ck(0x4000, {Str("Spot01"), Light(0, 0, 1, {Spot(0, 0, 0, 10, 20)})})});
    Model3DS model;
    ASSERT_TRUE(LoadBytes(model, file));
    const std::vector<NamedLight> lights = model.FileLights();
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_STREQ(lights[0].name, "Omni01");
    EXPECT_FALSE(lights[0].light->spot);
    EXPECT_STREQ(lights[1].name, "Spot01");
    EXPECT_TRUE(lights[1].light->spot);
    EXPECT_TRUE(Model3DS().FileLights().empty());
}

TEST(ReaderLights, AmbientLightAndColoursOutsideLights)
{
    struct Case {
        const char* name;
        Bytes file;
        bool hasAmbient;
        float ambient[3];
    };
    const Case cases[] = {
        {"float ambient", MeshFile({Ck(0x2100, {ColourFloat(0.1f, 0.2f, 0.3f)})}), true, {0.1f, 0.2f, 0.3f}},
        {"byte ambient", MeshFile({Ck(0x2100, {Colour24(51, 102, 255)})}), true, {0.2f, 0.4f, 1}},
        {"ambient without a colour", MeshFile({Ck(0x2100)}), false, {0, 0, 0}},
        // light chunks in no light or ambient light fill nothing and report nothing
        {"stray colour",
         MeshFile({ColourFloat(1, 1, 1), Ck(0x4000, {Str("A"), ColourFloat(1, 1, 1)})}),
         false,
         {0, 0, 0}},
        {"stray light fields",
         MeshFile({Ck(0x465A, {F32(1), U16(0)}), Ck(0x4620), Spot(0, 0, 0, 1, 2, {Ck(0x4656, {F32(3)})})}),
         false,
         {0, 0, 0}},
    };
    DiagnosticsScope diagnostics;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model3DS model;
        ASSERT_TRUE(LoadBytes(model, c.file));
        EXPECT_TRUE(diagnostics.Take().empty());
        EXPECT_TRUE(model.authored.quietReports.empty());
        EXPECT_FALSE(model.hasLights);
        EXPECT_EQ(model.authored.hasAmbient, c.hasAmbient);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(model.authored.ambient[i], c.ambient[i]) << i;
    }
}

TEST(ReaderLights, LightOutsideAnObjectBlockIsNotedAndReportedInTheAuthoredViewAlone)
{
    DiagnosticsScope diagnostics;
    Model3DS model;
    ASSERT_TRUE(LoadBytes(model, MeshFile({Light(1, 2, 3, {ColourFloat(1, 0, 0)})})));
    EXPECT_TRUE(diagnostics.Take().empty());
    EXPECT_TRUE(model.hasLights);
    EXPECT_TRUE(model.authored.objects.empty());
    ASSERT_EQ(model.authored.quietReports.size(), 1u);
    EXPECT_NE(model.authored.quietReports[0].second.find("no object block precedes it"), std::string::npos);
}

TEST(ReaderLights, LightNodesKeepTheirTracks)
{
    using namespace authored3ds;
    DiagnosticsScope diagnostics;
    const Bytes file =
        SceneFile({Ck(0x4000, {Str("Omni01"), Light(0, 0, 0)}),
                   Ck(0x4000, {Str("Spot01"), Light(0, 0, 9, {Spot(0, 0, 0, 20, 40)})})},
                  {Frames(0, 100),
                   Node(1, "Omni01", NONE,
                        {Position({{0, {1, 2, 3}}}), Track(0xB025, {{0, {1, 0, 0}}, {50, {0, 1, 0.5f}}})}, 0xB005),
                   Node(2, "Spot01", NONE,
                        {Position({{0, {0, 0, 9}}}), Track(0xB027, {{0, {20}}, {10, {25}}}), Track(0xB028, {{0, {40}}}),
                         Track(0xB024, {{0, {5}}}), Track(0xB025, {{0, {1, 1, 1}}})},
                        0xB007),
                   Node(3, "Spot01", NONE, {Position({{0, {4, 5, 6}}})}, 0xB006),
                   Node(4, "$AMBIENT$", NONE, {Track(0xB025, {{0, {0.25f, 0.25f, 0.25f}}})}, 0xB001)});
    Model3DS model;
    ASSERT_TRUE(LoadBytes(model, file));
    EXPECT_TRUE(diagnostics.Take().empty());
    EXPECT_TRUE(model.authored.quietReports.empty());
    EXPECT_EQ(model.numNodes, 0);
    ASSERT_EQ(model.authored.nodes.size(), 4u);
    const AuthoredNode& omni = model.authored.nodes[0];
    EXPECT_EQ(omni.kind, AuthoredNodeKind::Light);
    EXPECT_EQ(omni.name, "Omni01");
    ASSERT_EQ(omni.position.keys.size(), 1u);
    EXPECT_FLOAT_EQ(omni.position.keys[0].value[2], 3);
    ASSERT_EQ(omni.colour.keys.size(), 2u);
    EXPECT_EQ(omni.colour.keys[1].frame, 50);
    EXPECT_FLOAT_EQ(omni.colour.keys[1].value[1], 1);
    EXPECT_FLOAT_EQ(omni.colour.keys[1].value[2], 0.5f);
    const AuthoredNode& spot = model.authored.nodes[1];
    EXPECT_EQ(spot.kind, AuthoredNodeKind::SpotLight);
    ASSERT_EQ(spot.hotspot.keys.size(), 2u);
    EXPECT_FLOAT_EQ(spot.hotspot.keys[1].value[0], 25);
    ASSERT_EQ(spot.falloff.keys.size(), 1u);
    EXPECT_FLOAT_EQ(spot.falloff.keys[0].value[0], 40);
    ASSERT_EQ(spot.roll.keys.size(), 1u);
    EXPECT_FLOAT_EQ(spot.roll.keys[0].value[0], 5);
    EXPECT_EQ(spot.colour.keys.size(), 1u);
    const AuthoredNode& target = model.authored.nodes[2];
    EXPECT_EQ(target.kind, AuthoredNodeKind::SpotTarget);
    EXPECT_EQ(target.name, "Spot01");
    ASSERT_EQ(target.position.keys.size(), 1u);
    EXPECT_FLOAT_EQ(target.position.keys[0].value[0], 4);
    const AuthoredNode& ambient = model.authored.nodes[3];
    EXPECT_EQ(ambient.kind, AuthoredNodeKind::Ambient);
    ASSERT_EQ(ambient.colour.keys.size(), 1u);
    EXPECT_FLOAT_EQ(ambient.colour.keys[0].value[0], 0.25f);
}

TEST(ReaderLights, LyingKeyCountsInLightTracksAreCutWithOneKindOfReport)
{
    // each track claims 30000 keys and holds one: each is cut to what it holds, and the
    // reports fold into one line when the authored view gives them
    DiagnosticsScope diagnostics;
    const Bytes key = Cat({KeyHeader(0), F32(1), F32(0), F32(0)});
    const Bytes lying = Ck(0xB025, {TrackHeader(30000), key});
    const Bytes node =
        Ck(0xB005, {Ck(0xB010, {Str("Omni01"), U16(0), U16(0), U16(NONE)}), lying, Ck(0xB027, {TrackHeader(30000)})});
    Model3DS model;
    ASSERT_TRUE(LoadBytes(model, KeyframerFile({node, node, node})));
    EXPECT_TRUE(diagnostics.Take().empty());
    ASSERT_EQ(model.authored.nodes.size(), 3u);
    for (const AuthoredNode& n : model.authored.nodes) {
        ASSERT_EQ(n.colour.keys.size(), 1u);
        EXPECT_FLOAT_EQ(n.colour.keys[0].value[0], 1);
        EXPECT_TRUE(n.hotspot.present);
        EXPECT_TRUE(n.hotspot.keys.empty());
    }
    std::set<std::string> kinds;
    for (const auto& [kind, line] : model.authored.quietReports) kinds.insert(kind);
    EXPECT_EQ(model.authored.quietReports.size(), 6u);
    EXPECT_EQ(kinds.size(), 1u);
    EXPECT_NE(model.authored.quietReports[0].second.find("key count 30000 cut to 1"), std::string::npos)
        << model.authored.quietReports[0].second;
}

}  // namespace
