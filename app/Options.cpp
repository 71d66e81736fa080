#include "app/Options.h"

#include <charconv>
#include <cstring>
#include <string_view>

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

bool ParseSize(std::string_view text, int* width, int* height)
{
    const size_t x = text.find('x');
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

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error)
{
    bool modelGiven = false;
    bool noMoreOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (noMoreOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (modelGiven) {
                *error = "more than one model given";
                return false;
            }
            options->model = std::string(arg);
            modelGiven = true;
            continue;
        }
        if (arg == "--") {
            noMoreOptions = true;
            continue;
        }
        // "--name=value" or "--name value".
        std::string_view name = arg;
        std::string_view inlineValue;
        bool hasInlineValue = false;
        if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
            hasInlineValue = true;
        }
        auto flag = [&](bool* target) {
            if (hasInlineValue) {
                *error = std::string(name) + " takes no value";
                return false;
            }
            *target = true;
            return true;
        };
        std::string_view value;
        auto takeValue = [&]() {
            if (hasInlineValue) {
                value = inlineValue;
                return true;
            }
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto bad = [&](const char* what) {
            *error = std::string(name) + ": '" + std::string(value) + "' is not " + what;
            return false;
        };
        uint64_t number = 0;
        if (name == "--headless") {
            if (!flag(&options->headless)) return false;
        } else if (name == "--fit") {
            if (!flag(&options->fit)) return false;
        } else if (name == "--info") {
            if (!flag(&options->info)) return false;
        } else if (name == "--json") {
            if (!flag(&options->json)) return false;
        } else if (name == "--help" || name == "-h") {
            if (!flag(&options->help)) return false;
        } else if (name == "--version") {
            if (!flag(&options->version)) return false;
        } else if (name == "--frames") {
            if (!takeValue()) return false;
            if (!ParseUnsigned(value, 1000000000, &number)) return bad("a frame count");
            options->frames = static_cast<int>(number);
        } else if (name == "--output") {
            if (!takeValue()) return false;
            if (value.empty()) return bad("a file name");
            options->output = std::string(value);
        } else if (name == "--output-dir") {
            if (!takeValue()) return false;
            if (value.empty()) return bad("a directory");
            options->outputDir = std::string(value);
        } else if (name == "--size") {
            if (!takeValue()) return false;
            if (!ParseSize(value, &options->width, &options->height)) return bad("a size WxH (1 to 8192 each)");
            options->sizeGiven = true;
        } else if (name == "--start-ms") {
            if (!takeValue()) return false;
            if (!ParseUnsigned(value, UINT32_MAX, &number)) return bad("a time in milliseconds");
            options->startMs = static_cast<uint32_t>(number);
        } else if (name == "--frame-ms") {
            if (!takeValue()) return false;
            if (!ParseUnsigned(value, UINT32_MAX, &number)) return bad("a time in milliseconds");
            options->frameMs = static_cast<uint32_t>(number);
        } else if (name == "--threads") {
            if (!takeValue()) return false;
            if (!ParseUnsigned(value, 1024, &number)) return bad("a thread count (0 to 1024)");
            options->threads = static_cast<int>(number);
        } else {
            *error = "unknown option '" + std::string(arg) + "'";
            return false;
        }
    }
    if (options->frames == 0 && !options->output.empty()) {
        *error = "--output needs at least one frame, and --frames 0 renders none";
        return false;
    }
    return true;
}

const char* OptionsHelp()
{
    return "Shows an animated 3DS model. MODEL defaults to demo.3ds in the current directory.\n"
           "\n"
           "  --headless         render into memory, no display needed (also chosen when none opens)\n"
           "  --frames N         close the window after N presented frames (headless default: 1;\n"
           "                     0 closes it before the first frame)\n"
           "  --output FILE.png  write the last presented frame\n"
           "  --output-dir DIR   write every presented frame as DIR/frame-00001.png, ...\n"
           "  --size WxH         headless client area (default 584x561)\n"
           "  --start-ms MS      headless clock at start (default 1000000)\n"
           "  --frame-ms MS      headless clock step per frame (default 41)\n"
           "  --fit              scale and move the whole model to fill the view (chosen once, at load)\n"
           "  --threads N        software renderer threads, 0 for all cores (the picture is the same)\n"
           "  --info             print a summary of the model instead of showing it\n"
           "  --json             the summary as one JSON document\n"
           "  --help, --version\n"
           "\n"
           "Exit status: 0 done, 1 the model, device or output failed, 2 bad command line.\n";
}
