// The batch body of the vertex stage, included once per lane width by
// PipelineVertex.cpp inside a namespace that provides V8 (eight float lanes),
// M8 (eight masks), Constants, Splat, Wide, Both, Join, Lo, Hi, First, AllSet,
// TrueMask, Select, Sqrt, ToFloat, ToByteLevel, SnapLanes, Lane and StoreEight.
// Deliberately without an include guard.

// Shades up to eight vertices; lanes past count repeat the last vertex.
__attribute__((always_inline)) inline void ShadeEight(const VertexStageState& state, const Constants& k,
                                                      const uint8_t* data, size_t stride, size_t count,
                                                      ShadedVertex* out, const ScreenSpace* screenSpace,
                                                      ScreenVertex* screen, uint8_t* codes, int32_t* fixed)
{
    // eight vertices as nine floats each; a short tail is padded with copies of its last vertex
    float block[8][9];
    for (int lane = 0; lane < 8; ++lane)
        std::memcpy(block[lane], data + std::min<size_t>(static_cast<size_t>(lane), count - 1) * stride, 36);
    F4 column[2][9];
    I4 colour[2];
    for (int half = 0; half < 2; ++half) {
        const float(*rows)[9] = block + half * 4;
        F4* c = column[half];
#if defined(__SSE2__)
        // rows of (x, y, z, nx) and (ny, nz, diffuse, u) turned into columns
        __m128 a0 = _mm_loadu_ps(rows[0]), a1 = _mm_loadu_ps(rows[1]), a2 = _mm_loadu_ps(rows[2]),
               a3 = _mm_loadu_ps(rows[3]);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        __m128 b0 = _mm_loadu_ps(rows[0] + 4), b1 = _mm_loadu_ps(rows[1] + 4), b2 = _mm_loadu_ps(rows[2] + 4),
               b3 = _mm_loadu_ps(rows[3] + 4);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        c[0] = reinterpret_cast<F4>(a0), c[1] = reinterpret_cast<F4>(a1);
        c[2] = reinterpret_cast<F4>(a2), c[3] = reinterpret_cast<F4>(a3);
        c[4] = reinterpret_cast<F4>(b0), c[5] = reinterpret_cast<F4>(b1);
        c[6] = reinterpret_cast<F4>(b2), c[7] = reinterpret_cast<F4>(b3);
        c[8] = F4{rows[0][8], rows[1][8], rows[2][8], rows[3][8]};
        colour[half] = reinterpret_cast<I4>(b2);
#else
        for (int lane = 0; lane < 4; ++lane) {
            for (int k = 0; k < 9; ++k) c[k][lane] = rows[lane][k];
            uint32_t bits;
            std::memcpy(&bits, &rows[lane][6], 4);
            colour[half][lane] = static_cast<int32_t>(bits);
        }
#endif
    }
    const V8 px = Join(column[0][0], column[1][0]), py = Join(column[0][1], column[1][1]),
             pz = Join(column[0][2], column[1][2]);
    const V8 nx = Join(column[0][3], column[1][3]), ny = Join(column[0][4], column[1][4]),
             nz = Join(column[0][5], column[1][5]);
    const V8 u = Join(column[0][7], column[1][7]), v = Join(column[0][8], column[1][8]);
    const M8 diffuse = Join(colour[0], colour[1]);
    const V8 red = ToFloat((diffuse >> 16) & 0xFF);
    const V8 green = ToFloat((diffuse >> 8) & 0xFF);
    const V8 blue = ToFloat(diffuse & 0xFF);
    const auto& wv = k.worldView;
    const auto& p = k.projection;
    // view-space position: (x, y, z, 1) * worldView
    const V8 vx = px * wv[0][0] + py * wv[1][0] + pz * wv[2][0] + wv[3][0];
    const V8 vy = px * wv[0][1] + py * wv[1][1] + pz * wv[2][1] + wv[3][1];
    const V8 vz = px * wv[0][2] + py * wv[1][2] + pz * wv[2][2] + wv[3][2];
    const V8 vw = px * wv[0][3] + py * wv[1][3] + pz * wv[2][3] + wv[3][3];
    // clip-space position: view * projection
    const V8 cx = vx * p[0][0] + vy * p[1][0] + vz * p[2][0] + vw * p[3][0];
    const V8 cy = vx * p[0][1] + vy * p[1][1] + vz * p[2][1] + vw * p[3][1];
    const V8 cz = vx * p[0][2] + vy * p[1][2] + vz * p[2][2] + vw * p[3][2];
    const V8 cw = vx * p[0][3] + vy * p[1][3] + vz * p[2][3] + vw * p[3][3];

    V8 r = red, g = green, b = blue;
    if (state.lighting) {
        const auto& nm = k.normal;
        // view-space normal: n * inverse transpose of worldView
        V8 tx = nx * nm[0][0] + ny * nm[1][0] + nz * nm[2][0];
        V8 ty = nx * nm[0][1] + ny * nm[1][1] + nz * nm[2][1];
        V8 tz = nx * nm[0][2] + ny * nm[1][2] + nz * nm[2][2];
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
        const I4 firstColour = I4{colour[0][0], colour[0][0], colour[0][0], colour[0][0]};
        if (AllSet(diffuse == Join(firstColour, firstColour))) {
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
                const V8 ox = light.position[0] - vx, oy = light.position[1] - vy, oz = light.position[2] - vz;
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
        r = ToByteLevel(sumR);
        g = ToByteLevel(sumG);
        b = ToByteLevel(sumB);
    }
    const size_t lanes = std::min<size_t>(count, 8);
    if (out) StoreEight(cx, cy, cz, cw, r, g, b, u, v, lanes, reinterpret_cast<float*>(out));
    if (!screenSpace) return;
    // clip codes as ClipCode gives them, plus CLIP_NOT_FINITE
    const auto zero = Splat(0.0f);
    const M8 notFinite = ((cx - cx) != zero) | ((cy - cy) != zero) | ((cz - cz) != zero) | ((cw - cw) != zero);
    const M8 code = (~(cw + cx >= zero) & 1) | (~(cw - cx >= zero) & 2) | (~(cw + cy >= zero) & 4) |
                    (~(cw - cy >= zero) & 8) | (~(cz >= zero) & 16) | (~(cw - cz >= zero) & 32) |
                    (notFinite & CLIP_NOT_FINITE);
    // perspective divide and viewport, as ToScreen does them
    const V8 q = Splat(1.0f) / cw;
    const V8 sx = (cx * q + Splat(1.0f)) * screenSpace->halfWidth;
    const V8 sy = (Splat(1.0f) - cy * q) * screenSpace->halfHeight;
    const V8 sz = cz * q;
    const V8 rq = r * q, gq = g * q, bq = b * q, uq = u * q, vq = v * q;
    // snapped to 1/256 pixel as the setup's Snap does it; unusable positions get CLIP_SCREEN_BAD
    const M8 usable = ((sx - sx) == zero) & ((sy - sy) == zero);
    const M8 fixedX = SnapLanes(sx, screenSpace->width), fixedY = SnapLanes(sy, screenSpace->height);
    const M8 allCodes = code | (~usable & CLIP_SCREEN_BAD);
#if defined(__SSE2__)
    if (lanes == 8) {
        // x, y pairs interleaved, and the codes narrowed to bytes (all below 256)
        const __m128i xLo = reinterpret_cast<__m128i>(Lo(fixedX)), xHi = reinterpret_cast<__m128i>(Hi(fixedX));
        const __m128i yLo = reinterpret_cast<__m128i>(Lo(fixedY)), yHi = reinterpret_cast<__m128i>(Hi(fixedY));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fixed), _mm_unpacklo_epi32(xLo, yLo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fixed + 4), _mm_unpackhi_epi32(xLo, yLo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fixed + 8), _mm_unpacklo_epi32(xHi, yHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fixed + 12), _mm_unpackhi_epi32(xHi, yHi));
        const __m128i words =
            _mm_packs_epi32(reinterpret_cast<__m128i>(Lo(allCodes)), reinterpret_cast<__m128i>(Hi(allCodes)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes), _mm_packus_epi16(words, words));
    } else
#endif
    {
        for (size_t lane = 0; lane < lanes; ++lane) {
            codes[lane] = static_cast<uint8_t>(Lane(allCodes, lane));
            fixed[lane * 2] = Lane(fixedX, lane);
            fixed[lane * 2 + 1] = Lane(fixedY, lane);
        }
    }
    StoreEight(sx, sy, sz, q, rq, gq, bq, uq, vq, lanes, reinterpret_cast<float*>(screen));
}
