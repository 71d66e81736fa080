// makedemo OUTDIR: writes OUTDIR/demo.3ds and the texture files it names.
#include <cstdio>
#include <string>

#include "tools/lib/Demo.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makedemo OUTDIR\n");
        return 2;
    }
    std::string error;
    if (!tools::WriteDemo(argv[1], &error)) {
        std::fprintf(stderr, "makedemo: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
