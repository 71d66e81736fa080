// The SDL backend on SDL's display-less driver: a window hidden until shown,
// its client size, presenting, and the close button's event becoming WM_CLOSE.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/Window.h"

namespace {

std::vector<UINT> g_received;

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_received.push_back(message);
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class WindowSdl : public ::testing::TestWithParam<const char*> {
protected:
    HWND window = nullptr;

    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", GetParam(), 1);
        WindowSettings settings;
        settings.backend = WindowBackend::Sdl;
        settings.sdlModule = SDL_MODULE;
        if (!WindowInitialise(settings)) GTEST_SKIP() << "SDL driver " << GetParam() << " not available";
        ASSERT_EQ(WindowCurrentBackend(), WindowBackend::Sdl);
        g_received.clear();
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(WNDCLASSEXA);
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = "sdl test";
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
        window = CreateWindowExA(0, "sdl test", "sdl test", WS_OVERLAPPEDWINDOW, 100, 100, 600, 600, GetDesktopWindow(),
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        WindowShutdown();
        unsetenv("SDL_VIDEODRIVER");
    }

    static std::vector<UINT> Drain()
    {
        std::vector<UINT> taken;
        MSG message{};
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            taken.push_back(message.message);
            DispatchMessageA(&message);
            if (message.message == WM_QUIT) break;
        }
        return taken;
    }
};

TEST_P(WindowSdl, HiddenUntilShownWithTheClientAreaOfTheOuterSize)
{
    SDL_Window* sdlWindow = SDL_GetWindowFromID(1);
    ASSERT_NE(sdlWindow, nullptr);
    EXPECT_NE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_HIDDEN, 0u);
    EXPECT_NE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_FALSE(IsWindowVisible(window));
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 584);
    EXPECT_EQ(client.bottom, 561);
    ShowWindow(window, SW_SHOWDEFAULT);
    EXPECT_EQ(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_HIDDEN, 0u);
    EXPECT_TRUE(IsWindowVisible(window));
    const int bits = GetDisplayBitsPerPixel();
    EXPECT_TRUE(bits == 16 || bits == 32) << bits;
}

TEST_P(WindowSdl, PresentsBothPixelFormatsAndKeepsTheLastFrame)
{
    ShowWindow(window, SW_SHOWDEFAULT);
    std::vector<uint32_t> pixels32(584 * 561, 0x00C8C800);
    std::vector<uint16_t> pixels16(20 * 10, 0xF800);
    WindowPresent(window, PictureView{584, 561, 584 * 4, 32, reinterpret_cast<const uint8_t*>(pixels32.data())});
    WindowPresent(window, PictureView{20, 10, 40, 16, reinterpret_cast<const uint8_t*>(pixels16.data())});
    EXPECT_EQ(WindowPresentedFrameCount(), 2);
    EXPECT_EQ(PicturePixel(WindowLastPresentedFrame(), 19, 9), 0xFF0000u);
}

TEST_P(WindowSdl, CloseButtonGivesWmCloseAndEndsWithQuit)
{
    ShowWindow(window, SW_SHOWDEFAULT);
    Drain();
    g_received.clear();
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = SDL_GetWindowID(SDL_GetWindowFromID(1));
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    ASSERT_EQ(SDL_PushEvent(&event), 1);  // a second click before the first is handled
    const std::vector<UINT> taken = Drain();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.front(), WM_CLOSE);
    EXPECT_EQ(taken.back(), WM_QUIT);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), WM_CLOSE), 1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_NE(std::find(g_received.begin(), g_received.end(), WM_DESTROY), g_received.end());
}

TEST_P(WindowSdl, QuitRequestClosesTheWindow)
{
    ShowWindow(window, SW_SHOWDEFAULT);
    Drain();
    SDL_Event event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    const std::vector<UINT> taken = Drain();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.front(), WM_CLOSE);
    EXPECT_FALSE(IsWindow(window));
}

SDL_Event KeyEvent(Uint32 type, SDL_Keycode key, Uint8 repeat = 0)
{
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(SDL_GetWindowFromID(1));
    event.key.keysym.sym = key;
    event.key.repeat = repeat;
    return event;
}

struct Taken {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The messages waiting, removed and handled, the quit message aside.
std::vector<Taken> TakeAll()
{
    std::vector<Taken> taken;
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT) {
        taken.push_back(Taken{message.message, message.wParam, message.lParam});
        if (message.message != WM_DROPFILES) DispatchMessageA(&message);
    }
    return taken;
}

TEST_P(WindowSdl, KeysArriveAsVirtualKeysWithTheirRepeatBit)
{
    const struct {
        SDL_Keycode key;
        WPARAM virtualKey;
    } cases[] = {
        {SDLK_ESCAPE, VK_ESCAPE},
        {SDLK_q, 'Q'},
        {SDLK_SPACE, VK_SPACE},
        {SDLK_LEFT, VK_LEFT},
        {SDLK_RIGHT, VK_RIGHT},
        {SDLK_HOME, VK_HOME},
        {SDLK_PAGEDOWN, VK_NEXT},
        {SDLK_PAGEUP, VK_PRIOR},
        {SDLK_F1, VK_F1},
        {SDLK_F11, VK_F11},
        {SDLK_F12, VK_F12},
        {SDLK_KP_PLUS, VK_ADD},
        {SDLK_EQUALS, VK_OEM_PLUS},
        {SDLK_MINUS, VK_OEM_MINUS},
        {SDLK_7, '7'},
        {SDLK_LSHIFT, VK_SHIFT},
        {SDLK_RCTRL, VK_CONTROL},
    };
    ShowWindow(window, SW_SHOWDEFAULT);
    TakeAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        SDL_Event down = KeyEvent(SDL_KEYDOWN, c.key), again = KeyEvent(SDL_KEYDOWN, c.key, 1),
                  up = KeyEvent(SDL_KEYUP, c.key);
        ASSERT_EQ(SDL_PushEvent(&down), 1);
        ASSERT_EQ(SDL_PushEvent(&again), 1);
        ASSERT_EQ(SDL_PushEvent(&up), 1);
        const std::vector<Taken> taken = TakeAll();
        ASSERT_EQ(taken.size(), 3u);
        EXPECT_EQ(taken[0].message, WM_KEYDOWN);
        EXPECT_EQ(taken[0].wParam, c.virtualKey);
        EXPECT_EQ(taken[0].lParam & KEY_WAS_DOWN, 0);
        EXPECT_EQ(taken[1].message, WM_KEYDOWN);
        EXPECT_NE(taken[1].lParam & KEY_WAS_DOWN, 0);  // held: a repeat
        EXPECT_EQ(taken[2].message, WM_KEYUP);
    }
    // Keys the program has no name for give no message.
    SDL_Event unnamed = KeyEvent(SDL_KEYDOWN, SDLK_CAPSLOCK);
    ASSERT_EQ(SDL_PushEvent(&unnamed), 1);
    EXPECT_TRUE(TakeAll().empty());
}

TEST_P(WindowSdl, MouseButtonsMotionAndWheelCarryPositionAndHeldKeys)
{
    ShowWindow(window, SW_SHOWDEFAULT);
    TakeAll();
    const Uint32 id = SDL_GetWindowID(SDL_GetWindowFromID(1));
    std::vector<SDL_Event> events;
    SDL_Event shift = KeyEvent(SDL_KEYDOWN, SDLK_LSHIFT);
    events.push_back(shift);
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button = SDL_MouseButtonEvent{SDL_MOUSEBUTTONDOWN, 0, id, 0, SDL_BUTTON_LEFT, SDL_PRESSED, 1, 0, 10, 20};
    events.push_back(press);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion = SDL_MouseMotionEvent{SDL_MOUSEMOTION, 0, id, 0, SDL_BUTTON_LMASK, -4, 30, -14, 10};
    events.push_back(motion);
    SDL_Event release = press;
    release.type = release.button.type = SDL_MOUSEBUTTONUP;
    release.button.state = SDL_RELEASED;
    events.push_back(release);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = id;
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1.0f;
    events.push_back(wheel);
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;  // "natural" scrolling reports the other way
    wheel.wheel.preciseY = 0.5f;
    events.push_back(wheel);
    for (SDL_Event& event : events) ASSERT_EQ(SDL_PushEvent(&event), 1);

    const std::vector<Taken> taken = TakeAll();
    ASSERT_EQ(taken.size(), 6u);
    EXPECT_EQ(taken[1].message, WM_LBUTTONDOWN);
    EXPECT_EQ(taken[1].wParam, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(GET_X_LPARAM(taken[1].lParam), 10);
    EXPECT_EQ(GET_Y_LPARAM(taken[1].lParam), 20);
    EXPECT_EQ(taken[2].message, WM_MOUSEMOVE);
    EXPECT_EQ(taken[2].wParam, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(GET_X_LPARAM(taken[2].lParam), -4);  // dragged out past the left edge
    EXPECT_EQ(GET_Y_LPARAM(taken[2].lParam), 30);
    EXPECT_EQ(taken[3].message, WM_LBUTTONUP);
    EXPECT_EQ(taken[3].wParam, MK_SHIFT);
    EXPECT_EQ(taken[4].message, WM_MOUSEWHEEL);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(taken[4].wParam), WHEEL_DELTA);
    EXPECT_EQ(GET_KEYSTATE_WPARAM(taken[4].wParam), MK_SHIFT);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(taken[5].wParam), -WHEEL_DELTA / 2);
}

TEST_P(WindowSdl, DroppedFilesBecomeOneDropForAWindowThatAcceptsThem)
{
    ShowWindow(window, SW_SHOWDEFAULT);
    TakeAll();
    const Uint32 id = SDL_GetWindowID(SDL_GetWindowFromID(1));
    const auto push = [&](Uint32 type, const char* file) {
        SDL_Event event{};
        event.type = type;
        event.drop.windowID = id;
        event.drop.file = file != nullptr ? SDL_strdup(file) : nullptr;  // the back end frees it
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    };
    // Not accepting files: nothing arrives (and nothing is kept).
    push(SDL_DROPFILE, "/tmp/ignored.3ds");
    EXPECT_TRUE(TakeAll().empty());

    DragAcceptFiles(window, TRUE);
    push(SDL_DROPBEGIN, nullptr);
    push(SDL_DROPFILE, "/tmp/a.3ds");
    push(SDL_DROPFILE, "/tmp/b c.3DS");
    push(SDL_DROPTEXT, "some text");
    push(SDL_DROPCOMPLETE, nullptr);
    push(SDL_DROPFILE, "/tmp/alone.3ds");  // as a test or an older SDL sends it: no begin, no end
    const std::vector<Taken> taken = TakeAll();
    ASSERT_EQ(taken.size(), 2u);
    const auto names = [](WPARAM wParam) {
        const auto drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::string> files;
        for (UINT i = 0; i < DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0); ++i) {
            std::string name(DragQueryFileA(drop, i, nullptr, 0), '\0');
            DragQueryFileA(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
            files.push_back(name);
        }
        DragFinish(drop);
        return files;
    };
    EXPECT_EQ(taken[0].message, WM_DROPFILES);
    EXPECT_EQ(names(taken[0].wParam), (std::vector<std::string>{"/tmp/a.3ds", "/tmp/b c.3DS"}));
    EXPECT_EQ(names(taken[1].wParam), (std::vector<std::string>{"/tmp/alone.3ds"}));
}

TEST_P(WindowSdl, AskedForClientSizeAndOverlayDrawnWithoutChangingTheFrame)
{
    WindowShutdown();
    WindowSettings settings;
    settings.backend = WindowBackend::Sdl;
    settings.sdlModule = SDL_MODULE;
    settings.windowClientWidth = 320;
    settings.windowClientHeight = 200;
    settings.vsync = false;
    ASSERT_TRUE(WindowInitialise(settings));
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "sized";
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    HWND sized = CreateWindowExA(0, "sized", "sized", WS_OVERLAPPEDWINDOW, 100, 100, 600, 600, GetDesktopWindow(),
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(sized, nullptr);
    RECT client{};
    ASSERT_TRUE(GetClientRect(sized, &client));
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 200);
    ShowWindow(sized, SW_SHOWDEFAULT);
    std::vector<uint32_t> pixels(8 * 4, 0x00102030);
    WindowSetOverlay(sized, {OverlayRect{0, 0, 100, 50, 0xC0000000}, OverlayRect{2, 2, 10, 10, 0xFFFFFFFF}});
    WindowPresent(sized, PictureView{8, 4, 32, 32, reinterpret_cast<const uint8_t*>(pixels.data())});
    EXPECT_EQ(PicturePixel(WindowLastPresentedFrame(), 0, 0), 0x102030u);
}

TEST_P(WindowSdl, FullScreenAndBack)
{
    ShowWindow(window, SW_SHOWDEFAULT);
    EXPECT_EQ(WindowIsFullScreen(window), FALSE);
    EXPECT_EQ(WindowSetFullScreen(window, TRUE), TRUE);
    EXPECT_EQ(WindowIsFullScreen(window), TRUE);
    EXPECT_EQ(WindowSetFullScreen(window, FALSE), TRUE);
    EXPECT_EQ(WindowIsFullScreen(window), FALSE);
}

// The dummy driver: no display, and nothing of its own that outlives SDL_Quit.
INSTANTIATE_TEST_SUITE_P(Drivers, WindowSdl, ::testing::Values("dummy"));

}  // namespace
