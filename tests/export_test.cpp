// The glTF export of the hand-made fixtures, read back with tinygltf: what each
// feature becomes (pivot, instance, mirroring mesh matrix, spline track, texture
// mapping, transparent two-sided material, camera with roll), the .gltf with its
// files beside it, and the command line's errors (a wrong name, a model that cannot
// be loaded, an output over the input).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "anim/AuthoredPose.h"
#include "model/Model3DS.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/GltfPose.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"
#include "tools/lib/BenchModel.h"

namespace {

using exportfixtures::Fixture;

Fixture Named(const std::string& name)
{
    for (const Fixture& fixture : exportfixtures::Fixtures())
        if (fixture.name == name) return fixture;
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

struct Exported {
    RunResult run;
    tinygltf::Model document;
    std::filesystem::path model;
};

Exported Export(const TempFolder& folder, const std::string& fixture, const std::string& out = "out.glb")
{
    Exported e;
    e.model = exportfixtures::WriteFixture(Named(fixture), folder.Path());
    e.run =
        RunViewer("--export " + Quote(out) + " " + Quote(e.model.filename().string()), folder.Path(), folder.Path());
    std::string error;
    EXPECT_EQ(e.run.status, 0) << e.run.err;
    EXPECT_TRUE(gltfpose::Load((folder.Path() / out).string(), &e.document, &error)) << error;
    return e;
}

int NodeNamed(const tinygltf::Model& document, const std::string& name)
{
    for (size_t n = 0; n < document.nodes.size(); ++n)
        if (document.nodes[n].name == name) return int(n);
    ADD_FAILURE() << "no node " << name;
    return 0;
}

// Every triangle of every mesh is wound so that its corners' normals point to the
// side it faces (the fixtures' faces are flat or gently smoothed).
void ExpectWindingFollowsNormals(const tinygltf::Model& document)
{
    for (const tinygltf::Mesh& mesh : document.meshes)
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            const std::vector<float> p = gltfpose::ReadFloats(document, primitive.attributes.at("POSITION"));
            const std::vector<float> n = gltfpose::ReadFloats(document, primitive.attributes.at("NORMAL"));
            const std::vector<uint32_t> idx = gltfpose::ReadIndices(document, primitive.indices);
            for (size_t t = 0; t + 2 < idx.size(); t += 3) {
                const float* a = &p[3 * idx[t]];
                const float* b = &p[3 * idx[t + 1]];
                const float* c = &p[3 * idx[t + 2]];
                const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                const double g[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
                const float* na = &n[3 * idx[t]];
                EXPECT_GT(g[0] * na[0] + g[1] * na[1] + g[2] * na[2], 0) << mesh.name << " triangle " << t / 3;
            }
        }
}

TEST(Export, HierarchyKeepsThePivotOffTheChildren)
{
    TempFolder folder;
    const Exported e = Export(folder, "hierarchy_pivot");
    const tinygltf::Model& d = e.document;
    // the root turns z-up into y-up
    ASSERT_EQ(d.scenes[0].nodes.size(), 1u);
    const tinygltf::Node& root = d.nodes[size_t(d.scenes[0].nodes[0])];
    ASSERT_EQ(root.rotation.size(), 4u);
    EXPECT_NEAR(root.rotation[0], -std::numbers::sqrt2 / 2, 1e-12);
    EXPECT_NEAR(root.rotation[3], std::numbers::sqrt2 / 2, 1e-12);
    const tinygltf::Node& arm = d.nodes[size_t(NodeNamed(d, "Arm"))];
    const int hand = NodeNamed(d, "Hand"), pivot = NodeNamed(d, "Arm pivot");
    EXPECT_NE(std::find(arm.children.begin(), arm.children.end(), hand), arm.children.end());
    EXPECT_NE(std::find(arm.children.begin(), arm.children.end(), pivot), arm.children.end());
    EXPECT_EQ(arm.mesh, -1);
    EXPECT_GE(d.nodes[size_t(pivot)].mesh, 0);
    EXPECT_EQ(d.nodes[size_t(pivot)].translation, (std::vector<double>{-2, -2, -2}));
    EXPECT_TRUE(d.nodes[size_t(hand)].children.empty());
    EXPECT_GE(d.nodes[size_t(hand)].mesh, 0);
    ASSERT_EQ(d.animations.size(), 1u);
    EXPECT_NE(e.run.out.find("wrote out.glb: "), std::string::npos) << e.run.out;
    ExpectWindingFollowsNormals(d);
}

TEST(Export, InstancesShareOneMesh)
{
    TempFolder folder;
    const Exported e = Export(folder, "instance");
    const tinygltf::Model& d = e.document;
    EXPECT_EQ(d.meshes.size(), 1u);
    EXPECT_EQ(d.nodes[size_t(NodeNamed(d, "Box"))].mesh, 0);
    EXPECT_EQ(d.nodes[size_t(NodeNamed(d, "Box.copy"))].mesh, 0);
    EXPECT_EQ(d.nodes[size_t(NodeNamed(d, "Box.copy"))].translation, (std::vector<double>{4, 0, 0}));
}

TEST(Export, MirroringMeshMatrixIsBakedWithItsWindingTurned)
{
    TempFolder folder;
    const Exported e = Export(folder, "mirrored");
    ASSERT_EQ(e.document.meshes.size(), 1u);
    // inverse of x -> -x + (-2): the cube at x in [-3, -2] comes to [0, 1]
    const tinygltf::Accessor& positions =
        e.document.accessors[size_t(e.document.meshes[0].primitives[0].attributes.at("POSITION"))];
    EXPECT_NEAR(positions.minValues[0], 0, 1e-6);
    EXPECT_NEAR(positions.maxValues[0], 1, 1e-6);
    ExpectWindingFollowsNormals(e.document);
    EXPECT_TRUE(e.document.animations.empty());  // one frame: static
}

TEST(Export, SplineTrackSampledAtEveryFrameIsThePose)
{
    TempFolder folder;
    const Exported e = Export(folder, "tcb_ease");
    ASSERT_EQ(e.document.animations.size(), 1u);
    DiagnosticsScope quiet;
    Model3DS model;
    ASSERT_TRUE(model.Load(e.model.string().c_str()));
    const AuthoredPose pose(model);
    const int ball = NodeNamed(e.document, "Ball");
    for (int frame = 0; frame <= 60; ++frame) {
        const Vec3d expected = pose.Nodes()[0].position.Sample(frame, Vec3d{});
        const std::vector<double> t = gltfpose::PosedTrs(e.document, frame / 30.0)[size_t(ball)].t;
        EXPECT_NEAR(t[0], expected.x, 1e-5) << frame;
        EXPECT_NEAR(t[1], expected.y, 1e-5) << frame;
        EXPECT_NEAR(t[2], expected.z, 1e-5) << frame;
    }
    // the samplers' times: 30 frames a second from the start frame
    const tinygltf::AnimationSampler& sampler = e.document.animations[0].samplers[0];
    const std::vector<float> times = gltfpose::ReadFloats(e.document, sampler.input);
    ASSERT_EQ(times.size(), 61u);
    EXPECT_FLOAT_EQ(times[30], 1.0f);
    EXPECT_EQ(sampler.interpolation, "LINEAR");
}

TEST(Export, TextureMappingIsBakedAndBmpBecomesPng)
{
    TempFolder folder;
    const Exported e = Export(folder, "uv_transform");
    const tinygltf::Model& d = e.document;
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].mimeType, "image/png");
    ASSERT_EQ(d.materials.size(), 1u);
    EXPECT_EQ(d.materials[0].pbrMetallicRoughness.baseColorTexture.index, 0);
    EXPECT_EQ(d.samplers[size_t(d.textures[0].sampler)].wrapS, 10497);
    const tinygltf::Primitive& primitive = d.meshes[0].primitives[0];
    const std::vector<float> p = gltfpose::ReadFloats(d, primitive.attributes.at("POSITION"));
    const std::vector<float> uv = gltfpose::ReadFloats(d, primitive.attributes.at("TEXCOORD_0"));
    // the file's (u, v) = (x + z / 2, y), turned 30 degrees about (0.5, 0.5), scaled
    // (2, 3) and moved (0.25, -0.5); glTF's v runs down
    const double angle = 30 * std::numbers::pi / 180;
    for (size_t i = 0; i < p.size() / 3; ++i) {
        const double fu = p[3 * i] + 0.5 * p[3 * i + 2], fv = p[3 * i + 1];  // the mesh is in file axes
        const double du = fu - 0.5, dv = fv - 0.5;
        const double u = (std::cos(angle) * du - std::sin(angle) * dv) * 2 + 0.5 + 0.25;
        const double v = (std::sin(angle) * du + std::cos(angle) * dv) * 3 + 0.5 - 0.5;
        EXPECT_NEAR(uv[2 * i], u, 1e-5) << i;
        EXPECT_NEAR(uv[2 * i + 1], 1 - v, 1e-5) << i;
    }
}

TEST(Export, TransparentTwoSidedMaterial)
{
    TempFolder folder;
    const Exported e = Export(folder, "transparent_two_sided");
    ASSERT_EQ(e.document.materials.size(), 1u);
    const tinygltf::Material& m = e.document.materials[0];
    EXPECT_EQ(m.alphaMode, "BLEND");
    EXPECT_TRUE(m.doubleSided);
    const auto& pbr = m.pbrMetallicRoughness;
    EXPECT_NEAR(pbr.baseColorFactor[3], 102 / 255.0, 1e-9);  // 1 - 60 %
    EXPECT_NEAR(pbr.baseColorFactor[2], std::pow((220 / 255.0 + 0.055) / 1.055, 2.4), 1e-9);
    EXPECT_EQ(pbr.metallicFactor, 0.0);
    EXPECT_NEAR(pbr.roughnessFactor, std::pow(2.0 / (64 + 2), 0.25), 1e-6);  // shininess 50 %: power 64
    ASSERT_EQ(m.emissiveFactor.size(), 3u);
    EXPECT_NEAR(m.emissiveFactor[2], 0.3 * pbr.baseColorFactor[2], 1e-6);
}

TEST(Export, CameraWithRollLooksAsTheViewLooks)
{
    TempFolder folder;
    const Exported e = Export(folder, "camera_roll");
    const tinygltf::Model& d = e.document;
    ASSERT_EQ(d.cameras.size(), 1u);
    EXPECT_NEAR(d.cameras[0].perspective.yfov, 2 * std::atan(18.0 / 35.0), 1e-6);
    int node = -1;
    for (size_t n = 0; n < d.nodes.size(); ++n)
        if (d.nodes[n].camera == 0) node = int(n);
    ASSERT_GE(node, 0);
    DiagnosticsScope quiet;
    Model3DS model;
    ASSERT_TRUE(model.Load(e.model.string().c_str()));
    const AuthoredPose pose(model);
    for (int frame : {0, 13, 30}) {
        const PoseCamera camera = pose.Cameras(frame)[0];
        const gltfpose::Mat world = gltfpose::NodeWorlds(d, frame / 30.0)[size_t(node)];
        // viewer axes (x, y, z) are glTF's (x, y, -z)
        const double eye[3] = {world[12], world[13], -world[14]};
        const double forward[3] = {-world[8], -world[9], world[10]};
        const double up[3] = {world[4], world[5], -world[6]};
        const Vec3 look{camera.at.x - camera.eye.x, camera.at.y - camera.eye.y, camera.at.z - camera.eye.z};
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(eye[c], (&camera.eye.x)[c], 1e-4) << frame;
            EXPECT_NEAR(forward[c], (&look.x)[c], 1e-4) << frame;
            EXPECT_NEAR(up[c], (&camera.up.x)[c], 1e-4) << frame;
        }
    }
}

TEST(Export, LightsArePunctualLights)
{
    TempFolder folder;
    const Exported e = Export(folder, "lights");
    const tinygltf::Model& d = e.document;
    ASSERT_EQ(d.lights.size(), 2u);
    const tinygltf::Light& omni = d.lights[0];
    EXPECT_EQ(omni.type, "point");
    EXPECT_EQ(omni.intensity, 1.5);
    EXPECT_NEAR(omni.color[1], 0.8, 1e-6);
    EXPECT_EQ(omni.range, 40);
    const tinygltf::Light& spot = d.lights[1];
    EXPECT_EQ(spot.type, "spot");
    EXPECT_EQ(spot.range, 0);
    EXPECT_NEAR(spot.spot.innerConeAngle, 15 * std::numbers::pi / 180, 1e-9);
    EXPECT_NEAR(spot.spot.outerConeAngle, 25 * std::numbers::pi / 180, 1e-9);
    int omniNode = -1, spotNode = -1;
    for (size_t n = 0; n < d.nodes.size(); ++n) {
        const auto found = d.nodes[n].extensions.find("KHR_lights_punctual");
        if (found == d.nodes[n].extensions.end()) continue;
        (found->second.Get("light").GetNumberAsInt() == 0 ? omniNode : spotNode) = int(n);
    }
    ASSERT_GE(omniNode, 0);
    ASSERT_GE(spotNode, 0);
    // the omni light moves with its node (x from 0 to 6 over 20 frames)
    EXPECT_NEAR(gltfpose::NodeWorlds(d, 0)[size_t(omniNode)][12], 0, 1e-6);
    EXPECT_NEAR(gltfpose::NodeWorlds(d, 20 / 30.0)[size_t(omniNode)][12], 6, 1e-6);
    // the spotlight at (5, 5, 8) looks at the origin: its -z, through the root's turn
    const gltfpose::Mat spotWorld = gltfpose::NodeWorlds(d, 0)[size_t(spotNode)];
    const double length = std::sqrt(25.0 + 25 + 64);
    EXPECT_NEAR(spotWorld[12], 5, 1e-6);
    EXPECT_NEAR(spotWorld[13], 8, 1e-6);   // file z is glTF y
    EXPECT_NEAR(spotWorld[14], -5, 1e-6);  // file y is glTF -z
    EXPECT_NEAR(-spotWorld[8], -5 / length, 1e-6);
    EXPECT_NEAR(-spotWorld[9], -8 / length, 1e-6);
    EXPECT_NEAR(-spotWorld[10], 5 / length, 1e-6);
}

TEST(Export, GltfHasItsBufferAndTexturesBeside)
{
    TempFolder folder;
    const Exported e = Export(folder, "uv_transform", "scene.gltf");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path() / "scene.bin"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path() / "checker.png"));
    ASSERT_EQ(e.document.buffers.size(), 1u);
    EXPECT_EQ(e.document.buffers[0].uri, "scene.bin");
    EXPECT_EQ(e.document.images[0].uri, "checker.png");
    EXPECT_EQ(gltfpose::Pose(e.document, 0).triangles, 12);
}

// Generated scenes of many objects and materials: one whose views are larger than
// a write, one whose document has many accessors. The .glb's JSON chunk is the
// .gltf's document (but for the buffer's uri), its BIN chunk the .bin, and every
// primitive's positions lie within their accessor's bounds and reach them (a view
// written at the wrong place would not).
TEST(Export, GeneratedScenesGlbHoldsWhatTheGltfDoes)
{
    struct Case {
        uint32_t faces, objects, materials;
    };
    for (const Case& c : {Case{120000, 2, 1}, Case{20000, 40, 8}}) {
        SCOPED_TRACE(std::to_string(c.faces) + " faces, " + std::to_string(c.objects) + " objects");
        TempFolder folder;
        tools::BenchmarkModelOptions options;
        options.faces = c.faces;
        options.objects = c.objects;
        options.materials = c.materials;
        options.textured = 0;
        std::string error;
        ASSERT_TRUE(tools::WriteBenchmarkModel((folder.Path() / "scene.3ds").string(), options, &error)) << error;
        for (const char* out : {"scene.glb", "scene.gltf"}) {
            const RunResult run =
                RunViewer(std::string("--export ") + out + " scene.3ds", folder.Path(), folder.Path());
            ASSERT_EQ(run.status, 0) << run.err;
        }
        const std::vector<uint8_t> glb = ReadFileBytes(folder.Path() / "scene.glb");
        const std::vector<uint8_t> bin = ReadFileBytes(folder.Path() / "scene.bin");
        std::string gltf = ReadFileText(folder.Path() / "scene.gltf");
        ASSERT_GE(glb.size(), 28u);
        auto word = [&](size_t at) {
            return uint32_t(glb[at]) | uint32_t(glb[at + 1]) << 8 | uint32_t(glb[at + 2]) << 16 |
                   uint32_t(glb[at + 3]) << 24;
        };
        EXPECT_EQ(word(8), glb.size());
        const size_t jsonLength = word(12);
        ASSERT_EQ(jsonLength % 4, 0u);
        ASSERT_LE(20 + jsonLength + 8, glb.size());
        std::string json(glb.begin() + 20, glb.begin() + 20 + long(jsonLength));
        while (!json.empty() && json.back() == ' ') json.pop_back();
        const std::string uri = ",\"uri\":\"scene.bin\"";
        ASSERT_NE(gltf.find(uri), std::string::npos);
        gltf.erase(gltf.find(uri), uri.size());
        while (!gltf.empty() && gltf.back() == '\n') gltf.pop_back();
        EXPECT_EQ(json, gltf);
        const size_t binAt = 20 + jsonLength + 8, binLength = word(20 + jsonLength);
        EXPECT_EQ(binLength, (bin.size() + 3) / 4 * 4);
        ASSERT_EQ(binAt + binLength, glb.size());
        EXPECT_TRUE(std::equal(bin.begin(), bin.end(), glb.begin() + long(binAt)));
        for (size_t k = binAt + bin.size(); k < glb.size(); ++k) EXPECT_EQ(glb[k], 0) << k;

        tinygltf::Model document;
        ASSERT_TRUE(gltfpose::Load((folder.Path() / "scene.glb").string(), &document, &error)) << error;
        int64_t triangles = 0;
        for (const tinygltf::Mesh& mesh : document.meshes)
            for (const tinygltf::Primitive& primitive : mesh.primitives) {
                const int index = primitive.attributes.at("POSITION");
                const tinygltf::Accessor& accessor = document.accessors[size_t(index)];
                const std::vector<float> p = gltfpose::ReadFloats(document, index);
                for (size_t axis = 0; axis < 3; ++axis) {
                    float low = INFINITY, high = -INFINITY;
                    for (size_t k = axis; k < p.size(); k += 3) low = std::min(low, p[k]), high = std::max(high, p[k]);
                    EXPECT_EQ(double(low), accessor.minValues[axis]) << mesh.name;
                    EXPECT_EQ(double(high), accessor.maxValues[axis]) << mesh.name;
                }
                for (uint32_t i : gltfpose::ReadIndices(document, primitive.indices)) ASSERT_LT(i, accessor.count);
                triangles += int64_t(document.accessors[size_t(primitive.indices)].count / 3);
            }
        EXPECT_EQ(triangles, int64_t(c.faces));
    }
}

TEST(Export, GltfBesideItsTexturesLeavesThemAsTheyAre)
{
    TempFolder folder;
    for (const auto& entry : std::filesystem::directory_iterator(SourcePath("assets")))
        std::filesystem::copy_file(entry.path(), folder.Path() / entry.path().filename());
    struct stat before {};
    ASSERT_EQ(stat((folder.Path() / "globe.png").c_str(), &before), 0);
    const RunResult run = RunViewer("--export demo.gltf demo.3ds", folder.Path(), folder.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("wrote demo.gltf: "), std::string::npos) << run.out;
    // --quiet: the same files, and no line of them
    const RunResult quiet = RunViewer("--quiet --export quiet.gltf demo.3ds", folder.Path(), folder.Path());
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "quiet.gltf"));
    // a PNG or JPEG under its own name is the file itself: not written again
    struct stat after {};
    ASSERT_EQ(stat((folder.Path() / "globe.png").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // one whose name says another format is copied under the right ending
    exportfixtures::WriteFixture(Named("uv_transform"), folder.Path());
    tools::Picture picture(4, 4, tools::Rgba{10, 200, 30});
    std::string error;
    ASSERT_TRUE(tools::WritePngFile(picture, (folder.Path() / "checker.bmp").string(), &error)) << error;
    const std::vector<uint8_t> png = ReadFileBytes(folder.Path() / "checker.bmp");
    ASSERT_EQ(RunViewer("--export tile.gltf uv_transform.3ds", folder.Path(), folder.Path()).status, 0);
    tinygltf::Model document;
    ASSERT_TRUE(gltfpose::Load((folder.Path() / "tile.gltf").string(), &document, &error)) << error;
    ASSERT_EQ(document.images.size(), 1u);
    EXPECT_EQ(document.images[0].uri, "checker.png");
    EXPECT_EQ(ReadFileBytes(folder.Path() / "checker.png"), png);
}

TEST(Export, UnwritableOutputWritesNothing)
{
    TempFolder folder;
    exportfixtures::WriteFixture(Named("instance"), folder.Path());
    for (const char* out : {"missing/out.glb", "missing/out.gltf"}) {
        const RunResult run = RunViewer(std::string("--export ") + out + " instance.3ds", folder.Path(), folder.Path());
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    }
    std::filesystem::create_directory(folder.Path() / "dir.glb");
    EXPECT_EQ(RunViewer("--export dir.glb instance.3ds", folder.Path(), folder.Path()).status, 1);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path())) ++entries;
    EXPECT_EQ(entries, 2u);  // instance.3ds and dir.glb
}

// A write that fails while the meshes' bytes are still being made (here past a file
// size limit, a few hundred kilobytes into the buffer) ends with one line, status 1
// and the old files as they were, whatever the threads making the rest were doing.
TEST(Export, AWriteThatFailsHalfwayLeavesTheOldFiles)
{
    TempFolder folder;
    tools::BenchmarkModelOptions options;
    options.faces = 40000;
    options.objects = 40;
    options.materials = 4;
    options.textured = 0;
    std::string error;
    ASSERT_TRUE(tools::WriteBenchmarkModel((folder.Path() / "scene.3ds").string(), options, &error)) << error;
    for (const char* name : {"scene.glb", "scene.bin"}) std::ofstream(folder.Path() / name) << "old";
    const std::string limited = "prlimit --fsize=" + std::to_string(512 * 1024) + " " + ViewerCommand();
    for (const char* out : {"scene.glb", "scene.gltf"}) {
        SCOPED_TRACE(out);
        const RunResult run =
            RunViewer(std::string("--export ") + out + " scene.3ds", folder.Path(), folder.Path(), "", limited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFileText(folder.Path() / "scene.glb"), "old");
        EXPECT_EQ(ReadFileText(folder.Path() / "scene.bin"), "old");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path())) ++entries;
        EXPECT_EQ(entries, 3u);  // the model and the two old files
    }
}

TEST(Export, MissingTextureKeepsTheColourWithOneLine)
{
    TempFolder folder;
    const Exported e = Export(folder, "uv_transform");
    std::filesystem::remove(folder.Path() / "checker.bmp");
    const RunResult run = RunViewer("--export again.glb uv_transform.3ds", folder.Path(), folder.Path());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("texture 'checker.bmp' of material 'checker' not found; the export keeps the "
                           "material's colour"),
              std::string::npos)
        << run.err;
    tinygltf::Model document;
    std::string error;
    ASSERT_TRUE(gltfpose::Load((folder.Path() / "again.glb").string(), &document, &error)) << error;
    EXPECT_TRUE(document.images.empty());
    EXPECT_EQ(document.materials[0].pbrMetallicRoughness.baseColorTexture.index, -1);
}

TEST(Export, CommandLineErrorsWriteNothing)
{
    TempFolder folder;
    exportfixtures::WriteFixture(Named("instance"), folder.Path());
    // another extension: a bad command line
    EXPECT_EQ(RunViewer("--export out.obj instance.3ds", folder.Path(), folder.Path()).status, 2);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "out.obj"));
    // a model that cannot be loaded
    {
        std::ofstream(folder.Path() / "text.3ds") << "not a model\n";
    }
    const RunResult bad = RunViewer("--export out.glb text.3ds", folder.Path(), folder.Path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_FALSE(bad.err.empty());
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "out.glb"));
    EXPECT_EQ(RunViewer("--export out.glb missing.3ds", folder.Path(), folder.Path()).status, 1);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "out.glb"));
    // never over the input
    std::filesystem::copy_file(folder.Path() / "instance.3ds", folder.Path() / "model.glb");
    const std::vector<uint8_t> before = ReadFileBytes(folder.Path() / "model.glb");
    const RunResult over = RunViewer("--export model.glb model.glb", folder.Path(), folder.Path());
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find("is a file this export reads"), std::string::npos) << over.err;
    EXPECT_EQ(ReadFileBytes(folder.Path() / "model.glb"), before);
    // nothing but the two files is left
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 3u);  // instance.3ds, text.3ds, model.glb
}

TEST(Export, LongAnimationIsSampledMoreThinlyKeepingItsKeys)
{
    using namespace authored3ds;
    TempFolder folder;
    const Bytes file =
        SceneFile({Object("Box", CubeVertices(), CubeFaces())},
                  {Frames(0, 2000000000), Node(0, "Box", 0xFFFF, {Position({{0, {0, 0, 0}}, {1000003, {5, 0, 0}}})})});
    std::ofstream(folder.Path() / "long.3ds", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const RunResult run = RunViewer("--export long.glb long.3ds", folder.Path(), folder.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the animation is sampled every"), std::string::npos) << run.err;
    tinygltf::Model d;
    std::string error;
    ASSERT_TRUE(gltfpose::Load((folder.Path() / "long.glb").string(), &d, &error)) << error;
    ASSERT_EQ(d.animations.size(), 1u);
    const std::vector<float> times = gltfpose::ReadFloats(d, d.animations[0].samplers[0].input);
    EXPECT_LE(times.size(), size_t(1) << 20);
    EXPECT_NE(std::find(times.begin(), times.end(), float(1000003 / 30.0)), times.end());  // the key's frame
}

TEST(Export, DamagedKeysExportWhatTheViewFallsBackTo)
{
    TempFolder folder;
    const Exported e = Export(folder, "bad_keys");
    EXPECT_NE(e.run.err.find("not a number"), std::string::npos) << e.run.err;
    EXPECT_NE(e.run.err.find("cycle"), std::string::npos) << e.run.err;
    // the cycle is cut as the pose cuts it: each node under the root or its parent there
    DiagnosticsScope quiet;
    Model3DS model;
    ASSERT_TRUE(model.Load(e.model.string().c_str()));
    const AuthoredPose pose(model);
    const tinygltf::Model& d = e.document;
    const std::vector<int>& top = d.nodes[size_t(d.scenes[0].nodes[0])].children;
    for (const PoseNode& node : pose.Nodes()) {
        const int exported = NodeNamed(d, node.name);
        const std::vector<int>& siblings =
            node.parent < 0 ? top : d.nodes[size_t(NodeNamed(d, pose.Nodes()[size_t(node.parent)].name))].children;
        EXPECT_NE(std::find(siblings.begin(), siblings.end(), exported), siblings.end()) << node.name;
    }
}

}  // namespace
