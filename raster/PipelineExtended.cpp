#include "raster/PipelineExtended.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/PipelineVertex.h"

namespace {

Vec3 Normalised(const Vec3& v)
{
    Vec3 out;
    NormalizeVec3(&out, &v);
    return out;
}

// The factor's weight of a channel, 0..255, for source alpha a.
uint32_t Weight(BlendFactor factor, uint32_t a)
{
    switch (factor) {
    case BlendFactor::Zero: return 0;
    case BlendFactor::SourceAlpha: return a;
    case BlendFactor::InverseSourceAlpha: return 255 - a;
    default: return 255;
    }
}

// round((source * sw + target * tw) / 255), clamped to 255.
uint32_t Blend(uint32_t source, uint32_t target, uint32_t sw, uint32_t tw)
{
    const uint32_t sum = (source * sw + target * tw + 127) / 255;
    return sum < 255 ? sum : 255;
}

// An R5G6B5 word as bytes: round(c * 255 / 31) and round(c * 255 / 63).
void Unpack565(uint16_t word, uint32_t* r, uint32_t* g, uint32_t* b)
{
    *r = ((word >> 11) * 255 + 15) / 31;
    *g = (((word >> 5) & 0x3F) * 255 + 31) / 63;
    *b = ((word & 0x1F) * 255 + 15) / 31;
}

}  // namespace

VertexExtras ShadeVertexExtras(const VertexStageState& state, const uint8_t* vertex)
{
    float position[3], normal[3];
    uint32_t diffuse;
    std::memcpy(position, vertex, sizeof position);
    std::memcpy(normal, vertex + 12, sizeof normal);
    std::memcpy(&diffuse, vertex + 24, sizeof diffuse);
    VertexExtras extras{0.0f, 0.0f, 0.0f, static_cast<float>(diffuse >> 24)};
    if (!state.lighting || !state.specular) return extras;

    // view-space position and normal, as the fast path forms them
    const Matrix4& wv = state.worldView;
    const Vec3 p{position[0] * wv.m[0][0] + position[1] * wv.m[1][0] + position[2] * wv.m[2][0] + wv.m[3][0],
                 position[0] * wv.m[0][1] + position[1] * wv.m[1][1] + position[2] * wv.m[2][1] + wv.m[3][1],
                 position[0] * wv.m[0][2] + position[1] * wv.m[1][2] + position[2] * wv.m[2][2] + wv.m[3][2]};
    const auto& nm = state.normalMatrix;
    Vec3 n{normal[0] * nm[0][0] + normal[1] * nm[1][0] + normal[2] * nm[2][0],
           normal[0] * nm[0][1] + normal[1] * nm[1][1] + normal[2] * nm[2][1],
           normal[0] * nm[0][2] + normal[1] * nm[1][2] + normal[2] * nm[2][2]};
    if (state.normalizeNormals) n = Normalised(n);
    const Vec3 toEye = Normalised(Vec3{-p.x, -p.y, -p.z});

    RgbColour sum{0.0f, 0.0f, 0.0f};
    for (int l = 0; l < state.numLights; ++l) {
        const ShadeLight& light = state.lights[l];
        Vec3 toLight = light.toLight;
        float attenuation = 1.0f;
        if (light.point) {
            const Vec3 offset{light.position.x - p.x, light.position.y - p.y, light.position.z - p.z};
            const float distance = std::sqrt(Dot(offset, offset));
            if (!(distance <= light.range)) continue;
            attenuation =
                1.0f / (light.attenuation0 + light.attenuation1 * distance + light.attenuation2 * distance * distance);
            toLight = distance > 0.0f ? Vec3{offset.x / distance, offset.y / distance, offset.z / distance}
                                      : Vec3{0.0f, 0.0f, 0.0f};
            if (light.spot) attenuation = attenuation * SpotFactor(light, toLight);
        }
        if (!(Dot(n, toLight) > 0.0f)) continue;  // the light is behind the surface
        const Vec3 halfway = Normalised(Vec3{toLight.x + toEye.x, toLight.y + toEye.y, toLight.z + toEye.z});
        const float nDotH = Dot(n, halfway);
        if (!(nDotH > 0.0f)) continue;
        const float factor = std::pow(nDotH, state.power) * attenuation;
        sum.r = sum.r + light.specular.r * factor;
        sum.g = sum.g + light.specular.g * factor;
        sum.b = sum.b + light.specular.b * factor;
    }
    extras.r = static_cast<float>(ColourChannelToByte(state.materialSpecular.r * sum.r));
    extras.g = static_cast<float>(ColourChannelToByte(state.materialSpecular.g * sum.g));
    extras.b = static_cast<float>(ColourChannelToByte(state.materialSpecular.b * sum.b));
    return extras;
}

ExtraPlanes SetupExtraPlanes(const SetupTriangle& t, const ScreenVertex v[3], const VertexExtras e[3])
{
    ExtraPlanes planes{};
    const float d1x = v[1].x - v[0].x, d1y = v[1].y - v[0].y;
    const float d2x = v[2].x - v[0].x, d2y = v[2].y - v[0].y;
    const float area = d1x * d2y - d2x * d1y;  // twice the signed area
    const bool usable = area != 0.0f && std::isfinite(area);
    for (int i = 0; i < 4; ++i) {
        const float a0 = (&e[0].r)[i] * v[0].q, a1 = (&e[1].r)[i] * v[1].q, a2 = (&e[2].r)[i] * v[2].q;
        const float da1 = a1 - a0, da2 = a2 - a0;
        planes.dx[i] = usable ? (da1 * d2y - da2 * d1y) / area : 0.0f;
        planes.dy[i] = usable ? (da2 * d1x - da1 * d2x) / area : 0.0f;
        // the planes are taken at the set-up triangle's reference point, not at v[0]
        planes.origin[i] = a0 + planes.dx[i] * (t.x0 - v[0].x) + planes.dy[i] * (t.y0 - v[0].y);
        if (!std::isfinite(planes.origin[i]) || !std::isfinite(planes.dx[i]) || !std::isfinite(planes.dy[i])) {
            planes.origin[i] = planes.dx[i] = planes.dy[i] = 0.0f;
        }
    }
    return planes;
}

void RasterTriangleExtended(const SetupTriangle& t, const ExtraPlanes& extras, const FragmentState& state,
                            const RasterTarget& target, int x0, int y0, int x1, int y1)
{
    const int minX = std::max<int>(t.minX, x0), maxX = std::min<int>(t.maxX, x1 - 1);
    const int minY = std::max<int>(t.minY, y0), maxY = std::min<int>(t.maxY, y1 - 1);
    const bool depthTest = state.depthTest && target.depth != nullptr;
    const EdgeFunctions edges = EdgesOf(t);
    for (int py = minY; py <= maxY; ++py) {
        const float fy = static_cast<float>(py) - t.y0;
        // each plane's value at the start of the row, then along it, in the fast path's order
        float row[NUM_PLANES], extraRow[4];
        for (int i = 0; i < NUM_PLANES; ++i) row[i] = t.origin[i] + t.dy[i] * fy;
        for (int i = 0; i < 4; ++i) extraRow[i] = extras.origin[i] + extras.dy[i] * fy;
        uint8_t* colourRow = target.colour + static_cast<size_t>(py) * target.pitch;
        uint16_t* depthRow = depthTest ? DepthRow(target, py) : nullptr;
        for (int px = minX; px <= maxX; ++px) {
            // inside when every edge function is >= 0 (fill rule folded into edgeC)
            bool inside = true;
            for (int e = 0; e < 3; ++e) inside = inside && edges.c[e] + edges.a[e] * px + edges.b[e] * py >= 0;
            if (!inside) continue;
            const float fx = static_cast<float>(px) - t.x0;
            auto plane = [&](int i) { return row[i] + t.dx[i] * fx; };
            auto extra = [&](int i) { return extraRow[i] + extras.dx[i] * fx; };
            const uint16_t depth = QuantiseDepth(plane(PLANE_Z));
            if (depthTest && !DepthPasses(state.depthFunc, depth, depthRow[px])) continue;
            // perspective-correct attributes: (a/w) / (1/w)
            const float w = 1.0f / plane(PLANE_Q);
            uint32_t r = ColourByte(plane(PLANE_R) * w), g = ColourByte(plane(PLANE_G) * w),
                     b = ColourByte(plane(PLANE_B) * w);
            uint32_t a = ColourByte(extra(3) * w);
            if (state.texels) {
                const uint32_t texel = SampleWrap(state, plane(PLANE_U) * w, plane(PLANE_V) * w);
                r = Modulate((texel >> 16) & 0xFF, r);
                g = Modulate((texel >> 8) & 0xFF, g);
                b = Modulate(texel & 0xFF, b);
                if (state.textureAlpha) a = Modulate(texel >> 24, a);
            }
            r = std::min<uint32_t>(255, r + ColourByte(extra(0) * w));
            g = std::min<uint32_t>(255, g + ColourByte(extra(1) * w));
            b = std::min<uint32_t>(255, b + ColourByte(extra(2) * w));
            if (state.blend) {
                uint32_t tr, tg, tb;
                if (target.bitsPerPixel == 16) {
                    Unpack565(reinterpret_cast<uint16_t*>(colourRow)[px], &tr, &tg, &tb);
                } else {
                    const uint32_t word = reinterpret_cast<uint32_t*>(colourRow)[px];
                    tr = (word >> 16) & 0xFF, tg = (word >> 8) & 0xFF, tb = word & 0xFF;
                }
                const uint32_t sw = Weight(state.sourceBlend, a), tw = Weight(state.destinationBlend, a);
                r = Blend(r, tr, sw, tw);
                g = Blend(g, tg, sw, tw);
                b = Blend(b, tb, sw, tw);
            }
            if (depthTest && state.depthWrite) depthRow[px] = depth;
            if (target.bitsPerPixel == 16)
                reinterpret_cast<uint16_t*>(colourRow)[px] = PackR5G6B5(r, g, b);
            else
                reinterpret_cast<uint32_t*>(colourRow)[px] = PackX8R8G8B8(r, g, b);
        }
    }
}
