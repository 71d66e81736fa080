// Large deterministic models for the benchmarks: many wavy sheets over many
// objects and materials, some textured, every object animated.
#pragma once
#include <cstdint>
#include <string>

#include "tools/lib/Writer3ds.h"

namespace tools {

struct BenchmarkModelOptions {
    uint32_t faces = 1000;
    uint32_t objects = 0;    // 0: chosen from the face count
    uint32_t materials = 8;  // at least 1
    uint32_t textured = 2;   // how many of the materials carry a texture (at most materials, at most 100)
    uint32_t seed = 1;
    int32_t keys = 24;  // end of the frame range; rotation tracks hold keys + 2 keys
};

// The objects the options lead to: at least enough to keep each below the
// format's 65535 faces.
uint32_t BenchmarkObjectCount(const BenchmarkModelOptions& options);

// Empty string when the options can be built, else why not.
std::string CheckBenchmarkOptions(const BenchmarkModelOptions& options);

// The scene: exactly options.faces faces. Textured materials name "bench<i>.png".
SceneDesc BuildBenchmarkScene(const BenchmarkModelOptions& options);

// Writes the model to path and, when writeTextures is set, the pictures its
// textured materials name into the model's folder.
bool WriteBenchmarkModel(const std::string& path, const BenchmarkModelOptions& options, std::string* error,
                         bool writeTextures = true);
// The overdraw model: objects of 65535 faces each, every face one triangle that
// covers the whole view of the fixed camera, in layers of depth (1024 per object, each
// drawn 64 times in a row, the last 63 times), drawn in the given order of depth.
enum class OverdrawOrder {
    OneDepth,     // every layer at the same depth
    BackToFront,  // each layer nearer than the one before
    FrontToBack,  // each layer farther than the one before
    Shuffled,     // the layers' depths in a fixed random order
};
constexpr uint32_t OVERDRAW_OBJECT_FACES = 65535;
SceneDesc BuildOverdrawScene(OverdrawOrder order, uint32_t objects = 16);
// Parses "one-depth", "back-to-front", "front-to-back" or "shuffled".
bool ParseOverdrawOrder(const std::string& text, OverdrawOrder* order);

bool WriteBenchmarkModel(const std::string& path, uint32_t faces, uint32_t objects = 0, uint32_t materials = 8,
                         uint32_t textured = 2, uint32_t seed = 1, std::string* error = nullptr);

}  // namespace tools
