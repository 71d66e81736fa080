#include "app/Options.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "app/CameraControl.h"
#include "app/DisplayToggles.h"
#include "app/Overlay.h"
#include "app/Viewer.h"
#include "base/Text.h"
#include "export/GltfExport.h"
#include "image/Compare.h"

namespace {

bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t* value)
{
    if (text.empty()) return false;
    uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed > max) return false;
    *value = parsed;
    return true;
}

bool ParseFloat(std::string_view text, float* value)
{
    if (text.empty()) return false;
    float parsed = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// "AZ,EL" in degrees; the elevation within the orbit's limit.
bool ParseOrbit(std::string_view text, float* azimuth, float* elevation)
{
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    float az = 0.0f, el = 0.0f;
    if (!ParseFloat(text.substr(0, comma), &az) || !ParseFloat(text.substr(comma + 1), &el) ||
        std::fabs(el) > MAX_ELEVATION) {
        return false;
    }
    *azimuth = az;
    *elevation = el;
    return true;
}

// "WxH", or with another separator ("W,H").
bool ParseSize(std::string_view text, int* width, int* height, char separator = 'x')
{
    const size_t x = text.find(separator);
    if (x == std::string_view::npos) return false;
    uint64_t w = 0, h = 0;
    if (!ParseUnsigned(text.substr(0, x), MAX_WINDOW_SIDE, &w) ||
        !ParseUnsigned(text.substr(x + 1), MAX_WINDOW_SIDE, &h) || w == 0 || h == 0) {
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// A name ending in ".png" in any letter case, with something before it.
bool PngName(std::string_view name)
{
    constexpr std::string_view SUFFIX = ".png";
    if (name.size() <= SUFFIX.size() || name[name.size() - SUFFIX.size() - 1] == '/') return false;
    for (size_t i = 0; i < SUFFIX.size(); ++i) {
        const char c = name[name.size() - SUFFIX.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != SUFFIX[i]) return false;
    }
    return true;
}

// One option. A row with a value name takes a value and parse reads it (false:
// the value is not what `expects` says); a row without one is a flag.
struct OptionRow {
    const char* name;
    const char* alias;      // another name, or null
    const char* valueName;  // null for a flag
    const char* help;
    const char* expects;  // what a bad value is not, for the error line
    bool Options::*flag;
    bool (*parse)(std::string_view value, Options& options);
    std::string (*shownDefault)(const Options& defaults);
};

template <typename T> bool Store(std::string_view value, uint64_t max, T* target)
{
    uint64_t number = 0;
    if (!ParseUnsigned(value, max, &number)) return false;
    *target = static_cast<T>(number);
    return true;
}

const OptionRow ROWS[] = {
    {"--headless", nullptr, nullptr, "render into memory, no display needed (also chosen when none opens)", nullptr,
     &Options::headless, nullptr, nullptr},
    {"--frames", nullptr, "N", "close the window after N presented frames (0: before the first)", "a frame count",
     nullptr, [](std::string_view v, Options& o) { return Store(v, 1000000000, &o.frames); },
     [](const Options&) { return Format("%d headless, else until the window is closed", HEADLESS_DEFAULT_FRAMES); }},
    {"--output", nullptr, "FILE.png", "write the last presented frame", "a file name ending in .png", nullptr,
     [](std::string_view v, Options& o) {
         o.output = std::string(v);
         return PngName(v);
     },
     nullptr},
    {"--output-dir", nullptr, "DIR", "write every presented frame as DIR/frame-00001.png, ...", "a directory", nullptr,
     [](std::string_view v, Options& o) {
         o.outputDir = std::string(v);
         return !v.empty();
     },
     nullptr},
    {"--animation", nullptr, "FILE.png",
     "write every presented frame, headless, as one animated PNG that loops; each frame lasts --frame-ms",
     "a file name ending in .png", nullptr,
     [](std::string_view v, Options& o) {
         o.animation = std::string(v);
         return PngName(v);
     },
     [](const Options&) { return std::string("one keyframer cycle without --frames"); }},
    {"--thumbnail", nullptr, "SIZE",
     "write MODEL's first frame in the modelled view, fitted to that frame, as a SIZE x SIZE PNG whose background "
     "is transparent, to OUTPUT.png, the word after MODEL (headless; the desktop's thumbnailer)",
     "a size from 16 to 1024", nullptr,
     [](std::string_view v, Options& o) {
         return Store(v, MAX_THUMBNAIL_SIZE, &o.thumbnailSize) && o.thumbnailSize >= MIN_THUMBNAIL_SIZE;
     },
     nullptr},
    {"--png-compression", nullptr, "HOW",
     "PNG files fast (a few milliseconds a frame) or small (about 0.7 times the bytes for a few times the time); "
     "the pixels are the same",
     "fast or small", nullptr,
     [](std::string_view v, Options& o) {
         if (v == "fast" || v == "small") o.smallPng = v == "small";
         return o.smallPng.has_value();
     },
     [](const Options&) {
         return std::string("fast for --output and --output-dir, small for --thumbnail and --animation");
     }},
    {"--size", nullptr, "WxH", "client area, headless and (when given) of the window", "a size WxH (1 to 8192 each)",
     nullptr, [](std::string_view v, Options& o) { return o.sizeGiven = ParseSize(v, &o.width, &o.height); },
     [](const Options& d) { return Format("%dx%d", d.width, d.height); }},
    {"--resolution", nullptr, "W,H", "the same as --size WxH", "a size W,H (1 to 8192 each)", nullptr,
     [](std::string_view v, Options& o) { return o.sizeGiven = ParseSize(v, &o.width, &o.height, ','); }, nullptr},
    {"--start-ms", nullptr, "MS", "headless clock at start", "a time in milliseconds", nullptr,
     [](std::string_view v, Options& o) { return Store(v, UINT32_MAX, &o.startMs); },
     [](const Options& d) { return std::to_string(d.startMs); }},
    {"--frame-ms", nullptr, "MS", "headless clock step per frame", "a time in milliseconds", nullptr,
     [](std::string_view v, Options& o) { return Store(v, UINT32_MAX, &o.frameMs); },
     [](const Options& d) { return std::to_string(d.frameMs); }},
    {"--classic", nullptr, nullptr,
     "the classic view for a named model too: the fixed camera and light, the 40 ms clock, the plain posing (what "
     "the program shows of demo.3ds when no model is named)",
     nullptr, &Options::classic, nullptr, nullptr},
    {"--fit", nullptr, nullptr,
     "scale and move the whole model to fill the view (chosen once, at load; the modelled view always fits)", nullptr,
     &Options::fit, nullptr, nullptr},
    {"--authored", nullptr, nullptr,
     "show the scene as it was modelled: node hierarchy, pivots, instances, keys at their frames with their "
     "splines (30 frames a second), smoothing groups, transparency, two-sided and specular materials, texture "
     "tiling; --fit frames the whole animation (a named model's modelled view is authored already)",
     nullptr, &Options::authored, nullptr, nullptr},
    {"--keyframe", nullptr, "F", "authored or modelled view: every frame shows keyframer frame F (fractions allowed)",
     "a frame number", nullptr,
     [](std::string_view v, Options& o) {
         double frame = 0;
         const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), frame);
         if (error != std::errc() || end != v.data() + v.size() || !std::isfinite(frame)) return false;
         o.keyframe = frame;
         return o.keyframeGiven = true;
     },
     nullptr},
    {"--camera", nullptr, "WHICH",
     "authored or modelled view: look through the file's first camera (file), its N-th (N) or the fixed one "
     "(fixed); a file's camera is not fitted",
     "fixed, file or a camera number", nullptr,
     [](std::string_view v, Options& o) {
         if (v == "fixed") return (o.camera = 0) == 0;
         if (v == "file") return (o.camera = 1) == 1;
         uint64_t n = 0;
         return ParseUnsigned(v, 65536, &n) && n > 0 && (o.camera = static_cast<int>(n)) > 0;
     },
     [](const Options&) { return std::string("fixed"); }},
    {"--orbit", nullptr, "AZ,EL",
     "turn the view about its centre: AZ degrees about the vertical axis (as a drag to the right), EL degrees up "
     "(as a drag down; -89 to 89)",
     "two angles AZ,EL in degrees, EL from -89 to 89", nullptr,
     [](std::string_view v, Options& o) { return ParseOrbit(v, &o.orbitAzimuth, &o.orbitElevation); },
     [](const Options&) { return std::string("0,0"); }},
    {"--zoom", nullptr, "F", "the view centre's distance from the eye divided by F (kept in front of the eye)",
     "a factor above 0", nullptr,
     [](std::string_view v, Options& o) { return ParseFloat(v, &o.zoom) && o.zoom > 0.0f; },
     [](const Options&) { return std::string("1"); }},
    {"--no-vsync", nullptr, nullptr,
     "in a window, present frames as fast as they come (else on the display's refresh, "
     "at most 60 a second without one)",
     nullptr, &Options::noVsync, nullptr, nullptr},
    {"--wireframe", nullptr, nullptr, "draw the faces' edges instead of the faces (W)", nullptr, &Options::wireframe,
     nullptr, nullptr},
    {"--edges", nullptr, nullptr, "draw the faces' edges over the faces (W)", nullptr, &Options::edges, nullptr,
     nullptr},
    {"--bounds", nullptr, nullptr, "draw the bounding box of the posed model (B)", nullptr, &Options::bounds, nullptr,
     nullptr},
    {"--grid", nullptr, nullptr, "draw a ground grid under the model with the file's axes: x red, y green, z blue (G)",
     nullptr, &Options::grid, nullptr, nullptr},
    {"--background", "--bg-color", "R,G,B", "the background colour: three values from 0 to 1, or #rrggbb",
     "R,G,B from 0 to 1 or #rrggbb", nullptr,
     [](std::string_view v, Options& o) {
         D3DCOLOR colour = 0;
         if (!ParseBackground(std::string(v), &colour)) return false;
         o.background = colour;
         return true;
     },
     [](const Options&) { return std::string("#c8c800"); }},
    {"--turntable", nullptr, "N",
     "with --animation or --output-dir: turn the view a full circle about the model's vertical axis in N frames "
     "(the keyframer runs on as usual)",
     "a frame count (1 to 10000)", nullptr,
     [](std::string_view v, Options& o) { return Store(v, MAX_CYCLE_FRAMES, &o.turntable) && o.turntable > 0; },
     nullptr},
    {"--ref", nullptr, "IMAGE.png",
     "render headless as --output would, compare with IMAGE.png and print the share of pixels whose colour differs "
     "by more than 4 levels in a channel; exit 0 when it is within --ref-threshold, 1 when not",
     "an image file", nullptr,
     [](std::string_view v, Options& o) {
         o.reference = std::string(v);
         return !v.empty();
     },
     nullptr},
    {"--ref-threshold", nullptr, "T", "the share of pixels (0 to 1) --ref allows to differ", "a share from 0 to 1",
     nullptr,
     [](std::string_view v, Options& o) {
         float t = 0;
         if (!ParseFloat(v, &t) || t < 0.0f || t > 1.0f) return false;
         o.referenceThreshold = t;
         return true;
     },
     [](const Options&) { return Format("%g", COMPARE_DEFAULT_THRESHOLD); }},
    {"--ref-diff", nullptr, "DIFF.png",
     "with --ref: write where the render and the reference differ (red; the rest grey)", "a file name ending in .png",
     nullptr,
     [](std::string_view v, Options& o) {
         o.referenceDiff = std::string(v);
         return PngName(v);
     },
     nullptr},
    {"--watch", nullptr, nullptr,
     "reload the model when it or one of its textures changes on disk (the window's default with a named model; "
     "U turns it off)",
     nullptr, &Options::watch, nullptr, nullptr},
    {"--no-watch", nullptr, nullptr, "a window with a named model does not reload it when it changes", nullptr,
     &Options::noWatch, nullptr, nullptr},
    {"--verbose", "-v", nullptr, "also list every texture lookup and the view chosen, on standard error", nullptr,
     &Options::verbose, nullptr, nullptr},
    {"--quiet", nullptr, nullptr, "print no diagnostics but those that end the run", nullptr, &Options::quiet, nullptr,
     nullptr},
    {"--threads", nullptr, "N", "software renderer threads, 0 for all cores; the picture is the same",
     "a thread count (0 to 1024)", nullptr, [](std::string_view v, Options& o) { return Store(v, 1024, &o.threads); },
     [](const Options&) { return std::string("all cores"); }},
    {"--texture-memory", nullptr, "MB",
     "texels all textures of the scene may take, in MiB; a texture beyond is not loaded and its material shows its "
     "colour",
     "a size in MiB (0 to 1048576)", nullptr,
     [](std::string_view v, Options& o) { return Store(v, uint64_t(1) << 20, &o.textureMemoryMb); },
     [](const Options& d) { return std::to_string(d.textureMemoryMb); }},
    {"--face-budget", nullptr, "N",
     "posed faces the authored and modelled views draw a frame; instances past it are left out, with one line",
     "a face count (1 to 2147483647)", nullptr,
     [](std::string_view v, Options& o) { return Store(v, INT32_MAX, &o.faceBudget) && o.faceBudget > 0; },
     [](const Options& d) { return std::to_string(d.faceBudget); }},
    {"--export", nullptr, "OUT.glb|OUT.gltf",
     "write the modelled scene (nodes, meshes, materials, textures, cameras, lights, the keyframer's animation) as "
     "glTF 2.0 instead of showing it: one .glb, or a .gltf with its .bin and textures beside it",
     "a file name ending in .glb or .gltf", nullptr,
     [](std::string_view v, Options& o) {
         o.exportPath = std::string(v);
         return ExportName(v);
     },
     nullptr},
    {"--info", nullptr, nullptr, "print a summary of the model instead of showing it", nullptr, &Options::info, nullptr,
     nullptr},
    {"--json", nullptr, nullptr, "the summary as one JSON document", nullptr, &Options::json, nullptr, nullptr},
    {"--help", "-h", nullptr, "show this text", nullptr, &Options::help, nullptr, nullptr},
    {"--version", nullptr, nullptr, "show the program's version", nullptr, &Options::version, nullptr, nullptr},
};

const OptionRow* FindRow(std::string_view name)
{
    for (const OptionRow& row : ROWS) {
        if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
    }
    return nullptr;
}

}  // namespace

namespace {

// Checks the options given together and makes --thumbnail the options it stands for.
bool Combine(const std::vector<std::string>& words, Options* options, std::string* error)
{
    if (options->thumbnailSize == 0) {
        if (words.size() > 1) {
            *error = "more than one model given";
            return false;
        }
        if (!words.empty()) options->model = words[0];
        options->modelNamed = !words.empty();
        if (options->frames == 0 && (!options->output.empty() || !options->animation.empty())) {
            *error = std::string(options->output.empty() ? "--animation" : "--output") +
                     " needs at least one frame, and --frames 0 renders none";
            return false;
        }
        if (!options->animation.empty() && options->frames < 0 && options->frameMs == 0) {
            *error = "--animation without --frames holds one keyframer cycle, and with --frame-ms 0 the clock "
                     "never moves: give --frames";
            return false;
        }
        return true;
    }
    if (words.size() != 2) {
        *error = "--thumbnail needs MODEL and OUTPUT.png after it";
        return false;
    }
    const bool clash = options->frames >= 0 || options->sizeGiven || !options->output.empty() ||
                       !options->outputDir.empty() || !options->animation.empty() || options->info || options->json;
    if (clash) {
        *error = "--thumbnail writes one picture of its own size: it takes no --frames, --size, --output, "
                 "--output-dir, --animation, --info or --json";
        return false;
    }
    options->model = words[0];
    options->modelNamed = true;
    options->output = words[1];
    options->headless = true;
    options->authored = true;
    options->fit = options->camera == 0;  // through a file's camera, the camera frames it
    options->frames = 1;
    options->width = options->height = options->thumbnailSize;
    options->sizeGiven = true;
    options->transparent = true;
    return true;
}

}  // namespace

namespace {

// The display, reference, watch and message options given together.
bool CombineViewerOptions(Options* options, std::string* error)
{
    const auto fail = [error](const char* reason) {
        *error = reason;
        return false;
    };
    if (options->wireframe && options->edges) return fail("--wireframe and --edges exclude each other");
    if (options->verbose && options->quiet) return fail("--verbose and --quiet exclude each other");
    if (options->turntable > 0 && options->animation.empty() && options->outputDir.empty())
        return fail("--turntable needs --animation or --output-dir");
    if (options->reference.empty() && (!options->referenceDiff.empty() || options->referenceThreshold))
        return fail("--ref-threshold and --ref-diff need --ref");
    if (!options->reference.empty() && (!options->animation.empty() || options->thumbnailSize > 0))
        return fail("--ref compares one picture: it takes no --animation or --thumbnail");
    if (!options->reference.empty()) options->headless = true;
    const bool batch =
        options->headless || !options->output.empty() || !options->outputDir.empty() || !options->animation.empty();
    if (options->watch && (batch || options->info || options->json))
        return fail("--watch reloads the model in a window: it takes no --headless, --output, --output-dir, "
                    "--animation, --ref, --thumbnail, --info or --json");
    if (options->watch && options->noWatch) return fail("--watch and --no-watch exclude each other");
    return true;
}

}  // namespace

namespace {

// The option at argv[*i] ("--name=value" or "--name value"); *i moves past a value
// taken from the next word.
bool ParseOption(int argc, const char* const* argv, int* i, Options* options, std::string* error)
{
    const std::string_view arg = argv[*i];
    std::string_view name = arg;
    std::string_view value;
    const size_t eq = arg.find('=');
    const bool hasInlineValue = eq != std::string_view::npos;
    if (hasInlineValue) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
    }
    const OptionRow* row = FindRow(name);
    if (row == nullptr) {
        *error = "unknown option '" + std::string(arg) + "'";
        return false;
    }
    if (row->valueName == nullptr) {
        if (hasInlineValue) {
            *error = std::string(name) + " takes no value";
            return false;
        }
        options->*row->flag = true;
        return true;
    }
    if (!hasInlineValue) {
        if (*i + 1 >= argc) {
            *error = std::string(name) + " needs a value";
            return false;
        }
        value = argv[++*i];
    }
    if (row->parse(value, *options)) return true;
    *error = std::string(name) + ": '" + std::string(value) + "' is not " + row->expects;
    return false;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error)
{
    std::vector<std::string> words;  // MODEL, and a thumbnail's OUTPUT
    bool noMoreOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (noMoreOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (words.size() == 2) {
                *error = "more than one model given";
                return false;
            }
            words.emplace_back(arg);
        } else if (arg == "--") {
            noMoreOptions = true;
        } else if (!ParseOption(argc, argv, &i, options, error)) {
            return false;
        }
    }
    if (!Combine(words, options, error)) return false;
    if ((options->keyframeGiven || options->camera != 0) && !options->authored && !StartsModelled(*options)) {
        *error = std::string(options->keyframeGiven ? "--keyframe" : "--camera") + " needs --authored";
        return false;
    }
    if ((options->info || options->json) &&
        (!options->output.empty() || !options->outputDir.empty() || !options->animation.empty())) {
        *error = "--info and --json print a summary and write no picture: they take no --output, --output-dir or "
                 "--animation";
        return false;
    }
    if (!CombineViewerOptions(options, error)) return false;
    if (options->camera != 0 && options->fit) {
        *error = "--fit frames the model for the fixed camera; with --camera the file's camera frames it";
        return false;
    }
    return true;
}

std::string OptionsHelp()
{
    constexpr size_t COLUMN = 24;  // where the help text starts
    constexpr size_t WIDTH = 100;  // longest line
    const Options defaults;
    std::string text = "Shows an animated 3DS model. MODEL defaults to " + defaults.model +
                       " in the current directory;\n"
                       "a MODEL whose name starts with '-' follows \"--\".\n"
                       "A named MODEL opens in the modelled view: posed and shaded as it was modelled, fitted to the\n"
                       "view, seen from three quarters; with no MODEL, or with --classic, the classic view.\n\n";
    for (const OptionRow& row : ROWS) {
        std::string names = std::string("  ") + row.name;
        if (row.alias != nullptr) names += std::string(", ") + row.alias;
        if (row.valueName != nullptr) names += std::string(" ") + row.valueName;
        std::string help = row.help;
        if (row.shownDefault != nullptr) help += " (default: " + row.shownDefault(defaults) + ")";
        names.resize(std::max(names.size() + 1, COLUMN), ' ');
        const std::vector<std::string> lines = WrapWords(help, WIDTH - COLUMN);
        for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? names : std::string(COLUMN, ' ')) + lines[i] + "\n";
    }
    text += "\nIn the window:\n" + WindowControlsHelp();
    text += "\nExit status: 0 done, 1 the model, device or output failed, 2 bad command line.\n";
    return text;
}

std::vector<std::string> OptionNames()
{
    std::vector<std::string> names;
    for (const OptionRow& row : ROWS) {
        names.push_back(row.name);
        if (row.alias != nullptr) names.push_back(row.alias);
    }
    return names;
}
