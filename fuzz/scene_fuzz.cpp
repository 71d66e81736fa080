// The whole load on arbitrary bytes: Create on a small software device (with a few
// real textures beside the model), four animated frames, Release. Bad indices,
// non-finite and huge vertices and degenerate or enormous triangles reach batch
// building, the pose and the rasteriser; then the authored mode: its pose, fit,
// cameras and batches, four frames of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzEntries.h"

// One thread: each execution is small, and the machine is shared by the other targets.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SoftwareDeviceSetThreadCount(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string fault = fuzzentry::Scene(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "scene_fuzz: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
