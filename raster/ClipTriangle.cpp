#include "raster/ClipTriangle.h"

#include <cmath>

namespace {

constexpr int NUM_PLANES = 6;

// Signed distance of v to plane index (>= 0 inside).
float PlaneDistance(const ShadedVertex& v, int plane)
{
    switch (plane) {
    case 0: return v.w + v.x;   // x >= -w
    case 1: return v.w - v.x;   // x <= w
    case 2: return v.w + v.y;   // y >= -w
    case 3: return v.w - v.y;   // y <= w
    case 4: return v.z;         // z >= 0
    default: return v.w - v.z;  // z <= w
    }
}

// a + t (b - a) for every attribute.
ShadedVertex Lerp(const ShadedVertex& a, const ShadedVertex& b, float t)
{
    return ShadedVertex{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z),
                        a.w + t * (b.w - a.w), a.r + t * (b.r - a.r), a.g + t * (b.g - a.g),
                        a.b + t * (b.b - a.b), a.u + t * (b.u - a.u), a.v + t * (b.v - a.v)};
}

// Puts a new vertex exactly on the plane it was cut at, so that far-away ends
// cannot move it off the plane through rounding.
void PlaceOnPlane(ShadedVertex& v, int plane)
{
    switch (plane) {
    case 0: v.x = -v.w; break;
    case 1: v.x = v.w; break;
    case 2: v.y = -v.w; break;
    case 3: v.y = v.w; break;
    case 4: v.z = 0.0f; break;
    default: v.z = v.w; break;
    }
}

}  // namespace

uint32_t ClipCode(const ShadedVertex& v)
{
    // a bit for each plane whose distance is not >= 0 (NaN included)
    return static_cast<uint32_t>(!(v.w + v.x >= 0.0f)) | static_cast<uint32_t>(!(v.w - v.x >= 0.0f)) << 1 |
           static_cast<uint32_t>(!(v.w + v.y >= 0.0f)) << 2 | static_cast<uint32_t>(!(v.w - v.y >= 0.0f)) << 3 |
           static_cast<uint32_t>(!(v.z >= 0.0f)) << 4 | static_cast<uint32_t>(!(v.w - v.z >= 0.0f)) << 5;
}

bool VertexFinite(const ShadedVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

int ClipTriangle(const ShadedVertex in[3], ShadedVertex out[CLIP_MAX_VERTICES])
{
    if (!VertexFinite(in[0]) || !VertexFinite(in[1]) || !VertexFinite(in[2])) return 0;
    const uint32_t c0 = ClipCode(in[0]), c1 = ClipCode(in[1]), c2 = ClipCode(in[2]);
    if (c0 & c1 & c2) return 0;  // all outside one plane
    ShadedVertex bufferA[CLIP_MAX_VERTICES], bufferB[CLIP_MAX_VERTICES];
    ShadedVertex* source = bufferA;
    ShadedVertex* target = bufferB;
    int count = 3;
    source[0] = in[0];
    source[1] = in[1];
    source[2] = in[2];
    const uint32_t crossed = c0 | c1 | c2;
    for (int plane = 0; plane < NUM_PLANES && count > 0; ++plane) {
        if (!(crossed & (1u << plane))) continue;
        int written = 0;
        for (int i = 0; i < count; ++i) {
            const ShadedVertex& a = source[i];
            const ShadedVertex& b = source[(i + 1) % count];
            const float da = PlaneDistance(a, plane);
            const float db = PlaneDistance(b, plane);
            const bool aInside = da >= 0.0f;
            const bool bInside = db >= 0.0f;
            // float rounding could make a polygon cross a plane more than twice: drop it
            if (written + (aInside ? 1 : 0) + (aInside != bInside ? 1 : 0) > CLIP_MAX_VERTICES) return 0;
            if (aInside) target[written++] = a;
            if (aInside != bInside) {
                // the crossing point, interpolated from the inside end
                ShadedVertex& cut = target[written++];
                cut = aInside ? Lerp(a, b, da / (da - db)) : Lerp(b, a, db / (db - da));
                PlaceOnPlane(cut, plane);
            }
        }
        count = written;
        ShadedVertex* swap = source;
        source = target;
        target = swap;
    }
    if (count < 3) return 0;
    for (int i = 0; i < count; ++i) {
        if (!VertexFinite(source[i]) || !(source[i].w > 0.0f)) return 0;
        out[i] = source[i];
    }
    return count;
}
