// Finds the program's window on an X display by its title, checks that its
// picture shows the clear colour and something drawn over it, resizes it and
// checks the picture fills the new client area, then closes it the way a window
// manager's close button does (WM_DELETE_WINDOW).
// Exit status: 0 checked and closed, 1 failed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/App.h"

namespace {

constexpr unsigned long CLEAR_RGB = 0xC8C800;

Window FindByTitle(Display* display, Window window, const char* title)
{
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) found = FindByTitle(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

struct Picture {
    int width = 0;
    int height = 0;
    long clearPixels = 0;
    long otherPixels = 0;
    bool cornersClear = false;  // the demo's corners are background
};

bool Grab(Display* display, Window window, Picture* picture)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    *picture = Picture{attributes.width, attributes.height, 0, 0, false};
    const int w = attributes.width - 1, h = attributes.height - 1;
    picture->cornersClear =
        (XGetPixel(image, 0, 0) & 0xFFFFFF) == CLEAR_RGB && (XGetPixel(image, w, 0) & 0xFFFFFF) == CLEAR_RGB &&
        (XGetPixel(image, 0, h) & 0xFFFFFF) == CLEAR_RGB && (XGetPixel(image, w, h) & 0xFFFFFF) == CLEAR_RGB;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
            if (pixel == CLEAR_RGB) {
                ++picture->clearPixels;
            } else {
                ++picture->otherPixels;
            }
        }
    }
    XDestroyImage(image);
    return true;
}

void SendDelete(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

}  // namespace

int main(int argc, char** argv)
{
    const double timeoutSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "probe: cannot open the display\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    Window window = 0;
    Picture picture;
    // A frame with the clear colour and the model on it has reached the window.
    const auto drawn = [&](int width, int height) {
        return Grab(display, window, &picture) && picture.width == width && picture.height == height &&
               picture.cornersClear && picture.otherPixels * 100 > static_cast<long>(width) * height;
    };
    bool shown = false;
    while (!shown && elapsed() < timeoutSeconds) {
        if (window == 0) window = FindByTitle(display, DefaultRootWindow(display), WINDOW_TEXT);
        shown = window != 0 && drawn(584, 561);
        if (!shown) usleep(50000);
    }
    if (window == 0) {
        std::fprintf(stderr, "probe: no window titled \"%s\"\n", WINDOW_TEXT);
        XCloseDisplay(display);
        return 1;
    }
    std::printf("probe: window %dx%d, %ld clear-colour pixels, %ld others\n", picture.width, picture.height,
                picture.clearPixels, picture.otherPixels);
    // Resized, the window shows the same picture scaled into its new client area.
    bool scaled = false;
    if (shown) {
        XResizeWindow(display, window, 800, 300);
        XFlush(display);
        const double resizedAt = elapsed();
        while (!scaled && elapsed() - resizedAt < timeoutSeconds) {
            scaled = drawn(800, 300);
            if (!scaled) usleep(50000);
        }
        std::printf("probe: resized %dx%d, %ld clear-colour pixels, %ld others\n", picture.width, picture.height,
                    picture.clearPixels, picture.otherPixels);
    }
    if (!shown) std::fprintf(stderr, "probe: the window does not show the clear colour with a model on it\n");
    if (shown && !scaled) std::fprintf(stderr, "probe: the resized window does not show the scaled picture\n");
    SendDelete(display, window);
    XCloseDisplay(display);
    return shown && scaled ? 0 : 1;
}
