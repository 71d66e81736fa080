// A deterministic stream of numbers in [0, 1), the same on every machine.
#pragma once
#include <cstdint>

struct Random {
    uint32_t state;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
    float Range(float low, float high) { return low + (high - low) * Next(); }
};
