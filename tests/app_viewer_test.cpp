// The window's interactive side: the program run headless with the software device,
// input posted as the window layer posts it, the pictures compared frame by frame;
// and the viewer's pure helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "anim/Animation.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "app/Overlay.h"
#include "app/Viewer.h"
#include "base/Diagnostics.h"
#include "image/PngEncode.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/Files.h"
#include "tests/support/TestPaths.h"
#include "tools/lib/BenchModel.h"
#include "win32/Window.h"

namespace fs = std::filesystem;

namespace {

using Picture = std::vector<uint8_t>;

// What a scripted run saw: every presented frame, and the model path after each.
struct Seen {
    std::vector<Picture> frames;  // frames[0] is the first presented frame
    std::vector<std::string> models;
    int status = -1;
};

struct Script {
    std::function<void(int frame)> afterFrame;
    Seen* run = nullptr;
};

void Observe(const PictureView& frame, int number, void* context)
{
    auto* script = static_cast<Script*>(context);
    script->run->frames.emplace_back(frame.bits, frame.bits + static_cast<size_t>(frame.pitch) * frame.height);
    script->run->models.emplace_back(g_program.modelPath);
    if (script->afterFrame) script->afterFrame(number);
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { PostMessageA(g_window, message, wParam, lParam); }
void Key(WPARAM key) { Post(WM_KEYDOWN, key, 1); }
void Drag(UINT down, UINT up, WPARAM held, int x0, int y0, int x1, int y1)
{
    Post(down, held, MAKELPARAM(x0, y0));
    Post(WM_MOUSEMOVE, held, MAKELPARAM(x1, y1));
    Post(up, held & ~(MK_LBUTTON | MK_RBUTTON), MAKELPARAM(x1, y1));
}
void DropFiles(const std::vector<std::string>& files)
{
    Post(WM_DROPFILES, reinterpret_cast<WPARAM>(WindowMakeDrop(files)));
}

class AppViewer : public ::testing::Test {
protected:
    fs::path work;
    std::string demo = SourcePath("assets/demo.3ds");

    void SetUp() override
    {
        if (!fs::exists(demo)) GTEST_SKIP() << "assets/demo.3ds not generated yet";
        work = fs::temp_directory_path() / ("3dsview-viewer-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override
    {
        Reset();
        if (!work.empty()) fs::remove_all(work);
    }

    // The program as at start, in memory: a fresh scene, clock, view and window layer.
    static void Reset()
    {
        WindowShutdown();
        g_scene.~Model3DS();
        new (&g_scene) Model3DS();
        g_keyIndex = 0;
        g_keyFraction = 0.0f;
        g_lastStepTime = 0.0f;
        ResetProgram();
        GlobalDiagnostics().Clear();
    }

    // Runs WinMain on model until frames frames are presented (or the window closes);
    // afterFrame(n) runs once frame n is presented and may post input.
    Seen Program(const std::string& model, int frames, std::function<void(int)> afterFrame = nullptr, bool fit = false,
                 bool authored = false)
    {
        Reset();
        WindowSettings settings;
        settings.headlessWidth = 160;
        settings.headlessHeight = 120;
        settings.closeAfterFrames = frames;
        EXPECT_TRUE(WindowInitialise(settings));
        Seen run;
        Script script{std::move(afterFrame), &run};
        WindowSetPresentObserver(Observe, &script);
        const std::string path = model;
        g_program.modelPath = path;
        g_program.fit = fit;
        g_program.startView = authored ? ViewKind::Authored : ViewKind::Classic;
        char commandLine[] = "";
        run.status = WinMain(nullptr, nullptr, commandLine, SW_SHOWDEFAULT);
        WindowShutdown();
        return run;
    }

    // A small model of its own (a benchmark sheet), written into the work folder.
    std::string OtherModel(const std::string& name, uint32_t faces = 200) const
    {
        const std::string path = (work / name).string();
        std::string error;
        EXPECT_TRUE(tools::WriteBenchmarkModel(path, faces, 0, 2, 1, 7, &error)) << error;
        return path;
    }
};

TEST_F(AppViewer, DragChangesThePictureAndResetBringsBackTheUntouchedOneByteForByte)
{
    const Seen untouched = Program(demo, 1);
    const Seen run = Program(demo, 6, [](int frame) {
        if (frame == 1) Key(VK_SPACE);
        if (frame == 2) Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, 40, 40, 75, 52);
        if (frame == 3) Key('R');
        if (frame == 4) Drag(WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, 40, 40, 60, 30);
        if (frame == 5) Key('R');
    });
    ASSERT_EQ(run.frames.size(), 6u);
    EXPECT_NE(run.frames[2], run.frames[1]);  // orbited
    EXPECT_EQ(run.frames[3], untouched.frames[0]);
    EXPECT_NE(run.frames[4], run.frames[3]);  // panned
    EXPECT_EQ(run.frames[5], untouched.frames[0]);
}

TEST_F(AppViewer, TheAuthoredModeTurnsPausesAndResetsAlike)
{
    for (bool fit : {false, true}) {
        SCOPED_TRACE(fit);
        const Seen untouched = Program(demo, 1, nullptr, fit, true);
        const Seen run = Program(
            demo, 5,
            [](int frame) {
                if (frame == 1) Key(VK_SPACE);
                if (frame == 2) Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, 40, 40, 75, 52);
                if (frame == 3) Key('R');
            },
            fit, true);
        ASSERT_EQ(run.frames.size(), 5u);
        EXPECT_EQ(run.frames[1], untouched.frames[0]);  // paused
        EXPECT_NE(run.frames[2], run.frames[1]);        // turned
        EXPECT_EQ(run.frames[3], untouched.frames[0]);  // back
        EXPECT_EQ(run.frames[4], untouched.frames[0]);
    }
    // A switches the mode in the window and back.
    const Seen classic = Program(demo, 1);
    const Seen authored = Program(demo, 1, nullptr, false, true);
    const Seen run = Program(demo, 4, [](int frame) {
        if (frame == 1) Key(VK_SPACE);
        if (frame == 2 || frame == 3) Key('A');
    });
    EXPECT_NE(classic.frames[0], authored.frames[0]);
    EXPECT_EQ(run.frames[1], classic.frames[0]);
    EXPECT_EQ(run.frames[2], authored.frames[0]);
    EXPECT_EQ(run.frames[3], classic.frames[0]);
}

TEST_F(AppViewer, SpaceFreezesThePoseAndResumesWithoutAJump)
{
    const Seen untouched = Program(demo, 3);
    const Seen run = Program(demo, 6, [](int frame) {
        if (frame == 1 || frame == 4) Key(VK_SPACE);
    });
    ASSERT_EQ(run.frames.size(), 6u);
    // Paused after the first frame: frames 2 to 4 show its pose.
    for (int i : {1, 2, 3}) EXPECT_EQ(run.frames[i], untouched.frames[0]) << i;
    // Resumed: one step on, as the untouched run's second frame, then its third.
    EXPECT_EQ(run.frames[4], untouched.frames[1]);
    EXPECT_EQ(run.frames[5], untouched.frames[2]);
}

TEST_F(AppViewer, ArrowsStepOneKeyWhilePausedAndHomeRestarts)
{
    std::vector<int32_t> keys;
    const Seen untouched = Program(demo, 1);
    const Seen run = Program(demo, 9, [&](int frame) {
        keys.push_back(g_keyIndex);
        if (frame == 1) Key(VK_RIGHT);  // not paused: nothing
        if (frame == 2) Key(VK_SPACE);
        if (frame == 3 || frame == 4) Key(VK_RIGHT);
        if (frame == 5) Key(VK_LEFT);
        if (frame == 6) Key(VK_LEFT);
        if (frame == 7) Key(VK_HOME);
    });
    ASSERT_EQ(run.frames.size(), 9u);
    const int32_t paused = keys[2];
    EXPECT_EQ(keys[3], paused + 1);
    EXPECT_EQ(keys[4], paused + 2);
    EXPECT_EQ(keys[5], paused + 1);
    EXPECT_EQ(keys[6], paused);
    EXPECT_NE(run.frames[3], run.frames[2]);
    EXPECT_EQ(run.frames[6], run.frames[2]);
    // Home: the clock as at start, so the next frame is the first frame of a fresh run.
    EXPECT_EQ(run.frames[7], untouched.frames[0]);
    EXPECT_EQ(run.frames[8], untouched.frames[0]);  // still paused
}

TEST_F(AppViewer, FitKeyGivesTheFittedPictureAndTurnsItOff)
{
    const Seen fitted = Program(demo, 4, nullptr, true);
    const Seen plain = Program(demo, 4);
    const Seen run = Program(demo, 4, [](int frame) {
        if (frame == 1 || frame == 3) Key('F');
    });
    ASSERT_EQ(run.frames.size(), 4u);
    EXPECT_EQ(run.frames[1], fitted.frames[1]);
    EXPECT_EQ(run.frames[2], fitted.frames[2]);
    EXPECT_EQ(run.frames[3], plain.frames[3]);
}

TEST_F(AppViewer, EscapeQAndCtrlQCloseAsTheCloseButtonDoes)
{
    const std::vector<std::function<void()>> closes = {
        [] { Post(WM_CLOSE); },
        [] { Key(VK_ESCAPE); },
        [] { Key('Q'); },
        [] {
            Key(VK_CONTROL);
            Key('Q');
        },
    };
    for (size_t i = 0; i < closes.size(); ++i) {
        SCOPED_TRACE(i);
        const Seen run = Program(demo, -1, [&](int frame) {
            if (frame == 2) closes[i]();
            if (frame > 10) Post(WM_CLOSE);  // a close that did not close
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.frames.size(), 2u);
    }
}

TEST_F(AppViewer, ADropLoadsInPlaceAndABadOneKeepsTheWindowOpen)
{
    const std::string other = OtherModel("other.3ds");
    const Seen fresh = Program(other, 1);
    const std::string missing = (work / "missing.3ds").string();
    const std::string notAModel = (work / "text.3ds").string();
    WriteText(notAModel, "hello\n");
    const Seen run = Program(demo, 7, [&](int frame) {
        if (frame == 1) Key(VK_SPACE);
        if (frame == 2) DropFiles({missing});
        if (frame == 3) DropFiles({notAModel, demo});  // the first of several
        if (frame == 4) DropFiles({other});
        if (frame == 5) Key(VK_HOME);
    });
    ASSERT_EQ(run.frames.size(), 7u);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.models[2], missing);
    EXPECT_EQ(run.models[3], notAModel);
    EXPECT_EQ(run.models[4], other);
    // A file that did not load shows the empty scene; the window stays.
    EXPECT_EQ(run.frames[2], run.frames[3]);
    EXPECT_NE(run.frames[2], run.frames[1]);
    // Loaded as at start-up: with the clock restarted, the picture of a fresh run.
    EXPECT_EQ(run.frames[5], fresh.frames[0]);
    EXPECT_TRUE(g_program.modelLoaded);
}

TEST_F(AppViewer, PageDownAndUpWalkTheFoldersModelsInNameOrder)
{
    for (const char* name : {"b.3DS", "a.3ds", "C.3Ds"}) OtherModel(name, 20);
    WriteText((work / "notes.txt").string(), "not a model\n");
    WriteText((work / "d.3ds.bak").string(), "not a model either\n");
    fs::create_directory(work / "e.3ds");  // a folder, not a file
    const Seen run = Program((work / "a.3ds").string(), 6, [](int frame) { Key(frame <= 3 ? VK_NEXT : VK_PRIOR); });
    ASSERT_EQ(run.models.size(), 6u);
    const auto name = [&](int i) { return fs::path(run.models[static_cast<size_t>(i)]).filename().string(); };
    EXPECT_EQ(name(0), "a.3ds");
    EXPECT_EQ(name(1), "b.3DS");
    EXPECT_EQ(name(2), "C.3Ds");
    EXPECT_EQ(name(3), "a.3ds");  // wrapped
    EXPECT_EQ(name(4), "C.3Ds");  // and back
    EXPECT_EQ(name(5), "b.3DS");
    EXPECT_EQ(fs::path(run.models[1]).parent_path(), work);
}

TEST_F(AppViewer, ScreenshotsTakeTheFirstFreeNumberAndHoldTheFrame)
{
    const fs::path before = fs::current_path();
    fs::current_path(work);
    WriteText("3dsview-0002.png", "taken");
    testing::internal::CaptureStdout();
    const Seen run = Program(demo, 3, [](int frame) {
        if (frame == 1) Key('P');
        if (frame == 2) Key(VK_F12);
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    fs::current_path(before);
    ASSERT_EQ(run.frames.size(), 3u);
    EXPECT_EQ(printed, (work / "3dsview-0001.png").string() + "\n" + (work / "3dsview-0003.png").string() + "\n");
    // Each is the picture presented before its key was handled.
    for (const auto& [file, frame] : {std::pair{"3dsview-0001.png", 0}, std::pair{"3dsview-0003.png", 1}}) {
        const Picture& bits = run.frames[static_cast<size_t>(frame)];
        ASSERT_TRUE(WritePng(PictureView{160, 120, 640, 32, bits.data()}, (work / "expected.png").string()));
        EXPECT_EQ(ReadFileText(work / file), ReadFileText(work / "expected.png")) << file;
    }
    EXPECT_EQ(ReadFileText(work / "3dsview-0002.png"), "taken");
}

TEST_F(AppViewer, WheelKeysAndDragsMoveTheCameraAsTheControllerSays)
{
    std::vector<CameraControl> seen;
    Program(demo, 11, [&](int frame) {
        seen.push_back(g_program.viewControl);
        if (frame == 1) Post(WM_MOUSEWHEEL, MAKEWPARAM(0, 2 * WHEEL_DELTA));
        if (frame == 2) Key(VK_OEM_MINUS);
        if (frame == 3) Key(VK_ADD);
        if (frame == 4) Key('R');
        if (frame == 5) Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, 10, 10, 30, 4);
        if (frame == 6) Key('R');
        if (frame == 7) Drag(WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON | MK_SHIFT, 10, 10, 30, 4);
        if (frame == 8) Key('R');
        if (frame == 9) Drag(WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON, 10, 10, 30, 4);
    });
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_FLOAT_EQ(seen[1].zoom, WHEEL_ZOOM_FACTOR * WHEEL_ZOOM_FACTOR);
    EXPECT_FLOAT_EQ(seen[2].zoom, WHEEL_ZOOM_FACTOR);
    EXPECT_FLOAT_EQ(seen[3].zoom, WHEEL_ZOOM_FACTOR * WHEEL_ZOOM_FACTOR);
    EXPECT_TRUE(AtRest(seen[4]));
    const CameraControl orbited = Orbit(CameraControl{}, 20, -6);
    EXPECT_EQ(seen[5].azimuth, orbited.azimuth);
    EXPECT_EQ(seen[5].elevation, orbited.elevation);
    // Shift+left drag pans: no turn, the pan the controller gives for that client area.
    const CameraControl panned = Pan(CameraControl{}, Vec3{0, 0, 0}, 20, -6, 160, 120);
    EXPECT_EQ(seen[7].azimuth, 0.0f);
    EXPECT_FLOAT_EQ(seen[7].pan.x, panned.pan.x);
    EXPECT_FLOAT_EQ(seen[7].pan.y, panned.pan.y);
    EXPECT_FLOAT_EQ(seen[7].pan.z, panned.pan.z);
    // So does a middle drag.
    EXPECT_EQ(seen[10].azimuth, 0.0f);
    EXPECT_FLOAT_EQ(seen[10].pan.x, panned.pan.x);
    EXPECT_FLOAT_EQ(seen[10].pan.y, panned.pan.y);
}

// The overlay's key counter moves with the clock of each view: the step clock's keys,
// the authored view's keyframer frames.
TEST_F(AppViewer, TheOverlaysKeyCounterFollowsTheViewsClock)
{
    for (const bool authored : {false, true}) {
        SCOPED_TRACE(authored);
        std::vector<std::pair<int32_t, float>> keys;
        Program(
            demo, 8, [&](int) { keys.emplace_back(CurrentOverlayState().keyIndex, CurrentOverlayState().keyFraction); },
            false, authored);
        ASSERT_EQ(keys.size(), 8u);
        EXPECT_NE(keys.back(), keys.front());
    }
}

TEST_F(AppViewer, ToggleKeysAndTheKeyList)
{
    std::vector<bool> authored;
    testing::internal::CaptureStdout();
    Program(demo, 4, [&](int frame) {
        authored.push_back(g_program.view->Kind() == ViewKind::Authored);
        if (frame == 1) Key('A');
        if (frame == 2) Key('H');
        // A held key does not toggle again.
        if (frame == 3) Post(WM_KEYDOWN, 'A', 1 | KEY_WAS_DOWN);
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(authored, (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(printed, "In the window:\n" + WindowControlsHelp());
}

TEST_F(AppViewer, LTurnsTheHeadlightOnOverTheFilesLightsAndOffAgain)
{
    // a cube lit red from its left: the headlight, off at first, adds white light
    using namespace authored3ds;
    const fs::path model = work / "lamp.3ds";
    const b3ds::Bytes file = b3ds::MeshFile(
        {MaterialBlock("White", 255, 255, 255), Object("Box", CubeVertices(40, {-20, -20, -20}), CubeFaces(), "White"),
         b3ds::Ck(0x4000, {b3ds::Str("Red"), b3ds::Light(-200, -100, 50, {b3ds::ColourFloat(1, 0, 0)})})});
    std::ofstream(model, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const Seen run = Program(
        model.string(), 3,
        [](int frame) {
            Key('L');
            (void)frame;
        },
        true, true);
    ASSERT_EQ(run.frames.size(), 3u);
    auto sum = [](const Picture& picture) {
        uint64_t total = 0;
        for (uint8_t byte : picture) total += byte;
        return total;
    };
    EXPECT_GT(sum(run.frames[1]), sum(run.frames[0]));
    EXPECT_EQ(run.frames[2], run.frames[0]);
}

// ---- the pure helpers ---------------------------------------------------------------

TEST(AppViewerHelpers, StepKeyWrapsWithinTheFrameRange)
{
    const struct {
        int32_t index, endFrame;
        int direction;
        int32_t expected;
    } cases[] = {
        {0, 10, 1, 1},
        {9, 10, 1, 0},
        {0, 10, -1, 9},
        {5, 10, -1, 4},
        {0, 1, 1, 0},
        {0, 0, -1, 0},
        {0, -5, 1, 0},
        {42, 10, 1, 0},  // out of range: taken as the last key
        {INT32_MAX, INT32_MAX, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StepKey(c.index, c.endFrame, c.direction), c.expected) << c.index << " " << c.endFrame;
    }
}

TEST(AppViewerHelpers, ModelNamesAndTheirOrder)
{
    for (const char* yes : {"a.3ds", "B.3DS", "c.3Ds", "x y.3dS"}) EXPECT_TRUE(IsModelName(yes)) << yes;
    for (const char* no : {".3ds", "a.3ds.bak", "a3ds", "a.3d", "", "a.max"}) EXPECT_FALSE(IsModelName(no)) << no;

    const std::vector<std::string> folder = {"c.3ds", "B.3ds", "a.3ds", "A.3ds", "b.3ds"};
    const struct {
        std::vector<std::string> names;
        const char* current;
        int direction;
        const char* expected;
    } cases[] = {
        // Letters without their case first, then bytes: A.3ds a.3ds B.3ds b.3ds c.3ds.
        {folder, "A.3ds", 1, "a.3ds"},
        {folder, "a.3ds", 1, "B.3ds"},
        {folder, "b.3ds", 1, "c.3ds"},
        {folder, "c.3ds", 1, "A.3ds"},
        {folder, "A.3ds", -1, "c.3ds"},
        {folder, "B.3ds", -1, "a.3ds"},
        // The current file gone (renamed, deleted): its neighbours by name.
        {folder, "b0.3ds", 1, "c.3ds"},
        {folder, "b0.3ds", -1, "b.3ds"},
        {folder, "z.3ds", 1, "A.3ds"},
        {{"only.3ds"}, "only.3ds", 1, ""},
        {{}, "x.3ds", 1, ""},
        {{"a.3ds", "a.3ds"}, "b.3ds", 1, "a.3ds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NeighbourModel(c.names, c.current, c.direction), c.expected) << c.current << " " << c.direction;
    }
}

TEST(AppViewerHelpers, ScreenshotNames)
{
    static int takenBelow = 0;
    const auto taken = [](const std::string& name) {
        return std::stoi(name.substr(8, 4)) < takenBelow;  // "3dsview-NNNN.png"
    };
    for (const auto& [below, expected] : {std::pair{0, "3dsview-0001.png"}, std::pair{2, "3dsview-0002.png"},
                                          std::pair{9999, "3dsview-9999.png"}, std::pair{10000, ""}}) {
        takenBelow = below;
        EXPECT_EQ(FreeScreenshotName(taken), expected);
    }
}

TEST(AppViewerHelpers, OverlayLinesAndText)
{
    OverlayState state;
    state.model = "ship\x01.3ds";
    state.faces = 2112;
    state.keyIndex = 12;
    state.keyFraction = 0.4f;
    state.endFrame = 48;
    EXPECT_EQ(OverlayLines(state), (std::vector<std::string>{"ship\\x01.3ds", "2112 faces", "key 12 + 0.4 of 48",
                                                             "frames a second: measuring", "playing"}));
    state.framesPerSecond = 59.6f;
    state.paused = state.fit = state.authored = true;
    state.endFrame = 0;
    const std::vector<std::string> lines = OverlayLines(state);
    EXPECT_EQ(lines[2], "key 12 + 0.4");
    EXPECT_EQ(lines[3], "60 frames a second");
    EXPECT_EQ(lines[4], "paused, fit, authored");

    // The text lies on its backdrop; a longer line makes a wider one, scale a larger one.
    float bottom = 0;
    const std::vector<OverlayRect> small = TextBlock({"faces"}, 8, 8, 1, OVERLAY_TEXT, &bottom);
    ASSERT_GT(small.size(), 5u);
    const OverlayRect back = small[0];
    EXPECT_EQ(back.argb, OVERLAY_BACK);
    EXPECT_EQ(bottom, back.y + back.height);
    for (size_t i = 1; i < small.size(); ++i) {
        const OverlayRect& r = small[i];
        EXPECT_EQ(r.argb, OVERLAY_TEXT);
        EXPECT_GE(r.x, back.x);
        EXPECT_GE(r.y, back.y);
        EXPECT_LE(r.x + r.width, back.x + back.width);
        EXPECT_LE(r.y + r.height, back.y + back.height);
    }
    EXPECT_GT(TextBlock({"faces and more"}, 8, 8, 1, OVERLAY_TEXT)[0].width, back.width);
    EXPECT_FLOAT_EQ(TextBlock({"faces"}, 8, 8, 2, OVERLAY_TEXT)[0].width, 2 * back.width);
    EXPECT_TRUE(TextBlock({}, 8, 8, 1, OVERLAY_TEXT).empty());

    // Cut to a width: every piece fits, nothing is lost; columns stay columns.
    const std::vector<std::string> text = {"short", "a line much longer than the room it is given here",
                                           "keys\tan action that runs on and on past the edge", "x\ty"};
    for (float width : {400.0f, 160.0f, 90.0f, 30.0f}) {
        SCOPED_TRACE(width);
        const std::vector<std::string> cut = WrapToWidth(text, width);
        EXPECT_LE(BlockWidth(cut), std::max(width, BlockWidth({"W"})));
        std::string all, original;
        for (const std::string& line : cut) all += line;
        for (const std::string& line : text) original += line;
        const auto letters = [](std::string text) {
            std::erase_if(text, [](char c) { return c == ' ' || c == '\t'; });
            return text;
        };
        EXPECT_EQ(letters(all), letters(original));
    }
    EXPECT_EQ(WrapToWidth(text, 1000), text);
}

}  // namespace
