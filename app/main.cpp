// The Linux entry: reads the options, sets up the platform layer and runs the program.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "anim/Animation.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "app/Info.h"
#include "app/Options.h"
#include "app/Viewer.h"
#include "base/Diagnostics.h"
#include "image/Png.h"
#include "win32/Window.h"

namespace {

// Where each presented frame goes: a file in the frames folder, a frame of the animation.
struct FrameOutputs {
    std::string directory;      // --output-dir, or empty
    std::string animationPath;  // --animation, or empty
    ApngWriter animation;
    uint32_t frameMs = 0;     // each animation frame's delay
    bool wholeCycle = false;  // the animation ends with the keyframer's cycle
    ClockState cycleStart;    // the clock at the first frame
    bool failed = false;
    // --output of a headless run: its last frame (the one that closes the window) is
    // encoded from the device's back buffer once the scene is released, so that no
    // copy of it outlives the device and the encoder's memory takes the scene's place.
    int lastFrame = 0;  // 0: WindowLastPresentedFrame is written at the end instead
    bool lastPresented = false;
    bool lastEncoded = false;
    std::vector<uint8_t> lastPng;
    std::string lastProblem;  // why it could not be encoded
};

// Whether the frame just presented is the last of one cycle of the clock that poses the scene.
bool CycleEnds(FrameOutputs* outputs, int frameNumber)
{
    if (g_authored) {
        // A clock of 30 keyframer frames a second that started with the first frame;
        // --keyframe holds one frame.
        if (!std::isnan(g_keyframe) || g_authoredView == nullptr) return true;
        const double cycleMs = g_authoredView->Pose().ClockCycleMs();
        return double(frameNumber) * double(outputs->frameMs) >= cycleMs;
    }
    // The step clock: the next frame (the headless tick count has moved on to its
    // time) would show the first frame's key and fraction again.
    if (frameNumber == 1) outputs->cycleStart = CurrentClock();
    return ClockReturns(outputs->cycleStart, CurrentClock(), static_cast<float>(GetTickCount()), g_scene.endFrame);
}

// The first frame that cannot be written ends the run: the window closes before
// the next frame. So does the frame after which the clock would begin its cycle anew.
void OnFramePresented(const FrameView& frame, int frameNumber, void* context)
{
    auto* outputs = static_cast<FrameOutputs*>(context);
    if (outputs->lastFrame > 0 && frameNumber >= outputs->lastFrame) outputs->lastPresented = true;
    if (outputs->failed) return;
    bool written = true;
    if (!outputs->directory.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05d.png", frameNumber);
        written = WritePng(frame, outputs->directory + "/" + name);
    }
    if (written && !outputs->animationPath.empty()) {
        if (frameNumber == 1) written = outputs->animation.Open(outputs->animationPath);
        written = written && outputs->animation.AddFrame(frame, outputs->frameMs);
    }
    if (!written) {
        outputs->failed = true;
        PostMessageA(g_window, WM_CLOSE, 0, 0);
        return;
    }
    if (!outputs->wholeCycle) return;
    if (CycleEnds(outputs, frameNumber)) {
        PostMessageA(g_window, WM_CLOSE, 0, 0);
    } else if (frameNumber >= MAX_CYCLE_FRAMES) {
        GlobalDiagnostics().Report("cycle cut", Format("the keyframer's cycle is longer than %d frames; the animation "
                                                       "holds the first %d (--frames gives another count)",
                                                       MAX_CYCLE_FRAMES, MAX_CYCLE_FRAMES));
        PostMessageA(g_window, WM_CLOSE, 0, 0);
    }
}

// The last frame, still in the device's back buffer, to the PNG bytes --output writes.
// The blocks the scene's release freed go back to the system first, so that the
// encoder's own (of the order of the frame's size) are no addition to the run's
// peak. That takes time with the bytes given back (some 4 ms for the 40 MB of a
// million-face model, whose peak the encoder hardly adds to): done only while they
// are within a few frames' size.
void EncodeLastFrame(const FrameView& frame, FrameOutputs* outputs)
{
    if (!outputs->lastPresented) return;
    if (mallinfo2().fordblks <= 4 * size_t(frame.pitch) * frame.height) malloc_trim(0);
    outputs->lastEncoded = true;
    outputs->lastProblem.clear();
    EncodePng(frame, &outputs->lastPng, &outputs->lastProblem);
}

// Creates folder and the folders above it that are missing, listing the ones it
// made, deepest first.
bool MakeFolders(const std::filesystem::path& folder, std::vector<std::filesystem::path>* made, std::error_code& ec)
{
    for (std::filesystem::path missing = folder; !missing.empty() && !std::filesystem::exists(missing, ec);
         missing = missing.parent_path()) {
        made->push_back(missing);
        if (missing == missing.parent_path()) break;
    }
    ec.clear();
    if (std::filesystem::create_directories(folder, ec) || !ec) return true;
    made->clear();
    return false;
}

bool DisplayNamed()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0') ||
           (driver != nullptr && *driver != '\0');
}

// Large blocks (vertex buffers, the device's per-frame arrays) start on 2 MiB
// boundaries and are marked for transparent huge pages, so that first touching a
// large model's hundreds of megabytes costs one page fault per 2 MiB rather than
// one per 4 KiB. Small blocks are plain malloc; every block is freed by free.
// Sanitizer builds keep their own allocator, which tracks new and delete.
#if defined(__SANITIZE_ADDRESS__)
#define VIEWER_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define VIEWER_OWN_NEW 0
#endif
#endif
#if !defined(VIEWER_OWN_NEW)
#define VIEWER_OWN_NEW 1
#endif

#if VIEWER_OWN_NEW
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

void* AllocateBlock(std::size_t size)
{
    if (size < HUGE_PAGE) return std::malloc(size != 0 ? size : 1);
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, size) != 0) return nullptr;
    madvise(block, size & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);  // only advice: failure changes nothing
    return block;
}
#endif

}  // namespace

#if VIEWER_OWN_NEW
void* operator new(std::size_t size)
{
    for (;;) {
        if (void* block = AllocateBlock(size)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
#endif

// The last boundary: memory or threads the system refuses where no layer below
// could carry on end the run with one line and status 1, never with an abort.
int main(int argc, char** argv)
try {
    // Past a file size limit a write fails (and its file is left as it was) instead
    // of the signal ending the program halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "%s: %s\n%s\n", PROGRAM_NAME, error.c_str(), USAGE_LINE);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n%s", USAGE_LINE, OptionsHelp().c_str());
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", PROGRAM_NAME, VIEWER_VERSION);
        return 0;
    }
    if (options.info || options.json) {
#if VIEWER_OWN_NEW
        // The summary's arrays (a model's hundreds of 100-300 kB lists) come from the
        // heap, not each from a mapping of its own that is unmapped again at the end
        // (glibc maps blocks from 128 kB until a freed one raises that bar). Only
        // here: a rendering run gives its large freed blocks back to the system.
        mallopt(M_MMAP_THRESHOLD, int(HUGE_PAGE));
#endif
        InfoOptions info;
        info.modelPath = options.model;
        info.json = options.json;
        info.textureMemory = options.textureMemoryMb << 20;
        info.authored = options.authored;
        if (options.keyframeGiven) info.keyframe = options.keyframe;
        return RunInfo(info);
    }
    if (options.threads >= 0) SoftwareDeviceSetThreadCount(options.threads);

    WindowSettings settings;
    settings.headlessWidth = options.width;
    settings.headlessHeight = options.height;
    settings.startMs = options.startMs;
    settings.frameMs = options.frameMs;
    settings.closeAfterFrames = options.frames;
    if (options.sizeGiven) {
        settings.windowClientWidth = options.width;
        settings.windowClientHeight = options.height;
    }
    settings.vsync = !options.noVsync;
    bool headless = options.headless || !options.animation.empty();
    if (!headless) {
        settings.backend = WindowBackend::Sdl;
        if (!DisplayNamed() || !WindowInitialise(settings)) {
            // A missing window module is worth its own line; a missing display is the notice alone.
            if (WindowModuleMissing()) {
                PrintDiagnostics(PROGRAM_NAME);
            } else {
                GlobalDiagnostics().Clear();
            }
            std::fprintf(stderr, "%s: no display; rendering headless (--output FILE.png keeps the picture)\n",
                         PROGRAM_NAME);
            headless = true;
        }
    }
    if (headless) {
        settings.backend = WindowBackend::Headless;
        // An animation without a frame count ends with the keyframer's cycle.
        if (settings.closeAfterFrames < 0)
            settings.closeAfterFrames = options.animation.empty() ? HEADLESS_DEFAULT_FRAMES : -1;
        // The frame that closes the window is the one --output writes.
        settings.keepLastFrame = options.output.empty() || settings.closeAfterFrames <= 0;
        WindowInitialise(settings);
    }

    FrameOutputs outputs;
    outputs.directory = options.outputDir;
    outputs.animationPath = options.animation;
    outputs.frameMs = options.frameMs;
    outputs.wholeCycle = !options.animation.empty() && options.frames < 0;
    std::vector<std::filesystem::path> madeFolders;
    if (!options.outputDir.empty()) {
        std::error_code ec;
        if (!MakeFolders(options.outputDir, &madeFolders, ec)) {
            std::fprintf(stderr, "%s: cannot create the directory %s (%s)\n", PROGRAM_NAME, options.outputDir.c_str(),
                         ec.message().c_str());
            WindowShutdown();
            return 1;
        }
    }
    if (!settings.keepLastFrame) {
        outputs.lastFrame = settings.closeAfterFrames;
        g_beforeDeviceRelease = [&outputs](const FrameView& frame) { EncodeLastFrame(frame, &outputs); };
    }
    if (!outputs.directory.empty() || !outputs.animationPath.empty() || outputs.lastFrame > 0) {
        WindowSetPresentObserver(OnFramePresented, &outputs);
    }

    g_modelPath = options.model.c_str();
    g_scene.textureMemory = options.textureMemoryMb << 20;
    g_fitScene = options.fit;
    g_authored = options.authored;
    if (options.keyframeGiven) g_keyframe = options.keyframe;
    g_camera = options.camera;
    g_closeOnLoadFailure = headless || !options.output.empty() || !options.outputDir.empty();
    g_transparentBackground = options.transparent;
    g_fitFirstFrame = options.thumbnailSize > 0;
    // A person at the window may have no terminal: a failed load also gets a message box.
    g_loadFailureBox = !headless && isatty(STDERR_FILENO) == 0;
    // --orbit as a drag would turn the view; --zoom is kept within reach where it is drawn.
    g_viewControl = Turn(CameraControl{}, options.orbitAzimuth, options.orbitElevation);
    g_viewControl.zoom = options.zoom;

    char commandLine[] = "";
    int status = 0;
    // The last boundary: memory or threads the system refuses where no layer below
    // could carry on end the run with one line and status 1, never with an abort.
    try {
        status = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
        g_beforeDeviceRelease = nullptr;
    } catch (const std::bad_alloc&) {
        GlobalDiagnostics().Report("no memory", "not enough memory to run; stopped");
        PrintDiagnostics(PROGRAM_NAME);
        return 1;
    } catch (const std::system_error& error) {
        GlobalDiagnostics().Report("system refused",
                                   std::string("the system refused a resource (") + error.what() + "); stopped");
        PrintDiagnostics(PROGRAM_NAME);
        return 1;
    }

    if (g_closeOnLoadFailure && !g_modelLoaded) {
        // Nothing was rendered: the folders made for the frames go again.
        for (const std::filesystem::path& folder : madeFolders) {
            std::error_code ec;
            std::filesystem::remove(folder, ec);
        }
        status = 1;
    } else if (outputs.failed) {
        status = 1;
    } else if (headless && g_framesSkipped > 0) {
        status = 1;  // the run stopped at a frame it could not draw; --output and --animation are not written
    } else if (status == 0 && !options.animation.empty() && !outputs.animation.Finish()) {
        status = 1;
    } else if (status == 0 && !options.output.empty() && outputs.lastEncoded) {
        if (!outputs.lastProblem.empty()) {
            ReportPngProblem(options.output, outputs.lastProblem);
            status = 1;
        } else if (!WritePngBytes(outputs.lastPng, options.output)) {
            status = 1;
        }
    } else if (status == 0 && !options.output.empty()) {
        const FrameView last = WindowLastPresentedFrame();
        if (last.bits == nullptr) {
            GlobalDiagnostics().Report("no frame",
                                       Format("no frame was presented; %s not written", options.output.c_str()));
            status = 1;
        } else if (!WritePng(last, options.output)) {
            status = 1;
        }
    }
    PrintDiagnostics(PROGRAM_NAME);
    WindowShutdown();
    return status;
} catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory to run; stopped\n", PROGRAM_NAME);
    return 1;
} catch (const std::system_error& error) {
    std::fprintf(stderr, "%s: the system refused a resource (%s); stopped\n", PROGRAM_NAME, error.what());
    return 1;
}
