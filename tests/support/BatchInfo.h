// A render object's batch headers as comparable values, for expectations on batch order.
#pragma once
#include <ostream>
#include <vector>

#include "scene/RenderObject.h"

// Two values are equal only when all three fields agree; the field order is also the order in
// which Batches fills them.
struct BatchInfo {
    int textured;
    int textureIndex;
    int vertexCount;
    bool operator==(const BatchInfo&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const BatchInfo& b)
{
    return out << "{" << b.textured << ", " << b.textureIndex << ", " << b.vertexCount << "}";
}

// Reads index i of all three arrays together, so numBatches must not exceed their length; zero
// batches give an empty vector.
inline std::vector<BatchInfo> Batches(const RenderObject& object)
{
    std::vector<BatchInfo> result;
    for (int i = 0; i < object.numBatches; ++i) {
        result.push_back({object.textured[i], object.textureIndex[i], object.vertexCount[i]});
    }
    return result;
}
