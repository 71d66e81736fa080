// The program's window on an X display, seen and handled as a user's desktop would.
//   xwindow_probe [SECONDS]: finds the window by its title, checks that its picture
//     shows the clear colour and something drawn over it, resizes it and checks the
//     picture fills the new client area, then closes it the way a window manager's
//     close button does (WM_DELETE_WINDOW).
//   xwindow_probe find PID SECONDS: prints the id of PID's window once it shows a picture.
//   xwindow_probe grab WINDOW FILE.ppm: writes the window's picture.
//   xwindow_probe drop WINDOW FILE...: drops the files on it (XDND, as a file manager does).
//   xwindow_probe dismiss WINDOW SECONDS: closes a message box over it, once one shows.
// Exit status: 0 done, 1 failed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/App.h"

namespace {

// Pixels are compared with this after masking with 0xFFFFFF, so whatever a visual keeps above the
// low 24 bits does not matter.
constexpr unsigned long CLEAR_RGB = 0xC8C800;

// Searches depth first and tests the window itself before its children, so a result equal to the
// argument means that very window has the title. Returns 0, which is no window's id, when nothing
// matches or the tree cannot be read.
Window FindByTitle(Display* display, Window window, const char* title)
{
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = std::strcmp(name, title) == 0;
        // The name belongs to Xlib and is freed on both outcomes, after the comparison has used
        // it.
        XFree(name);
        if (match) return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    // The loop ends at the first match, and the child list is still freed below.
    for (unsigned int i = 0; i < count && found == 0; ++i) found = FindByTitle(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

// What one successful Grab saw. The two counts add up to width * height.
struct Picture {
    int width = 0;
    int height = 0;
    long clearPixels = 0;
    long otherPixels = 0;
    bool cornersClear = false;  // the demo's corners are background
};

// Reads the whole window and counts its pixels. A window that is not viewable is turned away
// first, because XGetImage on an unmapped one raises an X error, and Xlib's default handler ends
// the program. On failure *picture keeps its earlier contents, which main relies on when it prints
// the last picture seen.
bool Grab(Display* display, Window window, Picture* picture)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    *picture = Picture{attributes.width, attributes.height, 0, 0, false};
    // The last column and row, 583 and 560 for a 584x561 window.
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
    // Frees the pixel data together with the image structure.
    XDestroyImage(image);
    return true;
}

// Asks a window to close through WM_PROTOCOLS. This is a request to the client that owns the
// window, so the window may outlive the call.
void SendDelete(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 selects the data.l array, whose items are longs even where a long has 64 bits.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Counts from an arbitrary origin, so only differences between two calls mean anything. The steady
// clock keeps timeouts right when the system time is changed.
double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Reads a property holding one 32-bit item, whatever its declared type. Returns -1 if the property
// is absent, empty or of another format, which Drop takes to mean that the window accepts no
// drops.
long Cardinal(Display* display, Window window, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    // A length of 1 asks for one 32-bit unit. Four bytes of an 8-bit property would fill it too,
    // but come back with a count of 4, so both count and format are checked.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        // Xlib returns format 32 items as longs, not as 32-bit integers, hence the cast.
        value = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
}

// IsViewable needs the window and all its ancestors to be mapped, so a mapped window inside a
// hidden parent does not count.
bool Viewable(Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The top-level windows, each with a test: the first that passes.
Window FindTop(Display* display, bool (*test)(Display*, Window, long), long argument)
{
    // Looks at direct children of the root only. The test is a plain function pointer, so a lambda
    // passed here cannot capture; what it needs, a process id or an owner window, travels in
    // argument.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    // XQueryTree lists children from the bottom of the stack to the top, so of several matches the
    // lowest wins.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        if (test(display, children[i], argument)) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

// The first top-level window to pass test within the time, or 0.
Window WaitForTop(Display* display, bool (*test)(Display*, Window, long), long argument, double timeoutSeconds)
{
    const double start = Seconds();
    // The time is checked before each search, so a timeout of 0 returns 0 without looking once.
    while (Seconds() - start < timeoutSeconds) {
        if (const Window window = FindTop(display, test, argument)) return window;
        usleep(50000);
    }
    return 0;
}

// Puts only the window id on standard output and complaints on standard error, so a script can
// capture the id directly.
int Find(Display* display, long pid, double timeoutSeconds)
{
    const Window window = WaitForTop(
        display,
        [](Display* d, Window w, long p) {
            // The tests run from cheap to costly: the process id, then the title on the window
            // itself rather than on a child, then a read of all pixels. A window filled with
            // nothing but the clear colour does not pass yet.
            Picture picture;
            return Cardinal(d, w, "_NET_WM_PID") == p && FindByTitle(d, w, WINDOW_TEXT) == w && Grab(d, w, &picture) &&
                   picture.otherPixels > 0;
        },
        pid, timeoutSeconds);
    if (window == 0) {
        std::fprintf(stderr, "probe: no window of process %ld shows a picture\n", pid);
        return 1;
    }
    // Decimal, the form in which Command reads a window id back.
    std::printf("%lu\n", window);
    return 0;
}

// Writes the picture as a binary PPM and returns the process exit status, 0 or 1.
int GrabTo(Display* display, Window window, const char* path)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return 1;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    // For an 800x300 window the header is followed by 800 * 300 * 3 = 720000 bytes, rows from the
    // top, with no padding.
    std::string ppm = "P6\n" + std::to_string(attributes.width) + " " + std::to_string(attributes.height) + "\n255\n";
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, the layout
            // CLEAR_RGB has: that colour is written as C8 C8 00.
            ppm += static_cast<char>((pixel >> 16) & 0xFF);
            ppm += static_cast<char>((pixel >> 8) & 0xFF);
            ppm += static_cast<char>(pixel & 0xFF);
        }
    }
    XDestroyImage(image);
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(ppm.data(), 1, ppm.size(), file) == ppm.size();
    // fclose is evaluated first, so the file is closed even after a short write, and an error in
    // flushing the last bytes also counts as failure.
    return std::fclose(file) == 0 && written ? 0 : 1;
}

// A file's URI, with every byte but the unreserved ones and '/' percent-encoded.
std::string FileUri(const std::string& path)
{
    std::string uri = "file://";
    // Unsigned, since isalnum must not get a negative value and %02X must print two digits for
    // bytes above 127.
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            // Room for '%', two hex digits and the terminating null.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

// Sends one drag-and-drop message to the target. In those messages Drop puts the source window
// into l0, which tells the target where to reply.
void SendClient(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// The drag-and-drop protocol's source side: enter, position, wait for the target's
// status, drop, hand over the list of URIs when asked, wait for it to finish.
int Drop(Display* display, Window target, const std::vector<std::string>& files)
{
    const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    const Atom selection = atom("XdndSelection"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
               status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
               copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
    // The property's value is the highest protocol version the target speaks.
    const long version = Cardinal(display, target, "XdndAware");
    if (version < 0) {
        std::fprintf(stderr, "probe: the window does not take drops (no %s)\n", "XdndAware");
        return 1;
    }
    std::string uris;
    // The text/uri-list format ends each line with CR LF, the last one included.
    for (const std::string& file : files) uris += FileUri(file) + "\r\n";
    // Never mapped: it exists to own the selection and to receive the target's replies, so it has
    // to be created before any message names it.
    const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Ownership comes before the first message, because the target may ask for the data as soon as
    // it knows of the drag.
    XSetSelectionOwner(display, selection, source, CurrentTime);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, target, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    // Position messages carry root coordinates, so the middle of the target is translated from its
    // own.
    XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);
    // Speaks the lower of the target's version and 5. The version goes into the top byte of l1, 5
    // giving 0x05000000; the clear lowest bit says that the types offered all fit into the three
    // remaining slots.
    const long protocol = std::min(version, 5L);
    SendClient(display, target, enter, static_cast<long>(source), protocol << 24, static_cast<long>(uriList), None,
               None);
    // Root x is packed into the upper 16 bits and y into the lower ones, so (292, 280) becomes 292
    // * 65536 + 280.
    SendClient(display, target, position, static_cast<long>(source), 0, (long(x) << 16) | y, CurrentTime,
               static_cast<long>(copy));
    bool accepted = false, dropped = false;
    const double start = Seconds();
    // Ten seconds cover the whole exchange. XNextEvent is called only while XPending reports
    // events, so it does not block past the limit.
    while (Seconds() - start < 10.0) {
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            // The target may send more than one status. Those after the drop are ignored, so the
            // drop goes out once.
            if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
                accepted = (event.xclient.data.l[1] & 1) != 0;
                if (!accepted) {
                    std::fprintf(stderr, "probe: the window refuses the drop\n");
                    return 1;
                }
                SendClient(display, target, drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
                dropped = true;
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                // None tells the requestor that the conversion was refused. It stays for any type
                // but the URI list, so that a request always gets an answer.
                reply.xselection.property = None;
                if (request.target == uriList) {
                    XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
                    reply.xselection.property = request.property;
                }
                // Sent after the property is stored, because the requestor reads the property on
                // receiving this.
                XSendEvent(display, request.requestor, False, NoEventMask, &reply);
                XFlush(display);
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
                XDestroyWindow(display, source);
                // Bit 0 is the target's report that it took the drop; if it is clear, the result
                // is failure.
                return (event.xclient.data.l[1] & 1) != 0 ? 0 : 1;
            }
        }
        usleep(10000);
    }
    std::fprintf(stderr, "probe: the drop was not finished (%s)\n", dropped ? "dropped" : "no status");
    return 1;
}

// Recognises the box by its transient-for hint naming the owner, not by title. Returns once the
// close request is sent, without waiting for the box to go.
int Dismiss(Display* display, Window owner, double timeoutSeconds)
{
    const Window box = WaitForTop(
        display,
        [](Display* d, Window w, long o) {
            Window over = 0;
            return Viewable(d, w) && XGetTransientForHint(d, w, &over) != 0 && static_cast<long>(over) == o;
        },
        static_cast<long>(owner), timeoutSeconds);
    if (box == 0) {
        std::fprintf(stderr, "probe: no message box over the window\n");
        return 1;
    }
    SendDelete(display, box);
    return 0;
}

// Needs argv[1] to exist, which main checks. Returns the exit status, with 2 for a command line it
// cannot use.
int Command(Display* display, int argc, char** argv)
{
    const std::string command = argv[1];
    if (command == "find" && argc == 4) return Find(display, std::atol(argv[2]), std::atof(argv[3]));
    // Past this point argv[2] and argv[3] exist for every command below.
    if (argc < 4) return 2;
    // Read as decimal; an id written as 0x1c00007 would come out as 0.
    const Window window = std::strtoul(argv[2], nullptr, 10);
    if (command == "grab") return GrabTo(display, window, argv[3]);
    if (command == "drop") return Drop(display, window, std::vector<std::string>(argv + 3, argv + argc));
    if (command == "dismiss") return Dismiss(display, window, std::atof(argv[3]));
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // A first argument that does not begin with a digit is a command; "30" is a timeout for the
    // full check.
    if (argc > 1 && !std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            std::fprintf(stderr, "probe: cannot open the display\n");
            return 1;
        }
        const int status = Command(display, argc, argv);
        if (status == 2) std::fprintf(stderr, "probe: bad command line\n");
        XCloseDisplay(display);
        return status;
    }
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
    // The lambda below captures this by reference, so it sees the id once the search has found it.
    Window window = 0;
    Picture picture;
    // A frame with the clear colour and the model on it has reached the window.
    const auto drawn = [&](int width, int height) {
        // The exact size is required, so a frame from before a resize does not pass. Other pixels
        // must exceed one percent: of 584 * 561 = 327624 pixels, at least 3277.
        return Grab(display, window, &picture) && picture.width == width && picture.height == height &&
               picture.cornersClear && picture.otherPixels * 100 > static_cast<long>(width) * height;
    };
    bool shown = false;
    while (!shown && elapsed() < timeoutSeconds) {
        // The title search stops once it has succeeded; later rounds only grab the window again.
        if (window == 0) window = FindByTitle(display, DefaultRootWindow(display), WINDOW_TEXT);
        shown = window != 0 && drawn(584, 561);
        if (!shown) usleep(50000);
    }
    if (window == 0) {
        std::fprintf(stderr, "probe: no window titled \"%s\"\n", WINDOW_TEXT);
        XCloseDisplay(display);
        return 1;
    }
    // After a timeout these are the numbers of the last successful grab, or zeros if there was
    // none.
    std::printf("probe: window %dx%d, %ld clear-colour pixels, %ld others\n", picture.width, picture.height,
                picture.clearPixels, picture.otherPixels);
    // Resized, the window shows the same picture scaled into its new client area.
    bool scaled = false;
    if (shown) {
        XResizeWindow(display, window, 800, 300);
        XFlush(display);
        // The resized picture gets a full timeout of its own, whatever the first wait used up.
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
    // Sent whatever the checks found, so a failed run also asks the program to close.
    SendDelete(display, window);
    XCloseDisplay(display);
    return shown && scaled ? 0 : 1;
}
