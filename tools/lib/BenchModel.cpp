/*
 * Builds two kinds of synthetic scene in memory: animated wavy sheets laid out on a square grid,
 * and stacks of view-filling triangles at chosen depths. For the sheets, the options are checked
 * first, then the scene is built and written, then the texture pictures; the overdraw scene is
 * only built, and its caller writes it. The sheet builder does not check its options itself, so
 * they must have passed the check. One random generator runs through the materials and then the
 * objects, so adding, removing or reordering a draw changes everything generated after it.
 */
#include "tools/lib/BenchModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <utility>
#include <vector>

#include "tools/lib/Images.h"

namespace tools {

namespace {

// Leaves room for 16-bit vertex indices: 60000 faces make 30000 quads in 174 columns and 173 rows,
// which is 175 * 174 = 30450 vertices.
constexpr uint32_t MAX_OBJECT_FACES = 60000;
constexpr uint32_t MAX_TEXTURED = 100;
constexpr float PI = std::numbers::pi_v<float>;

// splitmix64: a small generator whose sequence is the same on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        // The state only advances by a fixed odd step, wrapping at 64 bits, so it takes every
        // value before repeating; the mixing below works on a copy.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [lo, hi).
    float Uniform(float lo, float hi) { return lo + (hi - lo) * float(Next() >> 40) / float(1u << 24); }

private:
    uint64_t state_;
};

std::string MaterialName(uint32_t i) { return "Bench " + std::to_string(i); }
std::string TextureName(uint32_t i) { return "bench" + std::to_string(i) + ".png"; }

Picture BenchPicture(uint32_t i)
{
    Picture picture(64, 64);
    // The remainders keep every channel at 249 or less, so the casts never wrap. Picture 4 gets 60
    // + 148, 90 + 52 and 120 + 24.
    const Rgba a = {uint8_t(60 + 37 * i % 190), uint8_t(90 + 53 * i % 160), uint8_t(120 + 71 * i % 130)};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) picture.Set(x, y, ((x / 8 + y / 8) % 2) ? a : Rgba{235, 235, 235});
    return picture;
}

// One sheet of `faces` faces, a grid of quads (the last row maybe partial) in a
// cell of the view, waving in depth.
MeshObject Sheet(const std::string& name, uint32_t faces, FileVec3 centre, float size, uint32_t index,
                 const BenchmarkModelOptions& options, Random& random)
{
    MeshObject object{.name = name};
    // Rounded up, so an odd face count ends in a quad with only its first triangle. 7 faces give 4
    // quads in 2 columns and 2 rows, with 9 vertices.
    const uint32_t quads = (faces + 1) / 2;
    const uint32_t columns = std::max(1u, uint32_t(std::ceil(std::sqrt(double(quads)))));
    const uint32_t rows = (quads + columns - 1) / columns;
    const float phase = random.Uniform(0, 2 * PI);
    const float amplitude = random.Uniform(1, size / 6);
    for (uint32_t r = 0; r <= rows; ++r) {
        for (uint32_t c = 0; c <= columns; ++c) {
            const float u = float(c) / float(columns), v = float(r) / float(rows);
            // u + v runs from 0 to 2, so the wave passes through two periods from one corner of
            // the sheet to the opposite one.
            const float depth = amplitude * std::sin(phase + 2 * PI * (u + v));
            object.vertices.push_back({centre.x + (u - 0.5f) * size, centre.y + depth, centre.z + (v - 0.5f) * size});
            object.texCoords.push_back({u * 2, v * 2});
        }
    }
    // Materials in runs, starting from a different one in every object.
    const uint32_t runs = std::min(options.materials, std::max(1u, faces / 64));
    // Vertices were pushed row by row with columns + 1 in each row, and this index must follow the
    // same layout.
    auto at = [&](uint32_t r, uint32_t c) { return uint16_t(r * (columns + 1) + c); };
    for (uint32_t f = 0; f < faces; ++f) {
        const uint32_t quad = f / 2, r = quad / columns, c = quad % columns;
        // Scales f to a run number below runs. With 1000 faces and 8 materials there are 8 runs of
        // 125 faces, so face 125 starts run 1.
        const uint32_t run = uint32_t(uint64_t(f) * runs / faces);
        const std::string material = MaterialName((index + run) % options.materials);
        // Both triangles share the diagonal from (r, c) to (r + 1, c + 1) and wind the same way,
        // so a flat sheet would face -y throughout.
        if (f % 2 == 0)
            object.AddFace(at(r, c), at(r, c + 1), at(r + 1, c + 1), material);
        else
            object.AddFace(at(r, c), at(r + 1, c + 1), at(r + 1, c), material);
    }
    return object;
}

}  // namespace

// An explicit object count is a minimum, not a promise: 150000 faces with objects = 1 still give 3
// objects, because needed wins. Without one, 150000 faces give 150 clamped to 100.
uint32_t BenchmarkObjectCount(const BenchmarkModelOptions& options)
{
    const uint32_t needed = (options.faces + MAX_OBJECT_FACES - 1) / MAX_OBJECT_FACES;
    const uint32_t wanted = options.objects ? options.objects : std::clamp(options.faces / 1000, 1u, 100u);
    return std::max({needed, wanted, 1u});
}

std::string CheckBenchmarkOptions(const BenchmarkModelOptions& options)
{
    if (options.faces == 0) return "the face count must be at least 1";
    // A sheet without faces would have zero rows, and Sheet divides by the row count.
    if (options.objects > options.faces) return "more objects than faces";
    if (options.materials == 0) return "the material count must be at least 1";
    if (options.textured > options.materials) return "more textured materials than materials";
    if (options.textured > MAX_TEXTURED) return "more than 100 textured materials";
    if (options.keys < 1 || options.keys > 30000) return "the key count must be between 1 and 30000";
    return {};
}

SceneDesc BuildBenchmarkScene(const BenchmarkModelOptions& options)
{
    SceneDesc scene;
    Random random(options.seed);
    for (uint32_t i = 0; i < options.materials; ++i) {
        // Braces evaluate their initialisers from left to right, which fixes the order of the
        // three draws; function arguments would not guarantee that.
        MaterialDesc m{MaterialName(i), uint8_t(random.Next()), uint8_t(random.Next()), uint8_t(random.Next())};
        if (i < options.textured) m.textureFile = TextureName(i);
        scene.materials.push_back(m);
    }

    const uint32_t count = BenchmarkObjectCount(options);
    // The smallest square grid that holds all objects, spread over 180 units. 10 objects give side
    // 4 and cell 45, with the first centre at x = -67.5, z = 67.5.
    const uint32_t side = uint32_t(std::ceil(std::sqrt(double(count))));
    const float cell = 180.0f / float(side);
    scene.SetFrames(0, options.keys);
    for (uint32_t o = 0; o < count; ++o) {
        // The first objects take one face each of the remainder, so the sum is exact: 1000 faces
        // over 3 objects become 334, 333 and 333.
        const uint32_t faces = options.faces / count + (o < options.faces % count ? 1 : 0);
        const FileVec3 centre = {-90 + cell * (float(o % side) + 0.5f), 0, 90 - cell * (float(o / side) + 0.5f)};
        const std::string name = "Sheet" + std::to_string(o);
        scene.objects.push_back(Sheet(name, faces, centre, cell * 0.8f, o, options, random));

        NodeDesc node{.name = name, .id = uint16_t(o)};
        node.pivot = centre;
        node.SetPositionKeys(
            {{0, centre.x, centre.y, centre.z}, {options.keys, centre.x, centre.y - cell * 0.2f, centre.z}});
        // Rotation keys in 3DS are relative to the key before, so after the first quarter turn
        // about x each key adds one more step. The track runs one frame past the end of the range.
        std::vector<RotationKeyDesc> turn = {{0, 1.57f, 0, 0, 1}};
        const float step = random.Uniform(-0.2f, 0.2f);
        for (int32_t k = 1; k <= options.keys + 1; ++k) turn.push_back({k, step, 0, 0, 1});
        node.SetRotationKeys(turn);
        node.SetScaleKeys({{0, 1, 1, 1}, {options.keys / 2, 1.1f, 1.1f, 1.1f}, {options.keys, 1, 1, 1}});
        scene.nodes.push_back(node);
    }
    return scene;
}

bool WriteBenchmarkModel(const std::string& path, const BenchmarkModelOptions& options, std::string* error,
                         bool writeTextures)
{
    if (std::string problem = CheckBenchmarkOptions(options); !problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    // The model is written before the pictures, so a failure on a picture leaves the model on
    // disk.
    if (!Write3ds(BuildBenchmarkScene(options), path, error)) return false;
    if (!writeTextures) return true;
    // Empty for a bare file name, which puts the pictures in the current directory.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (uint32_t i = 0; i < options.textured; ++i) {
        if (!WritePngFile(BenchPicture(i), (folder / TextureName(i)).string(), error)) return false;
    }
    return true;
}

SceneDesc BuildOverdrawScene(OverdrawOrder order, uint32_t objects)
{
    constexpr uint32_t LAYERS = 1024, REPEATS = 64;  // per object; the last layer one face short
    static_assert(LAYERS * REPEATS - 1 == OVERDRAW_OBJECT_FACES && LAYERS * 3 <= 65535);
    const uint32_t layers = LAYERS * objects;
    // step s of the drawing order lies at depth rank rank[s] (0: nearest)
    std::vector<uint32_t> rank(layers);
    for (uint32_t s = 0; s < layers; ++s) {
        // Shuffled starts out back to front too and is permuted below.
        rank[s] = order == OverdrawOrder::OneDepth ? 0 : order == OverdrawOrder::FrontToBack ? s : layers - 1 - s;
    }
    if (order == OverdrawOrder::Shuffled) {
        Random random(7);
        // Fisher-Yates from the end: each step swaps with a position up to and including itself,
        // so rank stays a permutation and no depth is used twice.
        for (uint32_t s = layers - 1; s > 0; --s) std::swap(rank[s], rank[random.Next() % (s + 1)]);
    }
    SceneDesc scene;
    for (uint32_t o = 0; o < objects; ++o) {
        const std::string material = "Layer " + std::to_string(o);
        scene.materials.push_back(
            MaterialDesc{material, uint8_t(40 + 211 * o / objects), uint8_t(200 - 150 * o / objects), uint8_t(90)});
        MeshObject object{.name = "Layers" + std::to_string(o)};
        for (uint32_t l = 0; l < LAYERS; ++l) {
            // the fixed camera is 250 units in front of the origin, looking along the
            // file's y with a 60-degree view; depths from 100 to 700 units away, each
            // triangle a quarter larger than the view there
            const uint32_t r = rank[o * LAYERS + l];
            // r stays below layers, so distances start at 100 and end just short of 700. Rank 0
            // gives y = -150.
            const float distance = 100.0f + 600.0f * float(r) / float(layers);
            const float y = distance - 250.0f, half = distance * 0.5774f * 1.25f;
            // The triangle encloses the square from -half to half: at z = half it still reaches
            // 1.25 * half to either side.
            object.vertices.push_back({-2.5f * half, y, -1.5f * half});
            object.vertices.push_back({2.5f * half, y, -1.5f * half});
            object.vertices.push_back({0.0f, y, 3.5f * half});
        }
        for (uint32_t f = 0; f < OVERDRAW_OBJECT_FACES; ++f) {
            // The division comes first, so 64 faces in a row share one triangle: faces 0 to 63
            // start at vertex 0, face 64 at vertex 3, and the last face at 3069.
            const uint16_t first = uint16_t(f / REPEATS * 3);
            object.AddFace(first, uint16_t(first + 1), uint16_t(first + 2), material);
        }
        scene.objects.push_back(std::move(object));
    }
    return scene;
}

// Compares the whole text, case included, and leaves *order alone when nothing matches.
bool ParseOverdrawOrder(const std::string& text, OverdrawOrder* order)
{
    const std::pair<const char*, OverdrawOrder> names[] = {{"one-depth", OverdrawOrder::OneDepth},
                                                           {"back-to-front", OverdrawOrder::BackToFront},
                                                           {"front-to-back", OverdrawOrder::FrontToBack},
                                                           {"shuffled", OverdrawOrder::Shuffled}};
    for (const auto& [name, value] : names)
        if (text == name) return *order = value, true;
    return false;
}

// Shorthand for the overload above: keys keeps its default and the textures are written as well.
bool WriteBenchmarkModel(const std::string& path, uint32_t faces, uint32_t objects, uint32_t materials,
                         uint32_t textured, uint32_t seed, std::string* error)
{
    BenchmarkModelOptions options;
    options.faces = faces;
    options.objects = objects;
    options.materials = materials;
    options.textured = textured;
    options.seed = seed;
    return WriteBenchmarkModel(path, options, error);
}

}  // namespace tools
