// The SDL backend on SDL's display-less driver: a window hidden until shown,
// its client size, presenting, and the close button's event becoming WM_CLOSE.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
    WindowPresent(window, FrameView{584, 561, 584 * 4, 32, reinterpret_cast<const uint8_t*>(pixels32.data())});
    WindowPresent(window, FrameView{20, 10, 40, 16, reinterpret_cast<const uint8_t*>(pixels16.data())});
    EXPECT_EQ(WindowPresentedFrameCount(), 2);
    EXPECT_EQ(FramePixel(WindowLastPresentedFrame(), 19, 9), 0xFF0000u);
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

// The dummy driver: no display, and nothing of its own that outlives SDL_Quit.
INSTANTIATE_TEST_SUITE_P(Drivers, WindowSdl, ::testing::Values("dummy"));

}  // namespace
