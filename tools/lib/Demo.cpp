/*
 * Computes the demo's pictures, meshes and keyframes in code and writes them into one folder as a
 * 3DS model and its texture files. Scene and pictures are built separately and meet only through
 * file names, so a name changed in BuildDemoTextures must change in the materials of
 * BuildDemoScene too. Meshes and their animation nodes are likewise paired by name. Each node
 * takes its pivot and position keys from the point its mesh was built around, so moving an object
 * means changing that one point.
 */
#include "tools/lib/Demo.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "tools/lib/Shapes.h"

namespace tools {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Keys the clock cycles through (the end of the frame range).
constexpr int32_t END_FRAME = 48;
// The viewer takes the first rotation key's angle 1.57 short; the demo's first
// keys add it back so that every object starts in its modelled pose.
constexpr float FIRST_KEY_ANGLE = 1.57f;

// Viewer space (x right, y up, z away from the camera) to the file's (z up).
FileVec3 FromView(float x, float y, float z) { return {x, z, y}; }

// Blends all four channels, alpha included. The clamp lets callers pass a plain ramp that runs
// below 0 or above 1, as Globe does.
Rgba Mix(Rgba a, Rgba b, float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    auto m = [t](uint8_t p, uint8_t q) { return uint8_t(std::lround(float(p) + (float(q) - float(p)) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// Scales brightness and leaves alpha alone. Factors above 1 are allowed, with channels stopping at
// 255: 200 times 1.5 gives 255.
Rgba Shade(Rgba c, float s)
{
    auto m = [s](uint8_t p) { return uint8_t(std::clamp(std::lround(float(p) * s), 0L, 255L)); };
    return {m(c.r), m(c.g), m(c.b), c.a};
}

void Disc(Picture& picture, float cx, float cy, float radius, Rgba colour)
{
    // The box reaches a pixel beyond the radius so that the soft rim is not cut off. For centre 7
    // and radius 2.2 it covers rows 3 to 10.
    for (int y = int(cy - radius) - 1; y <= int(cy + radius) + 1; ++y) {
        for (int x = int(cx - radius) - 1; x <= int(cx + radius) + 1; ++x) {
            // Measured from the pixel's middle. The weight below is 0.5 on the rim and falls from
            // 1 to 0 across one pixel; farther in or out it leaves that range.
            const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
            picture.Blend(x, y, colour, radius + 0.5f - d);
        }
    }
}

// A die face: a tinted rounded tile with `pips` pips.
Picture DieFace(int pips, Rgba tint, bool fadeAlpha)
{
    constexpr int SIZE = 128;
    Picture picture(SIZE, SIZE);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            // Distance to the nearest border. Brightness rises from 0.80 at the border to 1.0 ten
            // pixels in, which gives the tile its darker edge.
            const float edge = float(std::min(std::min(x, y), std::min(SIZE - 1 - x, SIZE - 1 - y)));
            Rgba c = Shade(tint, 0.80f + 0.20f * std::min(edge / 10.0f, 1.0f));
            if (fadeAlpha) {
                // Opaque up to 18 pixels from the centre, where d is 0.2, then fading. A corner
                // lies almost 90 pixels out and would get 0.2, but the clamp holds it at 0.3.
                const float d = std::hypot(float(x) - 63.5f, float(y) - 63.5f) / 90.0f;
                c.a = uint8_t(std::lround(255.0f * std::clamp(1.2f - d, 0.3f, 1.0f)));
            }
            picture.Set(x, y, c);
        }
    }
    // The pips sit on a three-by-three grid at 32, 64 and 96.
    const float lo = SIZE * 0.25f, mid = SIZE * 0.5f, hi = SIZE * 0.75f;
    std::vector<std::pair<float, float>> at;
    switch (pips) {
    case 1: at = {{mid, mid}}; break;
    case 2: at = {{lo, lo}, {hi, hi}}; break;
    case 3: at = {{lo, lo}, {mid, mid}, {hi, hi}}; break;
    case 4: at = {{lo, lo}, {hi, lo}, {lo, hi}, {hi, hi}}; break;
    case 5: at = {{lo, lo}, {hi, lo}, {mid, mid}, {lo, hi}, {hi, hi}}; break;
    default: at = {{lo, lo}, {lo, mid}, {lo, hi}, {hi, lo}, {hi, mid}, {hi, hi}}; break;
    }
    const Rgba pip = pips == 1 ? Rgba{200, 25, 30} : Rgba{25, 28, 45};
    for (auto [x, y] : at) Disc(picture, x, y, pips == 1 ? 18.0f : 11.0f, pip);
    return picture;
}

// Wooden planks inside a frame with a diagonal brace.
Picture Crate()
{
    constexpr int SIZE = 128;
    Picture picture(SIZE, SIZE);
    const Rgba plankWood = {150, 100, 55};
    const Rgba frameWood = {196, 146, 84};
    const Rgba dark = {62, 40, 22};
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            const int plank = y / 32;
            // The noise bends the sine's phase, so the grain lines waver instead of running
            // straight across.
            const float grain = std::sin((float(y) + 9.0f * Fractal2(float(x) / 24.0f, float(y) / 6.0f, 11, 3)) * 1.4f);
            // The first noise value depends on the plank number alone, so a whole plank shares one
            // tone while the grain varies inside it.
            Rgba c = Shade(plankWood, (0.86f + 0.28f * Noise2(float(plank) * 3.7f, 0.5f, 5)) * (0.92f + 0.08f * grain));
            // Darkens the first and last row of each 32-row plank, making a two-pixel seam between
            // neighbours.
            if (y % 32 == 0 || y % 32 == 31) c = dark;

            const bool frame = x < 14 || y < 14 || x >= SIZE - 14 || y >= SIZE - 14;
            // Distance at right angles to the diagonal x + y = 127, hence the division by the root
            // of 2. Pixel (70, 71) is 14 / 1.414 = 9.9 away: inside the brace, and past 8.6, so
            // part of its dark edge.
            const float brace = std::abs(float(x + y) - float(SIZE - 1)) / std::numbers::sqrt2_v<float>;
            if (frame || brace < 10.0f) {
                c = Shade(frameWood, 0.9f + 0.1f * grain);
                const bool frameEdge = frame && (x == 13 || y == 13 || x == SIZE - 14 || y == SIZE - 14);
                const bool braceEdge = !frame && brace >= 8.6f;
                if (frameEdge || braceEdge || x == 0 || y == 0 || x == SIZE - 1 || y == SIZE - 1) c = dark;
            }
            picture.Set(x, y, c);
        }
    }
    // One dark spot in each corner, centred in the 14-pixel frame.
    for (float cx : {7.0f, 120.0f})
        for (float cy : {7.0f, 120.0f}) Disc(picture, cx, cy, 2.2f, {40, 40, 45});
    return picture;
}

// A made-up planet in equirectangular projection: noise continents, ice caps,
// and a 30-degree grid.
Picture Globe()
{
    constexpr int W = 256, H = 128;
    Picture picture(W, H);
    const Rgba deep = {16, 42, 110}, shallow = {44, 110, 190};
    const Rgba green = {62, 140, 58}, brown = {150, 122, 72}, ice = {236, 242, 248};
    for (int y = 0; y < H; ++y) {
        // Taken at the middle of the row, so the poles themselves are never hit: row 0 is about
        // 89.3 degrees and row 127 about -89.3.
        const float lat = 90.0f - (float(y) + 0.5f) * 180.0f / float(H);
        for (int x = 0; x < W; ++x) {
            const float lon = (float(x) + 0.5f) * 360.0f / float(W);
            const float n = Fractal2(float(x) / 64.0f, float(y) / 64.0f, 7, 5, 4);
            // Noise of 0.5 is the shoreline. Water goes from deep to shallow below it, and land
            // from green to brown above it, fully brown from 0.7 on.
            Rgba c = n > 0.5f ? Mix(green, brown, (n - 0.5f) / 0.2f) : Mix(deep, shallow, n / 0.5f);
            // The ice fades in between 68 and 74 degrees on both halves. Nearer the equator the
            // ramp is negative and Mix leaves the colour as it was.
            c = Mix(c, ice, (std::abs(lat) - 68.0f) / 6.0f);
            // Gives the distance to the nearest multiple of 30, so it peaks at 15 halfway between
            // two. Above 14 that leaves lines two degrees wide, centred on 15, 45, 75 and so on.
            const float gridLon = std::abs(std::fmod(lon + 15.0f, 30.0f) - 15.0f);
            // Adding 105 rather than 15 shifts by another 90 degrees, which keeps fmod's argument
            // positive down to the south pole.
            const float gridLat = std::abs(std::fmod(lat + 105.0f, 30.0f) - 15.0f);
            if (gridLon > 14.0f || gridLat > 14.0f) c = Mix(c, {255, 255, 255}, 0.2f);
            picture.Set(x, y, c);
        }
    }
    return picture;
}

// Sandstone bricks in offset courses.
Picture Sandstone()
{
    constexpr int SIZE = 128;
    Picture picture(SIZE, SIZE);
    const Rgba brick = {214, 168, 104}, mortar = {206, 198, 180};
    for (int y = 0; y < SIZE; ++y) {
        const int course = y / 16;
        for (int x = 0; x < SIZE; ++x) {
            // Every second course is moved by 16 pixels, half a brick.
            const int shifted = x + (course % 2) * 16;
            // In shifted courses x = 112 to 127 would be a fifth brick. The remainder gives it the
            // number of the first, so the two halves match in tone when the picture repeats
            // sideways.
            const int id = course * 8 + (shifted / 32) % 4;
            Rgba c = Shade(brick, (0.82f + 0.3f * Noise2(float(id) * 1.91f, 0.3f, 23)) *
                                      (0.9f + 0.2f * Fractal2(float(x) / 6.0f, float(y) / 6.0f, 29, 3)));
            if (y % 16 < 2 || shifted % 32 < 2) c = mortar;
            picture.Set(x, y, c);
        }
    }
    return picture;
}

std::vector<PositionKeyDesc> HoldPosition(FileVec3 p) { return {{0, p.x, p.y, p.z}}; }

// A looping turn: `segments` steps of `turn` / segments radians about the axis,
// then the last pose once more, so the track holds it from then on.
std::vector<RotationKeyDesc> Turn(int segments, float turn, FileVec3 axis, float axisSum)
{
    // Apart from the first, keys hold steps relative to the key before, not absolute angles. Half
    // a turn in 48 segments is 48 steps of about 0.065 radians. axisSum must equal the sum of the
    // axis components and must not be 0.
    std::vector<RotationKeyDesc> keys;
    keys.push_back({0, FIRST_KEY_ANGLE, axis.x, axis.y, axis.z});
    // Later keys turn by angle * (x + y + z) of their axis.
    const float step = turn / float(segments) / axisSum;
    for (int i = 1; i <= segments; ++i) keys.push_back({i, step, axis.x, axis.y, axis.z});
    // A step of zero, one frame after the turn has ended.
    keys.push_back({segments + 1, 0.0f, axis.x, axis.y, axis.z});
    return keys;
}

}  // namespace

std::vector<DemoTexture> BuildDemoTextures()
{
    std::vector<DemoTexture> textures;
    textures.push_back({"crate.bmp", ImageKind::Bmp, Crate()});
    textures.push_back({"globe.png", ImageKind::Png, Globe()});
    textures.push_back({"sandstone.jpg", ImageKind::Jpeg, Sandstone()});
    textures.push_back({"die1.dds", ImageKind::Dxt1, DieFace(1, {240, 232, 212}, false)});
    // The only face with fading alpha, hence Dxt5: Dxt1 can store a pixel as opaque or fully
    // transparent, but nothing between.
    textures.push_back({"die2.dds", ImageKind::Dxt5, DieFace(2, {206, 238, 216}, true)});
    textures.push_back({"die3.jpg", ImageKind::Jpeg, DieFace(3, {208, 224, 246}, false)});
    textures.push_back({"die4.png", ImageKind::Png, DieFace(4, {246, 214, 214}, false)});
    textures.push_back({"die5.tga", ImageKind::Tga, DieFace(5, {246, 238, 196}, false)});
    textures.push_back({"die6.bmp", ImageKind::Bmp, DieFace(6, {224, 214, 246}, false)});
    return textures;
}

SceneDesc BuildDemoScene()
{
    SceneDesc scene;
    // Coloured materials first, then the textured ones (white, so the pictures show as drawn).
    scene.materials = {
        {"Backdrop Dark", 34, 52, 92, ""},
        {"Backdrop Light", 58, 84, 140, ""},
        {"Ring Red", 206, 44, 40, ""},
        {"Ring Gold", 236, 184, 48, ""},
        {"Pyramid Base", 120, 84, 50, ""},
        {"Frame", 92, 66, 44, ""},
        {"Crate", 255, 255, 255, "crate.bmp"},
        {"Globe", 255, 255, 255, "globe.png"},
        {"Sandstone", 255, 240, 220, "sandstone.jpg"},
    };
    for (int i = 1; i <= 6; ++i) {
        const char* files[] = {"die1.dds", "die2.dds", "die3.jpg", "die4.png", "die5.tga", "die6.bmp"};
        scene.materials.push_back({"Die " + std::to_string(i), 255, 255, 255, files[i - 1]});
    }

    // Positions are written in viewer axes and swapped by FromView, so this one is stored as (-56,
    // 0, 50).
    const FileVec3 crateAt = FromView(-56, 50, 0);
    const FileVec3 globeAt = FromView(56, 50, 0);
    const FileVec3 ringAt = FromView(0, 0, 0);
    const FileVec3 dieAt = FromView(-56, -52, -10);
    const FileVec3 pyramidAt = FromView(56, -52, -10);

    MeshObject backdrop{.name = "Backdrop"};
    AddPanel(backdrop, FromView(0, 0, 45), 180, 180, 12, 12, {"Backdrop Dark", "Backdrop Light"});
    AddFrame(backdrop, FromView(0, 0, 43), 97, 90, 3, "Frame");
    // Has to follow both calls above, so that coordinates added by either are dropped.
    backdrop.texCoords.clear();  // coloured only

    MeshObject crate{.name = "Crate"};
    AddBox(crate, crateAt, {21, 21, 21}, {"Crate", "Crate", "Crate", "Crate", "Crate", "Crate"});

    MeshObject globe{.name = "Globe"};
    AddSphere(globe, globeAt, 28, 32, 16, "Globe");

    MeshObject ring{.name = "Ring"};
    AddTorus(ring, ringAt, 25, 8, 32, 12, {"Ring Red", "Ring Red", "Ring Gold", "Ring Gold"});
    ring.texCoords.clear();

    MeshObject die{.name = "Die"};
    // Opposite faces add up to seven.
    AddBox(die, dieAt, {18, 18, 18}, {"Die 1", "Die 3", "Die 6", "Die 4", "Die 2", "Die 5"});

    MeshObject pyramid{.name = "Pyramid"};
    AddPyramid(pyramid, pyramidAt, 22, 40, "Sandstone", "Pyramid Base");

    // The meshes are copied here, so changes to the local ones after this line do not reach the
    // scene.
    scene.objects = {backdrop, crate, globe, ring, die, pyramid};

    scene.SetFrames(0, END_FRAME);
    const float sqrtHalf = std::sqrt(0.5f);

    // Nodes in another order than the objects; the backdrop has none and stays put.
    NodeDesc ringNode{.name = "Ring", .id = 0};
    ringNode.pivot = ringAt;
    ringNode.SetPositionKeys(HoldPosition(ringAt));
    // Half a turn about x brings the ring back onto itself.
    ringNode.SetRotationKeys(Turn(END_FRAME, PI, {1, 0, 0}, 1.0f));
    std::vector<ScaleKeyDesc> pulse;
    for (int i = 0; i <= 16; ++i) {
        // The squared sine swells the ring twice, to 1.18 at frames 4 and 12, and brings it back
        // to 1 at 0, 8 and 16.
        const float s = 1.0f + 0.18f * std::sin(PI * float(i) / 8.0f) * std::sin(PI * float(i) / 8.0f);
        pulse.push_back({i, s, s, s});
    }
    // Ends on exactly 1, which the rounded sine above need not reach.
    pulse.push_back({17, 1, 1, 1});
    ringNode.SetScaleKeys(pulse);

    NodeDesc globeNode{.name = "Globe", .id = 1};
    globeNode.pivot = globeAt;
    globeNode.SetPositionKeys(HoldPosition(globeAt));
    // A whole turn in half the cycle, then a rest.
    globeNode.SetRotationKeys(Turn(END_FRAME / 2, 2 * PI, {0, 0, 1}, 1.0f));

    NodeDesc crateNode{.name = "Crate", .id = 2};
    crateNode.pivot = crateAt;
    crateNode.SetPositionKeys(HoldPosition(crateAt));
    // The negative angle turns the crate the opposite way to the globe, at half its speed.
    crateNode.SetRotationKeys(Turn(END_FRAME, -2 * PI, {0, 0, 1}, 1.0f));

    NodeDesc dieNode{.name = "Die", .id = 3};
    dieNode.pivot = dieAt;
    // Two hops, then rest on the spot.
    std::vector<PositionKeyDesc> hops;
    for (int i = 0; i <= 12; ++i) {
        // The absolute value folds the sine's second half upward: peaks of 14 at frames 3 and 9,
        // ground at 0, 6 and 12. The file's z is up, so the height is added there.
        const float h = 14.0f * std::abs(std::sin(PI * float(i) / 6.0f));
        hops.push_back({i, dieAt.x, dieAt.y, dieAt.z + h});
    }
    hops.push_back({13, dieAt.x, dieAt.y, dieAt.z});
    dieNode.SetPositionKeys(hops);
    // Tumbles about x and the vertical together: two turns of the axis (1, 0, 1) / sqrt 2
    // make one whole turn about each.
    dieNode.SetRotationKeys(Turn(END_FRAME, 4 * PI, {sqrtHalf, 0, sqrtHalf}, 2 * sqrtHalf));

    NodeDesc pyramidNode{.name = "Pyramid", .id = 4};
    pyramidNode.pivot = pyramidAt;
    std::vector<PositionKeyDesc> orbit;
    for (int i = 0; i <= END_FRAME + 1; ++i) {
        // The cap makes key 49 repeat key 48, so the path closes and then rests.
        const float a = 2 * PI * float(std::min(i, END_FRAME)) / float(END_FRAME);
        // Frame 12 is 14 to the right and 12 nearer the camera, frame 24 is straight ahead and 24
        // nearer, and frame 36 mirrors frame 12. The squared sine is never negative, so the
        // pyramid does not go behind its starting depth.
        const FileVec3 p = {pyramidAt.x + 14.0f * std::sin(a), pyramidAt.y - 24.0f * std::sin(a / 2) * std::sin(a / 2),
                            pyramidAt.z};
        orbit.push_back({i, p.x, p.y, p.z});
    }
    pyramidNode.SetPositionKeys(orbit);
    pyramidNode.SetRotationKeys(Turn(END_FRAME, 4 * PI, {0, 0, 1}, 1.0f));

    // Modelling tools leave helper nodes that animate no mesh.
    NodeDesc dummy{.name = "$$$DUMMY", .id = 5};
    dummy.SetPositionKeys(HoldPosition({0, 0, 0}));

    scene.nodes = {ringNode, globeNode, crateNode, dummy, dieNode, pyramidNode};
    return scene;
}

bool WriteDemo(const std::string& directory, std::string* error)
{
    // An empty directory means the current one, and then nothing is created.
    const std::string prefix = directory.empty() ? "" : directory + "/";
    std::error_code failure;
    // The directory test comes first because create_directories also returns false when the folder
    // already exists.
    if (!directory.empty() && !std::filesystem::is_directory(directory) &&
        !std::filesystem::create_directories(directory, failure)) {
        if (error) *error = "cannot create " + directory + ": " + failure.message();
        return false;
    }
    if (!Write3ds(BuildDemoScene(), prefix + "demo.3ds", error)) return false;
    for (const DemoTexture& t : BuildDemoTextures()) {
        const std::string path = prefix + t.file;
        bool ok = false;
        // The kind, not the file's extension, selects the writer, so the two have to agree in
        // BuildDemoTextures.
        switch (t.kind) {
        case ImageKind::Bmp: ok = WriteBmp(t.picture, path, error); break;
        case ImageKind::Jpeg: ok = WriteJpeg(t.picture, path, error); break;
        case ImageKind::Png: ok = WritePngFile(t.picture, path, error); break;
        case ImageKind::Tga: ok = WriteTga(t.picture, path, error); break;
        case ImageKind::Dxt1: ok = WriteDds(t.picture, DdsFormat::Dxt1, path, error); break;
        case ImageKind::Dxt5: ok = WriteDds(t.picture, DdsFormat::Dxt5, path, error); break;
        }
        // Stops at the first failure; files already written stay in place.
        if (!ok) return false;
    }
    return true;
}

}  // namespace tools
