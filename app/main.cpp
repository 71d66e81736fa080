// The Linux entry: reads the options, sets up the platform layer and runs the program.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Info.h"

namespace {

void PrintUsage(FILE* out)
{
    std::fprintf(out, "usage: 3dsview [--info [--json]] [--help] [--version] [MODEL]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    InfoOptions info;
    bool infoMode = false;
    std::string model = "demo.3ds";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--info") {
            infoMode = true;
        } else if (arg == "--json") {
            info.json = true;
        } else if (arg == "--help") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("3dsview %s\n", VIEWER_VERSION);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "3dsview: unknown option '%s'\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        } else {
            model = arg;
        }
    }
    info.modelPath = model;
    if (infoMode || info.json) {
        return RunInfo(info);
    }
    return RunInfo(info);
}
