// WinMain's sequence on the headless backend, with a recording device in place
// of the software one: device setup, loading while hidden, the frames, teardown.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "app/App.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/RecordingDevice.h"
#include "win32/Window.h"

namespace {

// One small triangle object, as a 3DS file would hold it.
std::vector<uint8_t> TriangleFile()
{
    std::vector<uint8_t> out;
    auto u16 = [&](uint16_t v) {
        out.push_back(v & 0xFF);
        out.push_back(v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
    };
    auto f32 = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    };
    auto open = [&](uint16_t id) {
        u16(id);
        const size_t at = out.size();
        u32(0);
        return at - 2;
    };
    auto close = [&](size_t at) {
        const uint32_t length = static_cast<uint32_t>(out.size() - at);
        for (int i = 0; i < 4; ++i) out[at + 2 + i] = (length >> (8 * i)) & 0xFF;
    };
    const size_t main = open(0x4D4D);
    const size_t editor = open(0x3D3D);
    const size_t object = open(0x4000);
    for (char c : std::string("tri")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
    const size_t mesh = open(0x4100);
    const size_t vertices = open(0x4110);
    u16(3);
    const float v[3][3] = {{-20, 0, 0}, {20, 0, 0}, {0, 0, 30}};
    for (const auto& p : v) {
        f32(p[0]);
        f32(p[1]);
        f32(p[2]);
    }
    close(vertices);
    const size_t faces = open(0x4120);
    u16(1);
    u16(0);
    u16(1);
    u16(2);
    u16(0);
    close(faces);
    close(mesh);
    close(object);
    close(editor);
    close(main);
    return out;
}

// Records like RecordingDevice and also presents into the window, so the
// window layer's frame count and close-after-frames work as with a real device.
class PresentingDevice : public RecordingDevice {
public:
    HWND window = nullptr;
    std::vector<bool> visibleWhenBuffersMade;
    std::vector<bool> visibleWhenCleared;
    std::vector<bool> messageWaitingWhenCleared;
    uint32_t pixels[2 * 2] = {};

    HRESULT Present(const RECT* s, const RECT* d, HWND w, const void* r) override
    {
        RecordingDevice::Present(s, d, w, r);
        WindowPresent(window, PictureView{2, 2, 8, 32, reinterpret_cast<const uint8_t*>(pixels)});
        return D3D_OK;
    }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override
    {
        visibleWhenCleared.push_back(IsWindowVisible(window) != FALSE);
        MSG waiting{};
        messageWaitingWhenCleared.push_back(PeekMessageA(&waiting, nullptr, 0, 0, PM_NOREMOVE) != FALSE);
        return RecordingDevice::Clear(count, rects, flags, colour, z, stencil);
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override
    {
        visibleWhenBuffersMade.push_back(IsWindowVisible(window) != FALSE);
        return RecordingDevice::CreateVertexBuffer(length, usage, fvf, pool, buffer);
    }
    ULONG Release() override
    {
        calls.push_back("Release(device)");
        return RecordingDevice::Release();
    }
};

struct FakeDirect3D : IDirect3D8 {
    std::vector<std::string> calls;
    PresentingDevice* device = nullptr;  // null: CreateDevice fails
    D3DPRESENT_PARAMETERS parameters{};
    long references = 1;

    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override
    {
        calls.push_back("Release");
        return static_cast<ULONG>(--references);
    }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override
    {
        calls.push_back(Format("GetAdapterDisplayMode(%u)", adapter));
        *mode = D3DDISPLAYMODE{1920, 1080, 60, D3DFMT_X8R8G8B8};
        return D3D_OK;
    }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* p,
                         IDirect3DDevice8** out) override
    {
        calls.push_back(Format("CreateDevice(%u, %u, %s, 0x%X)", adapter, static_cast<unsigned>(type),
                               focus == nullptr ? "null" : "window", static_cast<unsigned>(flags)));
        parameters = *p;
        if (device == nullptr) return D3DERR_NOTAVAILABLE;
        device->window = p->hDeviceWindow;
        *out = device;
        return D3D_OK;
    }
};

FakeDirect3D* g_fake = nullptr;
std::vector<UINT> g_sdkVersions;

IDirect3D8* MakeFake(UINT sdkVersion)
{
    g_sdkVersions.push_back(sdkVersion);
    return g_fake;
}

class AppWinMain : public ::testing::Test {
protected:
    std::string modelPath = std::filesystem::temp_directory_path() / ("winmain-" + std::to_string(::getpid()) + ".3ds");

    void SetUp() override
    {
        const std::vector<uint8_t> bytes = TriangleFile();
        FILE* f = std::fopen(modelPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        // A fresh scene for every run (the program itself runs once per process).
        g_scene.~Model3DS();
        new (&g_scene) Model3DS();
        g_sdkVersions.clear();
        g_program.modelLoaded = false;
        g_program.modelPath = modelPath;
        g_program.createDirect3D = MakeFake;
    }
    void TearDown() override
    {
        g_program.createDirect3D = Direct3DCreate8;
        g_program.modelPath = "demo.3ds";
        g_program.closeOnLoadFailure = false;
        g_fake = nullptr;
        WindowShutdown();
        std::remove(modelPath.c_str());
    }

    static void StartWindows(int closeAfterFrames)
    {
        WindowSettings settings;
        settings.closeAfterFrames = closeAfterFrames;
        ASSERT_TRUE(WindowInitialise(settings));
    }
};

const std::vector<std::string> FRAME = {
    "Clear(0, 3, 0xFFC8C800, 1, 0)",
    "BeginScene()",
    "SetTransform(2)",
    "SetTransform(3)",
    "SetMaterial()",
    "SetLight(0)",
    "LightEnable(0, 1)",
    "SetRenderState(137, 1)",
    "SetRenderState(139, 4278848010)",
};

TEST_F(AppWinMain, SetsUpLoadsHiddenRendersAndReleasesInOrder)
{
    PresentingDevice device;
    FakeDirect3D direct3d;
    direct3d.device = &device;
    g_fake = &direct3d;
    StartWindows(3);

    // The show command given to the entry has no effect.
    char commandLine[] = "ignored";
    EXPECT_EQ(WinMain(nullptr, nullptr, commandLine, SW_HIDE), 0);

    EXPECT_EQ(g_sdkVersions, std::vector<UINT>{220});
    EXPECT_EQ(direct3d.calls,
              (std::vector<std::string>{"GetAdapterDisplayMode(0)", "CreateDevice(0, 1, null, 0x20)", "Release"}));
    const D3DPRESENT_PARAMETERS& p = direct3d.parameters;
    EXPECT_EQ(p.BackBufferWidth, 0u);
    EXPECT_EQ(p.BackBufferHeight, 0u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(p.BackBufferCount, 0u);
    EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_NE(p.hDeviceWindow, nullptr);
    EXPECT_EQ(p.Windowed, TRUE);
    EXPECT_EQ(p.EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(p.Flags, 0u);
    EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(p.FullScreen_PresentationInterval, 0u);

    // The three starting states, then the load, then three frames, then teardown.
    const std::vector<std::string>& calls = device.calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"SetRenderState(7, 1)", "SetRenderState(22, 2)", "SetRenderState(137, 0)"}));
    EXPECT_EQ(device.CallsStartingWith("CreateVertexBuffer").size(), 1u);
    EXPECT_EQ(device.visibleWhenBuffersMade, std::vector<bool>{false});
    EXPECT_EQ(device.visibleWhenCleared, (std::vector<bool>{true, true, true}));

    size_t at = std::find(calls.begin(), calls.end(), "Clear(0, 3, 0xFFC8C800, 1, 0)") - calls.begin();
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_LE(at + FRAME.size(), calls.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + at, calls.begin() + at + FRAME.size()), FRAME);
        // The scene draws its one batch, then the frame ends.
        const auto end = std::find(calls.begin() + at, calls.end(), "EndScene()");
        ASSERT_NE(end, calls.end());
        EXPECT_NE(std::find(calls.begin() + at, end, "DrawPrimitive(4, 0, 1)"), end);
        ASSERT_NE(end + 1, calls.end());
        EXPECT_EQ(*(end + 1), "Present()");
        at = static_cast<size_t>(end + 2 - calls.begin());
    }
    // After the last frame: the scene's buffer, then the device.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + at, calls.end()),
              (std::vector<std::string>{"Release(vb1)", "Release(device)"}));
    EXPECT_TRUE(device.AllReleased());

    EXPECT_EQ(g_device, nullptr);
    EXPECT_EQ(g_direct3d, nullptr);
    // The class is gone: it can be registered anew.
    WNDCLASSEXA again{};
    again.cbSize = sizeof(WNDCLASSEXA);
    again.lpfnWndProc = HandleWindowMessage;
    again.lpszClassName = WINDOW_TEXT;
    EXPECT_NE(RegisterClassExA(&again), 0);
}

TEST_F(AppWinMain, BackBufferTakesTheDesktopFormatAndTheClientSizeAtCreation)
{
    g_program.createDirect3D = Direct3DCreate8;  // the software device
    const struct {
        int displayBits;
        int width, height;
    } cases[] = {{32, 584, 561}, {16, 584, 561}, {32, 97, 203}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displayBits);
        SCOPED_TRACE(c.width);
        g_scene.~Model3DS();
        new (&g_scene) Model3DS();
        WindowSettings settings;
        settings.displayBitsPerPixel = c.displayBits;
        settings.headlessWidth = c.width;
        settings.headlessHeight = c.height;
        settings.closeAfterFrames = 2;
        ASSERT_TRUE(WindowInitialise(settings));
        char commandLine[] = "";
        ASSERT_EQ(WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL), 0);
        const PictureView frame = WindowLastPresentedFrame();
        ASSERT_NE(frame.bits, nullptr);
        EXPECT_EQ(frame.bitsPerPixel, static_cast<uint32_t>(c.displayBits));
        EXPECT_EQ(frame.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(frame.height, static_cast<uint32_t>(c.height));
        // The corner shows the clear colour 0xC8C800, as closely as the format holds it.
        const uint32_t corner = PicturePixel(frame, 0, 0);
        if (c.displayBits == 32) {
            EXPECT_EQ(corner, 0xC8C800u);
        } else {
            EXPECT_NEAR(static_cast<int>(corner >> 16), 200, 8);
            EXPECT_NEAR(static_cast<int>((corner >> 8) & 0xFF), 200, 4);
            EXPECT_EQ(corner & 0xFF, 0u);
        }
    }
}

TEST_F(AppWinMain, RunsUntilTheWindowIsClosedThenQuits)
{
    PresentingDevice device;
    FakeDirect3D direct3d;
    direct3d.device = &device;
    g_fake = &direct3d;
    StartWindows(-1);
    // Input arrives while the second frame is shown; the user closes the window
    // while the fifth is.
    WindowSetPresentObserver(
        [](const PictureView&, int number, void*) {
            if (number == 2) {
                for (UINT m : {WM_MOUSEMOVE, WM_KEYDOWN, WM_KEYUP}) PostMessageA(g_window, m, 0, 0);
            }
            if (number == 5) PostMessageA(g_window, WM_CLOSE, 0, 0);
        },
        nullptr);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL), 0);
    EXPECT_EQ(device.CallsStartingWith("Present").size(), 5u);
    // Every waiting message is handled before the next frame is begun.
    EXPECT_EQ(device.messageWaitingWhenCleared, (std::vector<bool>{false, false, false, false, false}));
}

TEST_F(AppWinMain, DeviceThatCannotBeMadeSkipsLoadAndLoop)
{
    const struct {
        bool direct3dMade;
        const char* diagnostic;
    } cases[] = {{false, "cannot create the graphics system"}, {true, "cannot create the graphics device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diagnostic);
        DiagnosticsScope diagnostics;
        FakeDirect3D direct3d;  // its CreateDevice fails
        g_fake = c.direct3dMade ? &direct3d : nullptr;
        StartWindows(3);
        char commandLine[] = "";
        EXPECT_EQ(WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL), 1);
        EXPECT_EQ(WindowPresentedFrameCount(), 0);
        EXPECT_FALSE(g_program.modelLoaded);
        // Only what was made is released.
        EXPECT_EQ(direct3d.calls.size(), c.direct3dMade ? 3u : 0u);
        if (c.direct3dMade) {
            EXPECT_EQ(direct3d.calls.back(), "Release");
        }
        EXPECT_EQ(g_device, nullptr);
        EXPECT_EQ(g_direct3d, nullptr);
        const std::vector<std::string> lines = diagnostics.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.diagnostic), std::string::npos) << lines[0];
    }
}

// A file that is missing, empty or not a 3DS model (its first chunk is not 0x4D4D):
// a window shows the empty scene; runs that close on a failed load render nothing.
TEST_F(AppWinMain, ModelThatCannotBeLoaded)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("3dsview-winmain-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::fclose(std::fopen((folder / "empty.3ds").c_str(), "wb"));
    FILE* text = std::fopen((folder / "text.3ds").c_str(), "wb");
    std::fputs("hello\n", text);
    std::fclose(text);
    const std::string paths[] = {"no such model.3ds", folder / "empty.3ds", folder / "text.3ds"};
    for (const std::string& path : paths) {
        for (const bool closeOnFailure : {false, true}) {
            SCOPED_TRACE(path + (closeOnFailure ? ", closing" : ", window"));
            g_scene.~Model3DS();
            new (&g_scene) Model3DS();
            GlobalDiagnostics().Clear();
            PresentingDevice device;
            FakeDirect3D direct3d;
            direct3d.device = &device;
            g_fake = &direct3d;
            StartWindows(2);
            g_program.modelPath = path;
            g_program.closeOnLoadFailure = closeOnFailure;
            char commandLine[] = "";
            EXPECT_EQ(WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL), 0);
            EXPECT_FALSE(g_program.modelLoaded);
            EXPECT_EQ(device.CallsStartingWith("Present").size(), closeOnFailure ? 0u : 2u);
            EXPECT_TRUE(device.CallsStartingWith("DrawPrimitive").empty());
            EXPECT_EQ(device.calls.back(), "Release(device)");
            EXPECT_EQ(GlobalDiagnostics().Lines().size(), 0u);  // printed by LoadModel, one line each
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

// A frame the device cannot finish (EndScene says so) is not presented; it gives
// one line and ends a headless run, whose frames so far stay presented.
class FrameFailingDevice : public PresentingDevice {
public:
    int failingFrame = 0;  // counted from 1
    int frames = 0;
    HRESULT BeginScene() override
    {
        ++frames;
        return PresentingDevice::BeginScene();
    }
    HRESULT EndScene() override
    {
        PresentingDevice::EndScene();
        return frames == failingFrame ? E_OUTOFMEMORY : D3D_OK;
    }
};

TEST_F(AppWinMain, AFrameThatCannotBeDrawnIsSkippedWithOneLineAndEndsAHeadlessRun)
{
    for (const int failingFrame : {1, 3}) {
        SCOPED_TRACE(failingFrame);
        g_scene.~Model3DS();
        new (&g_scene) Model3DS();
        g_program.framesSkipped = 0;
        GlobalDiagnostics().Clear();
        FrameFailingDevice device;
        device.failingFrame = failingFrame;
        FakeDirect3D direct3d;
        direct3d.device = &device;
        g_fake = &direct3d;
        StartWindows(10);
        char commandLine[] = "";
        EXPECT_EQ(WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL), 0);
        EXPECT_EQ(int(device.CallsStartingWith("Present").size()), failingFrame - 1);
        EXPECT_EQ(WindowPresentedFrameCount(), failingFrame - 1);
        EXPECT_EQ(g_program.framesSkipped, 1);
        const std::vector<std::string> lines = GlobalDiagnostics().Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("a frame could not be drawn"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("the run stops"), std::string::npos) << lines[0];
        GlobalDiagnostics().Clear();
        WindowShutdown();
    }
    g_program.framesSkipped = 0;
}
