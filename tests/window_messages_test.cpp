// The windowing layer on the headless backend: creation, showing, the message
// queue, default handling of a close, the virtual clock and presenting.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win32/Window.h"

namespace {

std::vector<UINT> g_received;
bool g_quitOnDestroy = true;

LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_received.push_back(message);
    if (message == WM_DESTROY && g_quitOnDestroy) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class WindowMessages : public ::testing::Test {
protected:
    void SetUp() override { Start(WindowSettings{}); }
    void TearDown() override { WindowShutdown(); }

    void Start(const WindowSettings& settings)
    {
        WindowShutdown();
        ASSERT_TRUE(WindowInitialise(settings));
        g_received.clear();
        g_quitOnDestroy = true;
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(WNDCLASSEXA);
        windowClass.lpfnWndProc = RecordingProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "test class";
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
    }

    HWND Create(DWORD style = WS_OVERLAPPEDWINDOW)
    {
        return CreateWindowExA(0, "test class", "test window", style, 100, 100, 600, 600, GetDesktopWindow(), nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    }

    static std::vector<UINT> Drain()
    {
        std::vector<UINT> taken;
        MSG message{};
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            taken.push_back(message.message);
            TranslateMessage(&message);
            DispatchMessageA(&message);
            if (message.message == WM_QUIT) break;
        }
        return taken;
    }

    static void PresentBlank(HWND window, uint32_t fill = 0)
    {
        static uint32_t pixels[4 * 3];
        for (uint32_t& p : pixels) p = fill;
        WindowPresent(window, PictureView{4, 3, 16, 32, reinterpret_cast<const uint8_t*>(pixels)});
    }
};

TEST_F(WindowMessages, CreatedHiddenAtItsRectangleAndShownByShowWindow)
{
    HWND window = Create();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(window, &outer));
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 100);
    EXPECT_EQ(outer.right, 700);
    EXPECT_EQ(outer.bottom, 700);
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 584);
    EXPECT_EQ(client.bottom, 561);

    EXPECT_FALSE(ShowWindow(window, SW_SHOWDEFAULT));  // was hidden
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(ShowWindow(window, SW_SHOWDEFAULT));  // was visible
    EXPECT_TRUE(ShowWindow(window, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(window));
}

TEST_F(WindowMessages, HeadlessSizeSetting)
{
    WindowSettings settings;
    settings.headlessWidth = 320;
    settings.headlessHeight = 200;
    Start(settings);
    RECT client{};
    ASSERT_TRUE(GetClientRect(Create(), &client));
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 200);
}

TEST_F(WindowMessages, SentDirectlyByCreateShowAndUpdate)
{
    HWND window = Create();
    EXPECT_EQ(g_received, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    g_received.clear();
    UpdateWindow(window);  // hidden: nothing to paint
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
    UpdateWindow(window);  // already painted
    EXPECT_EQ(g_received, (std::vector<UINT>{WM_SHOWWINDOW, WM_PAINT}));
    EXPECT_TRUE(Drain().empty());  // nothing was queued
}

TEST_F(WindowMessages, OneMessagePerPeekInPostedOrder)
{
    HWND window = Create();
    ASSERT_TRUE(PostMessageA(window, WM_KEYDOWN, 1, 0));
    ASSERT_TRUE(PostMessageA(window, WM_CHAR, 2, 0));
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, WM_KEYDOWN);  // left in the queue
    const struct {
        UINT message;
        WPARAM wParam;
    } expected[] = {{WM_KEYDOWN, 1}, {WM_CHAR, 2}};
    for (const auto& e : expected) {
        ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.hwnd, window);
        EXPECT_EQ(message.message, e.message);
        EXPECT_EQ(message.wParam, e.wParam);
    }
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowMessages, CloseDestroysTheWindowAndQuitEndsTheQueue)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOWDEFAULT);
    g_received.clear();
    PostMessageA(window, WM_CLOSE, 0, 0);
    PostMessageA(window, WM_CHAR, 0, 0);  // for the window: gone with it
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(message.message, WM_CLOSE);
    DispatchMessageA(&message);
    EXPECT_EQ(g_received, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));

    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_EQ(message.hwnd, nullptr);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));  // quit is given once
}

TEST_F(WindowMessages, QuitComesAfterThePostedMessages)
{
    HWND window = Create();
    PostQuitMessage(0);
    PostMessageA(window, WM_CHAR, 0, 0);
    EXPECT_EQ(Drain(), (std::vector<UINT>{WM_CHAR, WM_QUIT}));
}

TEST_F(WindowMessages, StaleHandlesAreRefused)
{
    HWND window = Create();
    ASSERT_TRUE(DestroyWindow(window));
    g_received.clear();
    MSG stale{window, WM_CLOSE, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageA(&stale), 0);
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(PostMessageA(window, WM_CLOSE, 0, 0));
    EXPECT_FALSE(DestroyWindow(window));
    RECT rect{};
    EXPECT_FALSE(GetClientRect(window, &rect));
    EXPECT_TRUE(g_received.empty());
}

TEST_F(WindowMessages, Classes)
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.lpfnWndProc = RecordingProcedure;
    windowClass.lpszClassName = "test class";
    EXPECT_EQ(RegisterClassExA(&windowClass), 0);  // already registered
    windowClass.lpszClassName = "other";
    windowClass.cbSize = 12;
    EXPECT_EQ(RegisterClassExA(&windowClass), 0);  // wrong record size
    EXPECT_EQ(CreateWindowExA(0, "other", "x", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);

    HWND window = Create();
    EXPECT_FALSE(UnregisterClassA("test class", GetModuleHandleA(nullptr)));  // in use
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA("test class", GetModuleHandleA(nullptr)));
    EXPECT_FALSE(UnregisterClassA("test class", GetModuleHandleA(nullptr)));
}

TEST_F(WindowMessages, VirtualClockAdvancesPerPresentedFrame)
{
    WindowSettings settings;
    settings.startMs = 5000;
    settings.frameMs = 40;
    Start(settings);
    HWND window = Create();
    ShowWindow(window, SW_SHOWDEFAULT);
    const DWORD expected[] = {5000, 5040, 5080};
    for (DWORD tick : expected) {
        EXPECT_EQ(GetTickCount(), tick);
        EXPECT_EQ(GetTickCount(), tick);  // reading does not advance it
        PresentBlank(window);
    }
}

TEST_F(WindowMessages, PresentKeepsACopyOfTheLastFrameAndTellsTheObserver)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOWDEFAULT);
    EXPECT_EQ(WindowLastPresentedFrame().bits, nullptr);
    std::vector<int> seen;
    WindowSetPresentObserver(
        [](const PictureView& frame, int number, void* context) {
            EXPECT_EQ(frame.width, 4u);
            static_cast<std::vector<int>*>(context)->push_back(number);
        },
        &seen);
    PresentBlank(window, 0x00112233);
    PresentBlank(window, 0x00445566);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(WindowPresentedFrameCount(), 2);
    const PictureView last = WindowLastPresentedFrame();
    ASSERT_NE(last.bits, nullptr);
    EXPECT_EQ(last.width, 4u);
    EXPECT_EQ(last.height, 3u);
    PresentBlank(window, 0);  // the copy is refreshed, not aliased to the caller's pixels
    EXPECT_EQ(PicturePixel(WindowLastPresentedFrame(), 3, 2), 0u);
    PresentBlank(window, 0x00445566);
    EXPECT_EQ(PicturePixel(WindowLastPresentedFrame(), 3, 2), 0x445566u);
}

TEST_F(WindowMessages, CloseAfterFramesPostsACloseLikeAUser)
{
    const struct {
        int closeAfter;
        int presents;
        bool closeQueued;
    } cases[] = {{2, 1, false}, {2, 2, true}, {0, 0, true}, {-1, 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closeAfter);
        WindowSettings settings;
        settings.closeAfterFrames = c.closeAfter;
        Start(settings);
        HWND window = Create();
        ShowWindow(window, SW_SHOWDEFAULT);
        for (int i = 0; i < c.presents; ++i) PresentBlank(window);
        const std::vector<UINT> taken = Drain();
        EXPECT_EQ(taken, c.closeQueued ? (std::vector<UINT>{WM_CLOSE, WM_QUIT}) : std::vector<UINT>{});
        EXPECT_EQ(IsWindow(window) != FALSE, !c.closeQueued);
    }
}

TEST_F(WindowMessages, DisplayBitsPerPixelSetting)
{
    const int cases[][2] = {{32, 32}, {16, 16}, {24, 32}};
    for (const auto& c : cases) {
        WindowSettings settings;
        settings.displayBitsPerPixel = c[0];
        Start(settings);
        EXPECT_EQ(GetDisplayBitsPerPixel(), c[1]);
    }
}

TEST_F(WindowMessages, DroppedFilesAreReadAndFreedOnce)
{
    HDROP drop = WindowMakeDrop({"/models/a.3ds", "b.3DS", ""});
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 3u);
    const struct {
        UINT index, size;
        UINT length;
        const char* copied;
    } cases[] = {
        {0, 64, 13, "/models/a.3ds"},
        {0, 0, 13, nullptr},  // the length alone
        {0, 5, 4, "/mod"},    // cut, still terminated
        {1, 6, 5, "b.3DS"},
        {1, 1, 0, ""},
        {2, 8, 0, ""},
        {3, 8, 0, nullptr},  // no such file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.size);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(DragQueryFileA(drop, c.index, c.copied != nullptr ? buffer : nullptr, c.size), c.length);
        if (c.copied != nullptr) {
            EXPECT_STREQ(buffer, c.copied);
        }
    }
    DragFinish(drop);
    // A finished drop is refused, not read.
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 0u);
    DragFinish(drop);

    // A drop still queued when its window goes is freed with the window's messages.
    HWND window = Create();
    HDROP unread = WindowMakeDrop({"x.3ds"});
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(unread), 0);
    DestroyWindow(window);
    EXPECT_EQ(DragQueryFileA(unread, 0xFFFFFFFFu, nullptr, 0), 0u);
}

TEST_F(WindowMessages, HeadlessHasNoMessageBoxFullScreenOrOverlayToShow)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOWDEFAULT);
    EXPECT_EQ(MessageBoxA(window, "text", "caption", MB_OK | MB_ICONERROR), 0);
    EXPECT_EQ(WindowSetFullScreen(window, TRUE), FALSE);
    EXPECT_EQ(WindowIsFullScreen(window), FALSE);
    WindowSetOverlay(window, {OverlayRect{0, 0, 4, 3, 0xFFFFFFFF}});
    // The overlay is never part of the frame.
    PresentBlank(window, 0x00123456);
    EXPECT_EQ(PicturePixel(WindowLastPresentedFrame(), 0, 0), 0x123456u);
}

TEST(WindowMessageWords, PositionsAndWheelDeltasKeepTheirSigns)
{
    const int positions[][2] = {{0, 0}, {5, 7}, {-1, -1}, {-32768, 32767}, {1023, -300}};
    for (const auto& p : positions) {
        const LPARAM packed = MAKELPARAM(p[0], p[1]);
        EXPECT_EQ(GET_X_LPARAM(packed), p[0]);
        EXPECT_EQ(GET_Y_LPARAM(packed), p[1]);
    }
    for (int delta : {WHEEL_DELTA, -WHEEL_DELTA, -3 * WHEEL_DELTA, 1, 0}) {
        const WPARAM packed = MAKEWPARAM(MK_LBUTTON | MK_SHIFT, delta);
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(packed), delta);
        EXPECT_EQ(GET_KEYSTATE_WPARAM(packed), MK_LBUTTON | MK_SHIFT);
    }
}

}  // namespace
