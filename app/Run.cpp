#include "app/Run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/App.h"
#include "app/DisplayToggles.h"
#include "app/FrameOutputs.h"
#include "app/Info.h"
#include "app/Reference.h"
#include "app/Watch.h"
#include "base/Diagnostics.h"
#include "win32/Window.h"

namespace fs = std::filesystem;

namespace {

// Creates folder and the folders above it that are missing, listing the ones it
// made, deepest first.
bool MakeFolders(const fs::path& folder, std::vector<fs::path>* made, std::error_code& ec)
{
    for (fs::path missing = folder; !missing.empty() && !fs::exists(missing, ec); missing = missing.parent_path()) {
        made->push_back(missing);
        if (missing == missing.parent_path()) break;
    }
    ec.clear();
    if (fs::create_directories(folder, ec) || !ec) return true;
    made->clear();
    return false;
}

void RemoveFolders(const std::vector<fs::path>& folders)
{
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::remove(folder, ec);
    }
}

bool DisplayNamed()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0') ||
           (driver != nullptr && *driver != '\0');
}

WindowSettings SettingsOf(const Options& options)
{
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
    return settings;
}

// A real window where one is asked for and a display opens; else the headless
// back end. Returns whether the run is headless.
bool OpenWindowLayer(const Options& options, WindowSettings* settings)
{
    if (!options.headless && options.animation.empty()) {
        settings->backend = WindowBackend::Sdl;
        if (DisplayNamed() && WindowInitialise(*settings)) return false;
        // A missing window module is worth its own line; a missing display is the notice alone.
        if (WindowModuleMissing()) {
            PrintDiagnostics(PROGRAM_NAME);
        } else {
            GlobalDiagnostics().Clear();
        }
        if (!options.quiet)
            std::fprintf(stderr, "%s: no display; rendering headless (--output FILE.png keeps the picture)\n",
                         PROGRAM_NAME);
    }
    settings->backend = WindowBackend::Headless;
    // An animation without a frame count ends with the keyframer's cycle.
    if (settings->closeAfterFrames < 0 && options.turntable > 0) settings->closeAfterFrames = options.turntable;
    if (settings->closeAfterFrames < 0)
        settings->closeAfterFrames = options.animation.empty() ? HEADLESS_DEFAULT_FRAMES : -1;
    // The frame that closes the window is the one --output writes.
    settings->keepLastFrame = options.output.empty() || settings->closeAfterFrames <= 0 || !options.reference.empty();
    WindowInitialise(*settings);
    return true;
}

void ApplyOptions(const Options& options, bool headless)
{
    g_program.modelPath = options.model;
    g_program.modelNamed = options.modelNamed;
    g_scene.textureMemory = options.textureMemoryMb << 20;
    g_program.fit = options.fit;
    g_program.startView = options.authored ? ViewKind::Authored : ViewKind::Classic;
    g_program.openView = options.classic ? ViewKind::Classic : ViewKind::Modelled;
    if (StartsModelled(options)) {
        // Fitted unless a file's camera frames it.
        g_program.startView = ViewKind::Modelled;
        g_program.fit = options.camera == 0;
    }
    if (options.keyframeGiven) g_program.keyframe = options.keyframe;
    g_program.faceBudget = options.faceBudget;
    g_program.camera = options.camera;
    g_program.framesCounted = options.frames >= 0;
    g_program.closeOnLoadFailure = headless || !options.output.empty() || !options.outputDir.empty();
    g_program.transparentBackground = options.transparent;
    if (!options.output.empty()) {
        g_program.outputs.push_back({options.thumbnailSize > 0 ? "--thumbnail's OUTPUT" : "--output", options.output});
    }
    if (!options.animation.empty()) g_program.outputs.push_back({"--animation", options.animation});
    if (!options.outputDir.empty()) g_program.outputs.push_back({"--output-dir", options.outputDir, true});
    g_program.fitFirstFrame = options.thumbnailSize > 0;
    // A thumbnail is one picture in its own view: the classic batches would never be drawn.
    g_scene.batchesPlannedOnly = options.thumbnailSize > 0 && g_program.startView != ViewKind::Classic;
    // A person at the window may have no terminal: a failed load also gets a message box.
    g_program.loadFailureBox = !headless && isatty(STDERR_FILENO) == 0;
    // --orbit as a drag would turn the view; --zoom is kept within reach where it is drawn.
    g_program.viewControl = Turn(CameraControl{}, options.orbitAzimuth, options.orbitElevation);
    g_program.viewControl.zoom = options.zoom;
    g_program.startControl = g_program.viewControl;
    ApplyDisplayOptions(options);
    SetVerbose(options.verbose);
    SetWatching(options.watch || (!headless && options.modelNamed && !options.noWatch));
}

// --png-compression, else small where smallByDefault.
PngCompression PngCompressionFor(const Options& options, bool smallByDefault)
{
    return options.smallPng.value_or(smallByDefault) ? PngCompression::Small : PngCompression::Fast;
}

void ConnectOutputs(const Options& options, const WindowSettings& settings, FrameOutputs* outputs)
{
    outputs->directory = options.outputDir;
    outputs->animationPath = options.animation;
    outputs->framesCompression = PngCompressionFor(options, false);
    outputs->animationCompression = PngCompressionFor(options, true);
    outputs->lastCompression = PngCompressionFor(options, options.thumbnailSize > 0);
    outputs->frameMs = options.frameMs;
    outputs->wholeCycle = !options.animation.empty() && options.frames < 0 && options.turntable == 0;
    if (!settings.keepLastFrame) {
        outputs->lastFrame = settings.closeAfterFrames;
        g_program.beforeDeviceRelease = [outputs](const PictureView& frame) { EncodeLastFrame(frame, outputs); };
    }
    if (!outputs->directory.empty() || !outputs->animationPath.empty() || outputs->lastFrame > 0) {
        WindowSetPresentObserver(OnFramePresented, outputs);
    }
}

// WinMain's status; memory or threads the system refuses inside it end the run with
// the diagnostics so far and status 1 (-1 here: nothing more is to be written).
int RunWinMain()
{
    char commandLine[] = "";
    try {
        const int status = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
        g_program.beforeDeviceRelease = nullptr;
        return status;
    } catch (const std::bad_alloc&) {
        GlobalDiagnostics().Report("no memory", "not enough memory to run; stopped");
    } catch (const std::system_error& error) {
        GlobalDiagnostics().Report("system refused",
                                   std::string("the system refused a resource (") + error.what() + "); stopped");
    }
    PrintDiagnostics(PROGRAM_NAME);
    return -1;
}

}  // namespace

int RunSummary(const Options& options)
{
    InfoOptions info;
    info.modelPath = options.model;
    info.json = options.json;
    info.textureMemory = options.textureMemoryMb << 20;
    info.authored = options.authored;
    if (options.keyframeGiven) info.keyframe = options.keyframe;
    info.faceBudget = options.faceBudget;
    return RunInfo(info);
}

int RunWindow(const Options& options)
{
    if (options.threads >= 0) SoftwareDeviceSetThreadCount(options.threads);
    WindowSettings settings = SettingsOf(options);
    const bool headless = OpenWindowLayer(options, &settings);
    FrameOutputs outputs;
    std::vector<fs::path> madeFolders;
    if (!options.outputDir.empty()) {
        std::error_code ec;
        if (!MakeFolders(options.outputDir, &madeFolders, ec)) {
            std::fprintf(stderr, "%s: cannot create the directory %s (%s)\n", PROGRAM_NAME, options.outputDir.c_str(),
                         ec.message().c_str());
            WindowShutdown();
            return 1;
        }
    }
    ConnectOutputs(options, settings, &outputs);
    ApplyOptions(options, headless);

    int status = RunWinMain();
    if (status < 0) return 1;
    if ((g_program.closeOnLoadFailure && !g_program.modelLoaded) || g_program.outputRefused) {
        RemoveFolders(madeFolders);  // nothing was rendered
        status = 1;
    } else if (outputs.failed) {
        status = 1;
    } else if (headless && g_program.framesSkipped > 0) {
        status = 1;  // the run stopped at a frame it could not draw; --output and --animation are not written
    } else if (!options.reference.empty() && !ReferenceOutputsAllowed(options)) {
        status = 1;  // nothing written
    } else {
        const int compared = options.reference.empty() ? 0 : CompareWithReference(options);
        status = FinishFrameOutputs(&outputs, options.output, status);
        if (status == 0) status = compared;
    }
    PrintDiagnostics(PROGRAM_NAME);
    WindowShutdown();
    return status;
}
