// The Linux command line: which model, which window backend, what to write. Every
// option is one row of a table (Options.cpp) that parses it, names its value and
// gives its help line; defaults are the member initialisers below.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "anim/AuthoredView.h"

struct Options {
    std::string model = "demo.3ds";
    bool modelNamed = false;  // the command line names the model: it opens in the modelled view
    bool classic = false;     // the classic view even for a named model
    bool headless = false;
    bool fit = false;       // scale and move the whole scene to fill the fixed view
    int frames = -1;        // close the window after this many presented frames; -1: when the user does
    std::string output;     // the last presented frame as PNG
    std::string outputDir;  // every presented frame as DIR/frame-00001.png, ...
    std::string animation;  // every presented frame as one animated PNG
    // --png-compression small (true) or fast (false) for every PNG the run writes;
    // unset: fast for --output and --output-dir, small for --thumbnail and --animation.
    std::optional<bool> smallPng;
    // --export: the modelled scene as glTF (.glb, or .gltf with its files beside it)
    std::string exportPath;
    // --thumbnail SIZE MODEL OUTPUT: the same as --headless --fit --frames 1 --size
    // SIZExSIZE --output OUTPUT with a transparent background.
    int thumbnailSize = 0;
    bool transparent = false;  // pixels no triangle covers get alpha 0
    bool sizeGiven = false;
    int width = 584;  // headless client area
    int height = 561;
    uint32_t startMs = 1000000;  // headless virtual clock
    uint32_t frameMs = 41;
    int threads = -1;                          // software device threads; 0: all cores; -1: its default (all cores)
    uint64_t textureMemoryMb = 512;            // texels the scene's textures may take, in MiB
    int64_t faceBudget = DEFAULT_FACE_BUDGET;  // posed faces the modelled view draws a frame
    bool authored = false;                     // pose, shade and frame the scene as it was modelled
    bool keyframeGiven = false;                // authored: every frame shows keyframer frame `keyframe`
    double keyframe = 0;
    int camera = 0;               // authored: 0 the fixed camera, N the file's N-th camera
    float orbitAzimuth = 0.0f;    // degrees, as a drag to the right turns the view
    float orbitElevation = 0.0f;  // degrees, as a drag down raises the eye
    float zoom = 1.0f;            // the view centre's distance from the eye divided by this
    bool noVsync = false;         // a window presents as fast as frames come
    // What the picture shows besides the view's drawing (app/DisplayToggles.h).
    bool wireframe = false;              // the faces' edges instead of the faces
    bool edges = false;                  // the faces' edges over them
    bool bounds = false;                 // the posed model's bounding box
    bool grid = false;                   // a ground grid with the file's axes
    std::optional<uint32_t> background;  // ARGB; unset: the view's own
    int turntable = 0;                   // frames of a full turn of the view; 0: none
    // --ref: the render compared with a reference image (image/Compare.h).
    std::string reference;
    std::optional<double> referenceThreshold;  // unset: COMPARE_DEFAULT_THRESHOLD
    std::string referenceDiff;                 // the difference image, or empty
    bool watch = false;                        // reload the model when it or a texture changes on disk
    bool noWatch = false;                      // a window with a named model does not
    bool verbose = false;                      // every texture lookup and the view chosen, on stderr
    bool quiet = false;                        // only the diagnostics that end the run
    bool info = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// Headless runs that name no frame count render this many frames.
inline constexpr int HEADLESS_DEFAULT_FRAMES = 1;
// Largest headless client area side.
inline constexpr int MAX_WINDOW_SIDE = 8192;
// Thumbnail sides.
inline constexpr int MIN_THUMBNAIL_SIZE = 16;
inline constexpr int MAX_THUMBNAIL_SIZE = 1024;
// An animation without --frames holds one cycle of the keyframer, at most this many frames.
inline constexpr int MAX_CYCLE_FRAMES = 10000;

// Whether the run starts in the modelled view: a model named, and no --classic.
inline bool StartsModelled(const Options& options) { return options.modelNamed && !options.classic; }

// Fills options from argv; false with a one-line reason in error for a bad command line.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

inline constexpr const char* USAGE_LINE = "usage: 3dsview [options] [MODEL]\n"
                                          "       3dsview [options] --thumbnail SIZE MODEL OUTPUT.png";
// The text --help prints after the usage line: the options table with each default.
std::string OptionsHelp();
// Every option's names as the help text lists them ("--frames", "--help", "-h", ...).
std::vector<std::string> OptionNames();
