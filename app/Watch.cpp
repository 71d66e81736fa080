#include "app/Watch.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "app/App.h"
#include "app/Viewer.h"
#include "base/Diagnostics.h"
#include "base/FileWatch.h"
#include "scene/TexturePath.h"

namespace {

struct WatchState {
    bool watching = false;
    bool verbose = false;
    std::vector<std::string> textures;  // found by the load under way or the last one
    std::unique_ptr<FileWatch> watch;
};

WatchState& State()
{
    static WatchState state;
    return state;
}

void OnLookup(const std::string& name, const TextureLookup& lookup)
{
    WatchState& state = State();
    if (!lookup.path.empty()) state.textures.push_back(lookup.path);
    if (!state.verbose) return;
    std::string tried;
    for (const std::string& path : lookup.tried) tried += (tried.empty() ? "" : ", ") + Printable(path);
    std::fprintf(stderr, "%s: texture '%s': %s (tried %s)\n", PROGRAM_NAME, Printable(name).c_str(),
                 lookup.path.empty() ? "not found" : ("using " + Printable(lookup.path)).c_str(), tried.c_str());
}

void Rewatch()
{
    WatchState& state = State();
    if (!state.watching) {
        state.watch.reset();
        return;
    }
    if (state.watch == nullptr) state.watch = std::make_unique<FileWatch>();
    std::string error;
    if (!state.watch->Watch(InputFiles(), &error)) {
        GlobalDiagnostics().Report("no watch", "cannot watch the model for changes (" + error + ")");
        PrintDiagnostics(PROGRAM_NAME);
    }
}

std::string ViewName()
{
    const ViewKind kind = g_program.view->Kind();
    std::string name = kind == ViewKind::Modelled ? "modelled" : kind == ViewKind::Authored ? "authored" : "classic";
    if (g_program.fit) name += ", fitted";
    if (kind != ViewKind::Classic) {
        if (g_program.camera > 0) name += Format(", the file's camera %d", g_program.camera);
        if (!std::isnan(g_program.keyframe)) name += Format(", keyframer frame %g", g_program.keyframe);
    }
    return name;
}

// The file as a model: whether a load would give one (the scene is left alone).
bool Loads(const std::string& path)
{
    Model3DS probe;
    const bool loads = probe.Load(path.c_str()) && probe.hasMainChunk;
    probe.Clear();
    return loads;
}

}  // namespace

void SetWatching(bool watching)
{
    State().watching = watching;
    Rewatch();
}

bool Watching() { return State().watching; }

void SetVerbose(bool verbose)
{
    State().verbose = verbose;
    SetTextureLookupObserver(OnLookup);
}

void InputsBeforeLoad()
{
    State().textures.clear();
    SetTextureLookupObserver(OnLookup);
}

void InputsAfterLoad()
{
    WatchState& state = State();
    if (state.verbose) {
        std::fprintf(stderr, "%s: %s: %s view\n", PROGRAM_NAME, Printable(g_program.modelPath).c_str(),
                     ViewName().c_str());
    }
    Rewatch();
}

std::vector<std::string> InputFiles()
{
    std::vector<std::string> files{g_program.modelPath};
    for (const std::string& texture : State().textures) {
        if (std::find(files.begin(), files.end(), texture) == files.end()) files.push_back(texture);
    }
    return files;
}

bool PollWatch()
{
    WatchState& state = State();
    if (!state.watching || state.watch == nullptr || !state.watch->Poll()) return false;
    g_program.viewer.redraw = true;
    const std::string path = g_program.modelPath;
    if (!Loads(path)) {
        std::string reason;
        for (const std::string& line : GlobalDiagnostics().Lines()) reason += "\n" + line;
        if (reason.empty()) reason = "\n" + Printable(path) + " is not a 3DS model";
        g_program.viewer.loadFailure = "reload failed; the last good model is shown:" + reason;
        GlobalDiagnostics().Report("reload failed",
                                   "reload failed; the last good model is shown (" + Printable(path) + ")");
        PrintDiagnostics(PROGRAM_NAME);
        return true;
    }
    GlobalDiagnostics().Clear();  // the load that follows reports them again
    // In place: the view, the fit and the camera stay as the user left them.
    ReleaseViews();
    g_scene.Release();
    g_scene.Clear();
    LoadModel();
    return true;
}

uint32_t WatchWaitMs()
{
    const WatchState& state = State();
    if (!state.watching || state.watch == nullptr) return NO_WATCH_WAIT;
    return state.watch->WaitMs(FileWatch::NowMs());
}

void ToggleWatching()
{
    SetWatching(!Watching());
    std::printf("live reload %s\n", Watching() ? "on" : "off");
    std::fflush(stdout);
}
