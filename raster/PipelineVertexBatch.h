// The batch body of the vertex stage and of the front end, included once per lane
// width by PipelineVertex.cpp inside a namespace that provides V8 (eight float
// lanes), M8 (eight masks or 32-bit integers), Constants, Splat, Wide, Both, Join,
// Lo, Hi, First, AllSet, Bits, Ints, TrueMask, Select, Min, Max, Sqrt, ToFloat,
// ToByteLevel, SnapLanes, Lane, StoreLanes, StoreEight and TransposeEight, and with
// LANE_TARGET defined as the functions' instruction set (empty for the plain one).
// Deliberately without an include guard.
//
// Every lane does the single-precision operations of the one-vertex formulas in
// the same order, so which vertices share a batch never changes a result.

// The nine floats of eight vertices as columns; colour holds the diffuse words.
struct EightVertices {
    V8 px, py, pz, nx, ny, nz, u, v;
    M8 colour;
};

// Reads eight vertices of format 0x152 (any alignment) into columns.
__attribute__((always_inline)) LANE_TARGET inline void GatherEight(const uint8_t* const vertex[8], EightVertices* e)
{
    F4 column[2][9];
    I4 colour[2];
    for (int half = 0; half < 2; ++half) {
        const uint8_t* const* rows = vertex + half * 4;
        F4* c = column[half];
#if defined(__SSE2__)
        // rows of (x, y, z, nx) and (ny, nz, diffuse, u) turned into columns
        __m128 a0 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[0])),
               a1 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[1])),
               a2 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[2])),
               a3 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[3]));
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        __m128 b0 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[0] + 16)),
               b1 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[1] + 16)),
               b2 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[2] + 16)),
               b3 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[3] + 16));
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        c[0] = reinterpret_cast<F4>(a0), c[1] = reinterpret_cast<F4>(a1);
        c[2] = reinterpret_cast<F4>(a2), c[3] = reinterpret_cast<F4>(a3);
        c[4] = reinterpret_cast<F4>(b0), c[5] = reinterpret_cast<F4>(b1);
        c[6] = reinterpret_cast<F4>(b2), c[7] = reinterpret_cast<F4>(b3);
        // v: the last float of (nz, diffuse, u, v) at byte 20 of each
        const __m128 c01 = _mm_unpackhi_ps(_mm_loadu_ps(reinterpret_cast<const float*>(rows[0] + 20)),
                                           _mm_loadu_ps(reinterpret_cast<const float*>(rows[1] + 20)));
        const __m128 c23 = _mm_unpackhi_ps(_mm_loadu_ps(reinterpret_cast<const float*>(rows[2] + 20)),
                                           _mm_loadu_ps(reinterpret_cast<const float*>(rows[3] + 20)));
        c[8] = reinterpret_cast<F4>(_mm_movehl_ps(c23, c01));
        colour[half] = reinterpret_cast<I4>(b2);
#else
        for (int lane = 0; lane < 4; ++lane) {
            float row[9];
            std::memcpy(row, rows[lane], 36);
            for (int k = 0; k < 9; ++k) c[k][lane] = row[k];
            uint32_t bits;
            std::memcpy(&bits, rows[lane] + 24, 4);
            colour[half][lane] = static_cast<int32_t>(bits);
        }
#endif
    }
    e->px = Join(column[0][0], column[1][0]), e->py = Join(column[0][1], column[1][1]);
    e->pz = Join(column[0][2], column[1][2]);
    e->nx = Join(column[0][3], column[1][3]), e->ny = Join(column[0][4], column[1][4]);
    e->nz = Join(column[0][5], column[1][5]);
    e->u = Join(column[0][7], column[1][7]), e->v = Join(column[0][8], column[1][8]);
    e->colour = Join(colour[0], colour[1]);
}

// Reads the positions alone of eight vertices.
__attribute__((always_inline)) LANE_TARGET inline void GatherPositions(const uint8_t* const vertex[8], V8* px, V8* py,
                                                                       V8* pz)
{
    F4 column[2][3];
    for (int half = 0; half < 2; ++half) {
        const uint8_t* const* rows = vertex + half * 4;
#if defined(__SSE2__)
        // (x, y, z, nx) of each: the first 16 bytes of a 36-byte vertex
        __m128 a0 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[0])),
               a1 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[1])),
               a2 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[2])),
               a3 = _mm_loadu_ps(reinterpret_cast<const float*>(rows[3]));
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        column[half][0] = reinterpret_cast<F4>(a0);
        column[half][1] = reinterpret_cast<F4>(a1);
        column[half][2] = reinterpret_cast<F4>(a2);
        (void)a3;
#else
        for (int lane = 0; lane < 4; ++lane) {
            float position[3];
            std::memcpy(position, rows[lane], 12);
            for (int k = 0; k < 3; ++k) column[half][k][lane] = position[k];
        }
#endif
    }
    *px = Join(column[0][0], column[1][0]);
    *py = Join(column[0][1], column[1][1]);
    *pz = Join(column[0][2], column[1][2]);
}

// Positions in view and clip space.
struct ClipEight {
    V8 vx, vy, vz;
    V8 cx, cy, cz, cw;
};

__attribute__((always_inline)) LANE_TARGET inline ClipEight ToClip(const Constants& k, const V8& px, const V8& py,
                                                                   const V8& pz)
{
    const auto& wv = k.worldView;
    const auto& p = k.projection;
    ClipEight c;
    // view-space position: (x, y, z, 1) * worldView
    c.vx = px * wv[0][0] + py * wv[1][0] + pz * wv[2][0] + wv[3][0];
    c.vy = px * wv[0][1] + py * wv[1][1] + pz * wv[2][1] + wv[3][1];
    c.vz = px * wv[0][2] + py * wv[1][2] + pz * wv[2][2] + wv[3][2];
    const V8 vw = px * wv[0][3] + py * wv[1][3] + pz * wv[2][3] + wv[3][3];
    // clip-space position: view * projection
    c.cx = c.vx * p[0][0] + c.vy * p[1][0] + c.vz * p[2][0] + vw * p[3][0];
    c.cy = c.vx * p[0][1] + c.vy * p[1][1] + c.vz * p[2][1] + vw * p[3][1];
    c.cz = c.vx * p[0][2] + c.vy * p[1][2] + c.vz * p[2][2] + vw * p[3][2];
    c.cw = c.vx * p[0][3] + c.vy * p[1][3] + c.vz * p[2][3] + vw * p[3][3];
    return c;
}

// SpotFactor of eight vertices, given the unit vectors towards the light.
__attribute__((always_inline)) LANE_TARGET inline V8 SpotEight(const Constants::Light& light, const V8& lx,
                                                               const V8& ly, const V8& lz)
{
    const V8 rho =
        Wide(0.0f) - (light.spotDirection[0] * lx + light.spotDirection[1] * ly + light.spotDirection[2] * lz);
    const V8 between = (rho - light.cosHalfOuter) / Both(light.cosHalfInner - light.cosHalfOuter);
    return Select(rho > light.cosHalfInner, Wide(1.0f), Select(rho > light.cosHalfOuter, between, Wide(0.0f)));
}

// The lit colour of eight vertices as byte levels (the vertex colour when unlit).
__attribute__((always_inline)) LANE_TARGET inline void LightEight(const VertexStageState& state, const Constants& k,
                                                                  const EightVertices& e, const ClipEight& c, V8* r,
                                                                  V8* g, V8* b)
{
    const V8 red = ToFloat((e.colour >> 16) & 0xFF);
    const V8 green = ToFloat((e.colour >> 8) & 0xFF);
    const V8 blue = ToFloat(e.colour & 0xFF);
    if (!state.lighting) {
        *r = red, *g = green, *b = blue;
        return;
    }
    const auto& nm = k.normal;
    // view-space normal: n * inverse transpose of worldView
    V8 tx = e.nx * nm[0][0] + e.ny * nm[1][0] + e.nz * nm[2][0];
    V8 ty = e.nx * nm[0][1] + e.ny * nm[1][1] + e.nz * nm[2][1];
    V8 tz = e.nx * nm[0][2] + e.ny * nm[1][2] + e.nz * nm[2][2];
    if (state.normalizeNormals) {
        // as NormalizeVec3: zero when the squared length is at most 2^-126
        const V8 lengthSquared = tx * tx + ty * ty + tz * tz;
        const M8 usable = lengthSquared > Splat(0x1p-126f);
        const V8 length = Sqrt(Select(usable, lengthSquared, Splat(1.0f)));
        tx = Select(usable, tx / length, Splat(0.0f));
        ty = Select(usable, ty / length, Splat(0.0f));
        tz = Select(usable, tz / length, Splat(0.0f));
    }
    // the vertex colour as the diffuse material: byte / 255
    V8 diffuseR, diffuseG, diffuseB;
    if (AllSet(e.colour == Ints(Lane(e.colour, 0)))) {
        // one colour on every lane (the usual case): its three quotients once
        const F4 one = F4{First(red), First(green), First(blue), 0.0f} / F4{255.0f, 255.0f, 255.0f, 255.0f};
        diffuseR = Wide(one[0]);
        diffuseG = Wide(one[1]);
        diffuseB = Wide(one[2]);
    } else {
        diffuseR = red / Splat(255.0f);
        diffuseG = green / Splat(255.0f);
        diffuseB = blue / Splat(255.0f);
    }
    V8 sumR = Both(k.base[0]), sumG = Both(k.base[1]), sumB = Both(k.base[2]);
    for (int l = 0; l < state.numLights; ++l) {
        const Constants::Light& light = k.lights[l];
        V8 lx = Both(light.toLight[0]), ly = Both(light.toLight[1]), lz = Both(light.toLight[2]);
        V8 attenuation = Wide(1.0f);
        M8 reached = TrueMask();
        if (state.lights[l].point) {
            const V8 ox = light.position[0] - c.vx, oy = light.position[1] - c.vy, oz = light.position[2] - c.vz;
            const V8 distanceSquared = ox * ox + oy * oy + oz * oz;
            const V8 distance = Sqrt(distanceSquared);
            reached = distance <= light.range;  // beyond the range (or NaN): no light at all
            // 1 / (a0 + a1 d + a2 d^2); with a1 = a2 = 0 both terms are 0 wherever the light reaches
            attenuation = light.constantAttenuation
                              ? Both(light.inverseAttenuation0)
                              : Splat(1.0f) / (light.attenuation0 + light.attenuation1 * distance +
                                               light.attenuation2 * distanceSquared);
            const M8 apart = distance > Splat(0.0f);
            const V8 safe = Select(apart, distance, Splat(1.0f));
            lx = Select(apart, ox / safe, Splat(0.0f));
            ly = Select(apart, oy / safe, Splat(0.0f));
            lz = Select(apart, oz / safe, Splat(0.0f));
            if (state.lights[l].spot) attenuation = attenuation * SpotEight(light, lx, ly, lz);
        }
        // N . L, clamped at 0; the normal is not renormalised unless asked
        const V8 nDotL = tx * lx + ty * ly + tz * lz;
        const V8 lambert = Select(nDotL > Splat(0.0f), nDotL, Splat(0.0f));
        V8 litR = sumR + light.ambient[0];
        V8 litG = sumG + light.ambient[1];
        V8 litB = sumB + light.ambient[2];
        litR = litR + diffuseR * light.diffuse[0] * lambert * attenuation;
        litG = litG + diffuseG * light.diffuse[1] * lambert * attenuation;
        litB = litB + diffuseB * light.diffuse[2] * lambert * attenuation;
        sumR = Select(reached, litR, sumR);
        sumG = Select(reached, litG, sumG);
        sumB = Select(reached, litB, sumB);
    }
    *r = ToByteLevel(sumR);
    *g = ToByteLevel(sumG);
    *b = ToByteLevel(sumB);
}

// Clip codes, perspective divide and viewport of eight vertices, as ClipCode,
// ToScreen and the setup's snapping give them.
struct ScreenEight {
    M8 codes;           // ClipCode | CLIP_NOT_FINITE | CLIP_SCREEN_BAD
    M8 fixedX, fixedY;  // snapped to 1/256 pixel
    V8 sx, sy, sz, q;
};

__attribute__((always_inline)) LANE_TARGET inline ScreenEight Project(const ClipEight& c, const ScreenSpace& space)
{
    ScreenEight s;
    const auto zero = Splat(0.0f);
    const M8 notFinite =
        ((c.cx - c.cx) != zero) | ((c.cy - c.cy) != zero) | ((c.cz - c.cz) != zero) | ((c.cw - c.cw) != zero);
    const M8 code = (~(c.cw + c.cx >= zero) & 1) | (~(c.cw - c.cx >= zero) & 2) | (~(c.cw + c.cy >= zero) & 4) |
                    (~(c.cw - c.cy >= zero) & 8) | (~(c.cz >= zero) & 16) | (~(c.cw - c.cz >= zero) & 32) |
                    (notFinite & CLIP_NOT_FINITE);
    s.q = Splat(1.0f) / c.cw;
    s.sx = (c.cx * s.q + Splat(1.0f)) * space.halfWidth;
    s.sy = (Splat(1.0f) - c.cy * s.q) * space.halfHeight;
    s.sz = c.cz * s.q;
    // unusable screen positions get CLIP_SCREEN_BAD
    const M8 usable = ((s.sx - s.sx) == zero) & ((s.sy - s.sy) == zero);
    s.fixedX = SnapLanes(s.sx, space.width);
    s.fixedY = SnapLanes(s.sy, space.height);
    s.codes = code | (~usable & CLIP_SCREEN_BAD);
    return s;
}

// Shades up to eight vertices, stride bytes apart, into out; lanes past count
// repeat the last vertex.
__attribute__((always_inline)) LANE_TARGET inline void ShadeEight(const VertexStageState& state, const Constants& k,
                                                                  const uint8_t* data, size_t stride, size_t count,
                                                                  ShadedVertex* out)
{
    const uint8_t* vertex[8];
    for (size_t lane = 0; lane < 8; ++lane) vertex[lane] = data + std::min(lane, count - 1) * stride;
    EightVertices e;
    GatherEight(vertex, &e);
    const ClipEight c = ToClip(k, e.px, e.py, e.pz);
    V8 r, g, b;
    LightEight(state, k, e, c, &r, &g, &b);
    StoreEight(c.cx, c.cy, c.cz, c.cw, r, g, b, e.u, e.v, std::min<size_t>(count, 8), reinterpret_cast<float*>(out));
}

// Asks for the memory of triangle index's three vertices (at most 3 cache lines at
// the stride of the format), for it to be there when it is read a little later.
__attribute__((always_inline)) inline void PrefetchTriangle(const uint8_t* vertices, size_t stride, uint32_t index)
{
    const uint8_t* first = vertices + static_cast<size_t>(index) * 3 * stride;
    __builtin_prefetch(first);
    __builtin_prefetch(first + 64);
    __builtin_prefetch(first + 3 * stride - 1);
}

// Shades the corners of the survivors' triangles (CullTriangles' list, kept long)
// of the triangle list at vertices into out, three a triangle, eight at a time.
LANE_TARGET inline void ShadeKeptCorners(const VertexStageState& state, const uint8_t* vertices, size_t stride,
                                         const uint32_t* survivors, size_t kept, bool withTexture, ShadedVertex* out)
{
    Constants k;
    BuildConstants(state, &k);
    const bool positionsOnly = state.lighting && state.numLights == 0 && !withTexture;
    const V8 baseR = ToByteLevel(Both(k.base[0])), baseG = ToByteLevel(Both(k.base[1])),
             baseB = ToByteLevel(Both(k.base[2]));
    const size_t corners = kept * 3;
    // the triangles a few batches on are fetched meanwhile: kept ones lie apart in memory
    constexpr size_t AHEAD = 8;
    for (size_t first = 0; first < corners; first += 8) {
        const size_t count = std::min<size_t>(8, corners - first);
        for (size_t t = first / 3 + AHEAD; t < std::min(kept, (first + 8) / 3 + AHEAD); ++t)
            PrefetchTriangle(vertices, stride, survivors[t] >> 1);
        const uint8_t* vertex[8];
        for (size_t lane = 0; lane < 8; ++lane) {
            const size_t corner = first + std::min(lane, count - 1);
            vertex[lane] = vertices + (static_cast<size_t>(survivors[corner / 3] >> 1) * 3 + corner % 3) * stride;
        }
        if (positionsOnly) {
            // lit by no light: every vertex has the base colour, whatever its normal and colour
            V8 px, py, pz;
            GatherPositions(vertex, &px, &py, &pz);
            const ClipEight c = ToClip(k, px, py, pz);
            const V8 none = Wide(0.0f);
            StoreEight(c.cx, c.cy, c.cz, c.cw, baseR, baseG, baseB, none, none, count,
                       reinterpret_cast<float*>(out + first));
            continue;
        }
        EightVertices e;
        GatherEight(vertex, &e);
        const ClipEight c = ToClip(k, e.px, e.py, e.pz);
        V8 r, g, b;
        LightEight(state, k, e, c, &r, &g, &b);
        StoreEight(c.cx, c.cy, c.cz, c.cw, r, g, b, e.u, e.v, count, reinterpret_cast<float*>(out + first));
    }
}

// ---- the front end: cull on positions, then shade and set up what is kept ----

// Masks of the lanes whose snapped area is negative and whose area is zero, and
// (size not null) |area| as a float, rounded once as the integer's conversion
// rounds. Twice the signed area is exact in doubles: the coordinates lie within
// +-2^22, so the products stay below 2^45.
__attribute__((always_inline)) LANE_TARGET inline void AreaSigns(const M8 x[3], const M8 y[3], M8* negative, M8* zero,
                                                                 V8* size)
{
    D4 area[2];
    for (int half = 0; half < 2; ++half) {
        const I4 x0 = half ? Hi(x[0]) : Lo(x[0]), x1 = half ? Hi(x[1]) : Lo(x[1]), x2 = half ? Hi(x[2]) : Lo(x[2]);
        const I4 y0 = half ? Hi(y[0]) : Lo(y[0]), y1 = half ? Hi(y[1]) : Lo(y[1]), y2 = half ? Hi(y[2]) : Lo(y[2]);
        const D4 e1x = __builtin_convertvector(x1 - x0, D4), e1y = __builtin_convertvector(y1 - y0, D4);
        const D4 e2x = __builtin_convertvector(x2 - x0, D4), e2y = __builtin_convertvector(y2 - y0, D4);
        area[half] = e1x * e2y - e2x * e1y;
    }
    const D4 none = D4{0.0, 0.0, 0.0, 0.0};
    *negative = Join(__builtin_convertvector(area[0] < none, I4), __builtin_convertvector(area[1] < none, I4));
    *zero = Join(__builtin_convertvector(area[0] == none, I4), __builtin_convertvector(area[1] == none, I4));
    if (size) {
        *size = Join(__builtin_convertvector(area[0] < none ? -area[0] : area[0], F4),
                     __builtin_convertvector(area[1] < none ? -area[1] : area[1], F4));
    }
}

// Stage one over triangles [first, first + 8) (lanes past count unused): positions
// only, then the tests that drop a triangle before anything else is computed.
// Appends the kept ones to survivors as (index << 1) | 1 for those that need
// clipping, index << 1 for those that go straight to setup.
__attribute__((always_inline)) LANE_TARGET inline void CullEight(const Constants& k, const ScreenSpace& space,
                                                                 const FrontEndInput& in, uint32_t first,
                                                                 uint32_t count, uint32_t* survivors,
                                                                 size_t* numSurvivors)
{
    M8 codes[3], x[3], y[3];
    for (int corner = 0; corner < 3; ++corner) {
        const uint8_t* vertex[8];
        for (uint32_t lane = 0; lane < 8; ++lane)
            vertex[lane] =
                in.vertices +
                (static_cast<size_t>(first + std::min(lane, count - 1)) * 3 + static_cast<size_t>(corner)) * in.stride;
        V8 px, py, pz;
        GatherPositions(vertex, &px, &py, &pz);
        const ScreenEight s = Project(ToClip(k, px, py, pz), space);
        codes[corner] = s.codes;
        x[corner] = s.fixedX;
        y[corner] = s.fixedY;
    }
    const M8 any = codes[0] | codes[1] | codes[2];
    const M8 every = codes[0] & codes[1] & codes[2];
    const M8 none = Ints(0);
    // NaN or infinite positions, or wholly outside one plane: dropped
    const M8 kept = ((any & CLIP_NOT_FINITE) == none) & (every == none);
    const M8 inside = (any & ~static_cast<int32_t>(CLIP_SCREEN_BAD)) == none;
    const M8 clip = kept & ~inside;
    // inside the view volume: pixel centres in the snapped box, clamped to the target
    const M8 lowX = Max((Min(Min(x[0], x[1]), x[2]) + (RASTER_SUBPIXEL_ONE - 1)) >> RASTER_SUBPIXEL_BITS, none);
    const M8 highX = Min(Max(Max(x[0], x[1]), x[2]) >> RASTER_SUBPIXEL_BITS, Ints(space.lastX));
    const M8 lowY = Max((Min(Min(y[0], y[1]), y[2]) + (RASTER_SUBPIXEL_ONE - 1)) >> RASTER_SUBPIXEL_BITS, none);
    const M8 highY = Min(Max(Max(y[0], y[1]), y[2]) >> RASTER_SUBPIXEL_BITS, Ints(space.lastY));
    const M8 covers = ~(lowX > highX) & ~(lowY > highY);
    // the winding: zero area is dropped, and the culled winding
    M8 negative, zero;
    AreaSigns(x, y, &negative, &zero, nullptr);
    M8 wound = ~zero;
    if (in.filter == WindingFilter::ClockwiseOnly) wound = wound & ~negative;
    if (in.filter == WindingFilter::CounterClockwiseOnly) wound = wound & negative;
    const M8 direct = kept & inside & ((any & CLIP_SCREEN_BAD) == none) & covers & wound;
    unsigned live = (1u << count) - 1;
    unsigned bits = (Bits(direct) | Bits(clip)) & live;
    const unsigned clipBits = Bits(clip);
    size_t n = *numSurvivors;
    while (bits != 0) {
        const unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
        bits &= bits - 1;
        survivors[n++] = ((first + lane) << 1) | ((clipBits >> lane) & 1);
    }
    *numSurvivors = n;
}

// Stage two for up to eight triangles that need no clipping: the whole vertex
// stage for their corners, then setup eight at a time, as SetupSnappedTriangle
// does it for each. Appends the set-up triangles (and their extras) to out.
__attribute__((always_inline)) LANE_TARGET inline void SetUpEight(const Constants& k, const ScreenSpace& space,
                                                                  const FrontEndInput& in, const uint32_t* triangles,
                                                                  uint32_t count, SetupList* out)
{
    const VertexStageState& state = *in.state;
    M8 x[3], y[3];
    V8 attribute[3][7];  // z, q, r, g, b, u, v times q of each corner
    V8 screenX[3], screenY[3];
    const uint8_t* vertex[3][8];
    for (uint32_t lane = 0; lane < 8; ++lane) {
        vertex[0][lane] = in.vertices + static_cast<size_t>(triangles[std::min(lane, count - 1)]) * 3 * in.stride;
        vertex[1][lane] = vertex[0][lane] + in.stride;
        vertex[2][lane] = vertex[1][lane] + in.stride;
    }
    for (int corner = 0; corner < 3; ++corner) {
        EightVertices e;
        GatherEight(vertex[corner], &e);
        const ClipEight c = ToClip(k, e.px, e.py, e.pz);
        V8 r, g, b;
        LightEight(state, k, e, c, &r, &g, &b);
        const ScreenEight s = Project(c, space);
        x[corner] = s.fixedX;
        y[corner] = s.fixedY;
        screenX[corner] = s.sx;
        screenY[corner] = s.sy;
        V8* a = attribute[corner];
        a[0] = s.sz, a[1] = s.q, a[2] = r * s.q, a[3] = g * s.q, a[4] = b * s.q, a[5] = e.u * s.q, a[6] = e.v * s.q;
    }
    M8 negative, zero;
    V8 area;
    AreaSigns(x, y, &negative, &zero, &area);
    // clockwise on screen, so that inside means E >= 0: corners 1 and 2 exchanged where the area is negative
    const M8 cx[3] = {x[0], Select(negative, x[2], x[1]), Select(negative, x[1], x[2])};
    const M8 cy[3] = {y[0], Select(negative, y[2], y[1]), Select(negative, y[1], y[2])};
    const M8 none = Ints(0);
    const M8 minX = Max((Min(Min(cx[0], cx[1]), cx[2]) + (RASTER_SUBPIXEL_ONE - 1)) >> RASTER_SUBPIXEL_BITS, none);
    const M8 maxX = Min(Max(Max(cx[0], cx[1]), cx[2]) >> RASTER_SUBPIXEL_BITS, Ints(space.lastX));
    const M8 minY = Max((Min(Min(cy[0], cy[1]), cy[2]) + (RASTER_SUBPIXEL_ONE - 1)) >> RASTER_SUBPIXEL_BITS, none);
    const M8 maxY = Min(Max(Max(cy[0], cy[1]), cy[2]) >> RASTER_SUBPIXEL_BITS, Ints(space.lastY));
    // attribute planes over the snapped positions, in pixels
    const float scale = 1.0f / static_cast<float>(RASTER_SUBPIXEL_ONE);
    const V8 px0 = ToFloat(cx[0]) * scale, py0 = ToFloat(cy[0]) * scale;
    const V8 d1x = ToFloat(cx[1] - cx[0]) * scale, d1y = ToFloat(cy[1] - cy[0]) * scale;
    const V8 d2x = ToFloat(cx[2] - cx[0]) * scale, d2y = ToFloat(cy[2] - cy[0]) * scale;
    const V8 areaPixels = Splat(1.0f) / (area * (scale * scale));  // 1 / twice the area
    const V8 zeroes = Wide(0.0f);
    V8 origin[8], dx[8], dy[8];
    M8 finite = TrueMask();
    for (int i = 0; i < 7; ++i) {
        const V8 a0 = attribute[0][i];
        const V8 a1 = Select(negative, attribute[2][i], attribute[1][i]);
        const V8 a2 = Select(negative, attribute[1][i], attribute[2][i]);
        const V8 da1 = a1 - a0, da2 = a2 - a0;
        origin[i] = a0;
        dx[i] = (da1 * d2y - da2 * d1y) * areaPixels;
        dy[i] = (da2 * d1x - da1 * d2x) * areaPixels;
        finite = finite & ((a0 - a0) == zeroes) & ((dx[i] - dx[i]) == zeroes) & ((dy[i] - dy[i]) == zeroes);
    }
    origin[7] = dx[7] = dy[7] = zeroes;  // the transposes' eighth lane
    // edge e runs from corner e to corner e + 1; a top edge (horizontal, inside below) or a
    // left edge (going up) keeps E = 0 inside, the others are marked in outerEdges
    M8 outer = none;
    for (int e = 0; e < 3; ++e) {
        const int b = e == 2 ? 0 : e + 1;
        const M8 edgeX = cx[b] - cx[e], edgeY = cy[b] - cy[e];
        const M8 topLeft = (none > edgeY) | ((edgeY == none) & (edgeX > none));
        outer = outer | (~topLeft & (1 << e));
    }
    alignas(32) int32_t corners[6][8], box[4][8], outerEdges[8];
    for (int i = 0; i < 3; ++i) StoreLanes(cx[i], corners[i]), StoreLanes(cy[i], corners[3 + i]);
    StoreLanes(minX, box[0]), StoreLanes(minY, box[1]), StoreLanes(maxX, box[2]), StoreLanes(maxY, box[3]);
    StoreLanes(outer, outerEdges);
    alignas(32) float referenceX[8], referenceY[8];
    StoreLanes(px0, referenceX), StoreLanes(py0, referenceY);
    // the kept lanes go to consecutive records, the others to a record that is dropped
    const unsigned kept = Bits(finite) & ((1u << count) - 1);
    SetupTriangle dropped;
    SetupTriangle* record[8];
    size_t next = out->count;
    for (uint32_t lane = 0; lane < 8; ++lane) record[lane] = (kept >> lane) & 1 ? &out->triangles[next++] : &dropped;
    // the planes eight floats a record at a time: each spills one float into the field
    // after it, which is written next (dy's spill lands on x0)
    float* rows[8];
    for (const size_t field :
         {offsetof(SetupTriangle, origin), offsetof(SetupTriangle, dx), offsetof(SetupTriangle, dy)}) {
        for (int lane = 0; lane < 8; ++lane)
            rows[lane] = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(record[lane]) + field);
        TransposeEight(field == offsetof(SetupTriangle, origin) ? origin
                       : field == offsetof(SetupTriangle, dx)   ? dx
                                                                : dy,
                       rows);
    }
    for (uint32_t lane = 0; lane < count; ++lane) {
        if (!((kept >> lane) & 1)) continue;
        SetupTriangle* t = record[lane];
        t->x0 = referenceX[lane];
        t->y0 = referenceY[lane];
        for (int i = 0; i < 3; ++i) {
            t->x[i] = corners[i][lane];
            t->y[i] = corners[3 + i][lane];
        }
        t->minX = static_cast<int16_t>(box[0][lane]);
        t->minY = static_cast<int16_t>(box[1][lane]);
        t->maxX = static_cast<int16_t>(box[2][lane]);
        t->maxY = static_cast<int16_t>(box[3][lane]);
        t->outerEdges = static_cast<uint8_t>(outerEdges[lane]);
        if (in.extras) {
            // the extended path's planes, over the corners in their own order
            ScreenVertex corners[3];
            VertexExtras values[3];
            for (int corner = 0; corner < 3; ++corner) {
                const V8* a = attribute[corner];
                corners[corner] = ScreenVertex{Lane(screenX[corner], lane),
                                               Lane(screenY[corner], lane),
                                               Lane(a[0], lane),
                                               Lane(a[1], lane),
                                               Lane(a[2], lane),
                                               Lane(a[3], lane),
                                               Lane(a[4], lane),
                                               Lane(a[5], lane),
                                               Lane(a[6], lane)};
                values[corner] = ShadeVertexExtras(state, vertex[corner][lane]);
            }
            out->extras[static_cast<size_t>(t - out->triangles.data())] = SetupExtraPlanes(*t, corners, values);
        }
    }
    out->count = next;
}

// The front end over a whole draw range: stage one on every triangle, then stage
// two on the survivors in order, the ones that need clipping one by one.
// Stage one alone over a whole draw range: the survivors, in order, in scratch.
LANE_TARGET inline size_t RunCullBatches(const Constants& k, const FrontEndInput& in, FrontEndScratch* scratch)
{
    const ScreenSpace space = ScreenSpaceOf(in.width, in.height);
    std::vector<uint32_t>& survivors = scratch->survivors;
    if (survivors.size() < in.numTriangles) GrowScratch(&survivors, in.numTriangles);
    size_t numSurvivors = 0;
    for (uint32_t first = 0; first < in.numTriangles; first += 8)
        CullEight(k, space, in, first, std::min<uint32_t>(8, in.numTriangles - first), survivors.data(), &numSurvivors);
    return numSurvivors;
}

LANE_TARGET inline size_t RunCullBatches(const FrontEndInput& in, FrontEndScratch* scratch)
{
    Constants k;
    BuildConstants(*in.state, &k);
    return RunCullBatches(k, in, scratch);
}

LANE_TARGET inline size_t RunFrontEndBatches(const FrontEndInput& in, FrontEndScratch* scratch, SetupList* out)
{
    Constants k;
    BuildConstants(*in.state, &k);
    const ScreenSpace space = ScreenSpaceOf(in.width, in.height);
    const uint64_t start = in.counters ? Nanoseconds() : 0;
    const size_t numSurvivors = RunCullBatches(k, in, scratch);
    const std::vector<uint32_t>& survivors = scratch->survivors;
    const uint64_t culled = in.counters ? Nanoseconds() : 0;
    uint32_t group[8];
    size_t i = 0;
    while (i < numSurvivors) {
        out->Reserve(8, in.extras);
        if (survivors[i] & 1) {
            ClipAndSetUp(in, survivors[i] >> 1, out);
            ++i;
            continue;
        }
        uint32_t count = 0;
        while (i < numSurvivors && count < 8 && !(survivors[i] & 1)) group[count++] = survivors[i++] >> 1;
        SetUpEight(k, space, in, group, count, out);
    }
    if (in.counters) {
        in.counters->cullNanoseconds += culled - start;
        in.counters->setupNanoseconds += Nanoseconds() - culled;
        in.counters->triangles += in.numTriangles;
        in.counters->kept += numSurvivors;
    }
    return numSurvivors;
}
