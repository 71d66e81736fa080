// The program's device on a headless window, set up as WinMain does it, for tests
// and benchmarks that call RenderFrame themselves. Header-only, so that benchmarks
// can use it without the test library. The caller releases the scene and the device
// (ReleaseAll) before this object goes; it then destroys the window and the backend.
#pragma once
#include "app/App.h"
#include "win32/Window.h"

class HeadlessProgramWindow {
public:
    explicit HeadlessProgramWindow(const char* className) : className_(className)
    {
        WindowSettings settings;
        settings.backend = WindowBackend::Headless;
        WindowInitialise(settings);
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = HandleWindowMessage;
        windowClass.lpszClassName = className_;
        RegisterClassExA(&windowClass);
        window_ = CreateWindowExA(0, className_, className_, WS_OVERLAPPEDWINDOW, 100, 100, 600, 600,
                                  GetDesktopWindow(), nullptr, nullptr, nullptr);
        opened_ = window_ != nullptr && OpenDevice(window_);
    }

    ~HeadlessProgramWindow()
    {
        if (window_ != nullptr) DestroyWindow(window_);
        UnregisterClassA(className_, nullptr);
        WindowShutdown();
    }

    HeadlessProgramWindow(const HeadlessProgramWindow&) = delete;
    HeadlessProgramWindow& operator=(const HeadlessProgramWindow&) = delete;

    HWND Window() const { return window_; }
    // True when the window exists and OpenDevice made g_device for it.
    bool Opened() const { return opened_; }

private:
    const char* className_;
    HWND window_ = nullptr;
    bool opened_ = false;
};
