// The 3DS reader on arbitrary bytes, read from memory through the stream code:
// never a crash, a hang, a leak, an allocation the input cannot justify or a
// flood of diagnostics, and what it returns is always consistent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string fault = fuzzentry::Reader(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "reader_fuzz: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
