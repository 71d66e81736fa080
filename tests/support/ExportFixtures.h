// Small 3DS scenes, one for each thing the glTF export must carry: a hierarchy with
// a pivot, an instance, a mirroring mesh matrix, a spline track with ease, a texture
// map's tiling, offset and rotation, a transparent two-sided material, a camera with
// roll, an omni light on an animated node and a spotlight, and damaged keys
// (not-a-number keys, a parent cycle). Each is written with
// the files it names (a BMP texture) into a folder.
#pragma once
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/AuthoredFiles.h"
#include "tools/lib/Images.h"

namespace exportfixtures {

using namespace authored3ds;
using b3ds::Bytes;
using b3ds::Ck;
using b3ds::F32;
using b3ds::Str;
using b3ds::U16;

struct Fixture {
    std::string name;  // the .3ds file's name, without the extension
    Bytes file;
    bool texture = false;  // names checker.bmp beside it
};

inline Bytes MapFloat(uint16_t id, float value) { return Ck(id, {F32(value)}); }

inline Bytes TexCoords(const std::vector<P3>& vertices)
{
    Bytes payload = U16(uint16_t(vertices.size()));
    for (const P3& p : vertices) payload = b3ds::Cat({payload, F32(p.x), F32(p.y)});
    return Ck(0x4140, {payload});
}

inline Bytes Roll(const std::vector<Key>& keys) { return Track(0xB024, keys); }

inline std::vector<Fixture> Fixtures()
{
    const std::vector<uint32_t> smooth(12, 1);
    const P3 ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1}, zero{0, 0, 0};
    const float nan = std::nanf("");
    std::vector<Fixture> all;
    all.push_back(Fixture{
        "hierarchy_pivot",
        SceneFile({MaterialBlock("red", 200, 30, 30), Object("Arm", CubeVertices(2, {1, 1, 1}), CubeFaces(), "red"),
                   Object("Hand", CubeVertices(1, {4, 0, 0}), CubeFaces(), "red", smooth)},
                  {Frames(0, 40),
                   Node(0, "Arm", 0xFFFF,
                        {Pivot({2, 2, 2}), Position({{0, {0, 0, 0}}, {40, {5, 0, 0}}}),
                         Rotation({{0, {0, 0, 0, 1}}, {20, {1.5f, 0, 0, 1}}, {40, {1.5f, 0, 1, 0}}})}),
                   Node(1, "Hand", 0, {Position({{0, {3, 0, 0}}}), Scale({{0, {1, 1, 1}}, {40, {2, 1, 0.5f}}})})}),
    });
    all.push_back(Fixture{
        "instance",
        SceneFile({Object("Box", CubeVertices(), CubeFaces())},
                  {Frames(0, 10), Node(0, "Box", 0xFFFF, {Position({{0, {0, 0, 0}}, {10, {0, 0, 3}}})}),
                   Node(1, "Box", 0xFFFF, {Instance("copy"), Position({{0, {4, 0, 0}}})})}),
    });
    all.push_back(Fixture{
        "mirrored",
        SceneFile({Object("Left", CubeVertices(1, {-3, 0, 0}), CubeFaces(), "", {},
                          {MeshMatrix({-1, 0, 0}, ey, ez, {-2, 0, 0})})},
                  {Frames(0, 0), Node(0, "Left", 0xFFFF, {Position({{0, {-2, 0, 0}}})})}),
    });
    all.push_back(Fixture{
        "tcb_ease",
        SceneFile({Object("Ball", CubeVertices(), CubeFaces(), "", smooth)},
                  {Frames(0, 60), Node(0, "Ball", 0xFFFF,
                                       {Position({{0, {0, 0, 0}, 0, 0, 0, 0, 0.5f},
                                                  {15, {4, 2, 0}, 0.5f, -0.3f, 0.4f, 0.2f, 0.3f},
                                                  {40, {-1, 6, 3}, -0.2f, 0.5f, -0.5f, 1, 0},
                                                  {60, {2, 0, 1}, 0, 0, 0, 0.6f, 0}})})}),
    });
    {
        std::vector<P3> uv;
        for (const P3& p : CubeVertices()) uv.push_back(P3{p.x + 0.5f * p.z, p.y, 0});
        all.push_back(Fixture{
            "uv_transform",
            SceneFile(
                {MaterialBlock("checker", 255, 255, 255,
                               {Ck(0xA200, {Ck(0x0030, {U16(100)}), Ck(0xA300, {Str("checker.bmp")}),
                                            Ck(0xA351, {U16(0)}), MapFloat(0xA354, 2), MapFloat(0xA356, 3),
                                            MapFloat(0xA358, 0.25f), MapFloat(0xA35A, -0.5f), MapFloat(0xA35C, 30)})}),
                 Object("Tile", CubeVertices(), CubeFaces(), "checker", {}, {TexCoords(uv)})},
                {}),
            true,
        });
    }
    all.push_back(Fixture{
        "transparent_two_sided",
        SceneFile({MaterialBlock("glass", 40, 120, 220,
                                 {Percent(0xA050, 60), Ck(0xA081), Percent(0xA084, 30), Percent(0xA040, 50),
                                  Percent(0xA041, 80),
                                  Ck(0xA030, {Ck(0x0011, {b3ds::U8(255), b3ds::U8(255), b3ds::U8(255)})})}),
                   Object("Pane", {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}}, {{0, 1, 2}, {0, 2, 3}}, "glass")},
                  {}),
    });
    {
        const Bytes camera = Ck(0x4700, {F32(10), F32(-10), F32(5), F32(0), F32(0), F32(0), F32(15), F32(35)});
        all.push_back(Fixture{
            "camera_roll",
            SceneFile(
                {Object("Floor", CubeVertices(4, {-2, -2, -1}), CubeFaces()), Ck(0x4000, {Str("Cam"), camera})},
                {Frames(0, 30), Node(0, "Floor", 0xFFFF, {}),
                 Node(1, "Cam", 0xFFFF,
                      {Position({{0, {10, -10, 5}}, {30, {-10, -10, 8}}}), Roll({{0, {15}}, {30, {-40}}})}, 0xB003),
                 Node(2, "Cam", 0xFFFF, {Position({{0, {0, 0, 0}}, {30, {1, 2, 0}}})}, 0xB004)}),
        });
    }
    all.push_back(Fixture{
        "bad_keys",
        SceneFile({Object("A", CubeVertices(), CubeFaces()), Object("B", CubeVertices(1, {2, 0, 0}), CubeFaces())},
                  {Frames(0, 20),
                   Node(0, "A", 1,
                        {Position({{0, {0, 0, 0}}, {5, {nan, 1, 1}}, {10, {1, 2, 3}}}),
                         Rotation({{0, {nan, 0, 0, 1}}, {20, {1, 0, 0, 1}}})}),
                   Node(1, "B", 0, {Position({{0, {1, 0, 0}}, {20, {0, 4, 0}}})})}),
    });
    {
        const Bytes omni = Ck(0x4600, {F32(0), F32(-6), F32(4), Ck(0x0010, {F32(1), F32(0.8f), F32(0.5f)}),
                                       Ck(0x465B, {F32(1.5f)}), Ck(0x4625), Ck(0x465A, {F32(40)})});
        const Bytes spot = Ck(0x4600, {F32(5), F32(5), F32(8), Ck(0x4610, {F32(0), F32(0), F32(0), F32(30), F32(50)}),
                                       Ck(0x0011, {b3ds::U8(255), b3ds::U8(255), b3ds::U8(255)})});
        all.push_back(Fixture{
            "lights",
            SceneFile({Object("Floor", CubeVertices(4, {-2, -2, -1}), CubeFaces()), Ck(0x4000, {Str("Omni"), omni}),
                       Ck(0x4000, {Str("Spot"), spot})},
                      {Frames(0, 20), Node(0, "Floor", 0xFFFF, {}),
                       Node(1, "Omni", 0xFFFF, {Position({{0, {0, -6, 4}}, {20, {6, -6, 4}}})}, 0xB005)}),
        });
    }
    (void)ex, (void)zero;
    return all;
}

// Writes the fixture's file (NAME.3ds) and the texture it names into folder; the
// model's path.
inline std::filesystem::path WriteFixture(const Fixture& fixture, const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / (fixture.name + ".3ds");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(fixture.file.data()), std::streamsize(fixture.file.size()));
    if (fixture.texture) {
        tools::Picture picture(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                picture.Set(x, y, (x + y) % 2 ? tools::Rgba{250, 250, 250} : tools::Rgba{20, 60, 200});
        std::string error;
        tools::WriteBmp(picture, (folder / "checker.bmp").string(), &error);
    }
    return path;
}

}  // namespace exportfixtures
