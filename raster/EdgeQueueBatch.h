// The lane body of the wireframe's edge queue, included by RasterLine.cpp once per
// lane width inside a namespace that provides V (LANES float lanes), M (as many
// 32-bit integers), LANES, and LANE_TARGET as the functions' instruction set.
// Deliberately without an include guard.
//
// Each lane does the single-precision operations of ToScreen, TriangleDepthPlane,
// SetupScreenLine and WriteFragments' first two pixels in their order, so which
// triangles share a batch never changes a result.

LANE_TARGET inline V Splat(float v)
{
    V out;
    for (int i = 0; i < LANES; ++i) out[i] = v;
    return out;
}
LANE_TARGET inline M Ints(int32_t v)
{
    M out;
    for (int i = 0; i < LANES; ++i) out[i] = v;
    return out;
}
LANE_TARGET inline V Select(M mask, V yes, V no) { return mask ? yes : no; }
LANE_TARGET inline M Finite(V v) { return (v - v) == Splat(0.0f); }
LANE_TARGET inline V Abs(V v) { return Select(v < Splat(0.0f), -v, v); }
LANE_TARGET inline V Load(const float* values)
{
    V out;
    std::memcpy(&out, values, sizeof out);
    return out;
}
template <class T> LANE_TARGET inline void Store(T v, decltype(v[0] + 0)* out) { std::memcpy(out, &v, sizeof v); }

// Ceiling and RoundHalfUp of RasterLine.cpp, clamped alike.
LANE_TARGET inline M CeilingLanes(V value, V limit)
{
    const V low = Splat(-2.0f), high = limit + Splat(2.0f);
    const V clamped = Select(value < low, low, Select(high < value, high, value)) + Splat(8.0f);
    const M truncated = __builtin_convertvector(clamped, M);
    return truncated + (__builtin_convertvector(truncated, V) < clamped ? Ints(1) : Ints(0)) - Ints(8);
}
LANE_TARGET inline M RoundHalfUpLanes(V value, V limit)
{
    const V low = Splat(-2.0f), high = limit + Splat(2.0f);
    const V clamped = Select(value < low, low, Select(high < value, high, value));
    return __builtin_convertvector(clamped + Splat(8.5f), M) - Ints(8);
}

// Edge a-b of the batch's triangles over their planes, into out->edge[k].
LANE_TARGET inline void EdgeLanes(const EdgeBatchIn& in, V ax, V ay, V bx, V by, M usable, V x0, V y0, V z0, V dzdx,
                                  V dzdy, EdgeBatchOut::Edge* out)
{
    const M xMajor = Abs(bx - ax) >= Abs(by - ay);
    const V majorA = Select(xMajor, ax, ay), majorB = Select(xMajor, bx, by);
    const V minorA = Select(xMajor, ay, ax), minorB = Select(xMajor, by, bx);
    const M swap = (majorB < majorA) | ((majorB == majorA) & (minorB < minorA));
    // lanes that are not usable work on zeros, and draw nothing
    const V start = Select(usable, Select(swap, majorB, majorA), Splat(0.0f));
    const V end = Select(usable, Select(swap, majorA, majorB), Splat(0.0f));
    const V minorStart = Select(swap, minorB, minorA), minorEnd = Select(swap, minorA, minorB);
    const V width = Splat(static_cast<float>(in.width)), height = Splat(static_cast<float>(in.height));
    const V majorLimit = Select(xMajor, width, height), minorLimit = Select(xMajor, height, width);
    const M majorLimitInt = xMajor ? Ints(in.width) : Ints(in.height);
    const M minorLimitInt = xMajor ? Ints(in.height) : Ints(in.width);
    M firstPixel = CeilingLanes(start, majorLimit);
    firstPixel = firstPixel > Ints(0) ? firstPixel : Ints(0);
    M lastPixel = CeilingLanes(end, majorLimit) - Ints(1);
    lastPixel = lastPixel < majorLimitInt - Ints(1) ? lastPixel : majorLimitInt - Ints(1);
    const V inverseSpan = Splat(1.0f) / (end - start);
    const M drawn = usable & (firstPixel <= lastPixel) & Finite(inverseSpan);
    const V safeMinorStart = Select(drawn, minorStart, Splat(0.0f));
    const V safeMinorSpan = Select(drawn, minorEnd - minorStart, Splat(0.0f));
    const V inverse = Select(drawn, inverseSpan, Splat(0.0f));
    Store(drawn, out->drawn);
    Store(xMajor, out->xMajor);
    Store(firstPixel, out->firstPixel);
    Store(lastPixel, out->lastPixel);
    Store(start, out->start);
    Store(inverseSpan, out->inverseSpan);
    Store(safeMinorStart, out->minorStart);
    Store(safeMinorSpan, out->minorSpan);
    for (int k = 0; k < 2; ++k) {
        const M m = firstPixel + Ints(k);
        V t = (__builtin_convertvector(m, V) - start) * inverse;
        t = Select(t < Splat(0.0f), Splat(0.0f), Select(Splat(1.0f) < t, Splat(1.0f), t));
        const M n = RoundHalfUpLanes(safeMinorStart + t * safeMinorSpan, minorLimit);
        const M made = drawn & (m <= lastPixel) & (n >= Ints(0)) & (n < minorLimitInt);
        const M px = xMajor ? m : n, py = xMajor ? n : m;
        V z = z0 + dzdx * (__builtin_convertvector(px, V) - x0) + dzdy * (__builtin_convertvector(py, V) - y0);
        z = z - Splat(in.depthBias);
        z = Select(z > Splat(0.0f), Select(z < Splat(1.0f), z, Splat(1.0f)), Splat(0.0f));
        Store(made, out->made[k]);
        Store(px, out->px[k]);
        Store(py, out->py[k]);
        Store(__builtin_convertvector(z * Splat(65535.0f) + Splat(0.5f), M), out->depth[k]);
    }
}

// The batch's corners on screen, their faces' planes, and their three edges.
LANE_TARGET inline void EdgeBatchLanes(const EdgeBatchIn& in, EdgeBatchOut* out)
{
    const V halfWidth = Splat(static_cast<float>(in.width) * 0.5f);
    const V halfHeight = Splat(static_cast<float>(in.height) * 0.5f);
    V x[3], y[3], z[3];
    M finite = Ints(-1);
    for (int k = 0; k < 3; ++k) {
        const V q = Splat(1.0f) / Load(in.w[k]);
        x[k] = (Load(in.x[k]) * q + Splat(1.0f)) * halfWidth;
        y[k] = (Splat(1.0f) - Load(in.y[k]) * q) * halfHeight;
        z[k] = Load(in.z[k]) * q;
        finite = finite & Finite(x[k]) & Finite(y[k]) & Finite(z[k]) & Finite(q);
    }
    const V d1x = x[1] - x[0], d1y = y[1] - y[0], d1z = z[1] - z[0];
    const V d2x = x[2] - x[0], d2y = y[2] - y[0], d2z = z[2] - z[0];
    const V area = d1x * d2y - d2x * d1y;
    V dzdx = (d1z * d2y - d2z * d1y) / area, dzdy = (d2z * d1x - d1z * d2x) / area;
    // a corner that is not finite, or no plane: the scalar path, which finds the same
    const M usable = finite & (area != Splat(0.0f)) & Finite(dzdx) & Finite(dzdy);
    dzdx = Select(usable, dzdx, Splat(0.0f));
    dzdy = Select(usable, dzdy, Splat(0.0f));
    Store(usable, out->usable);
    Store(x[0], out->x0);
    Store(y[0], out->y0);
    Store(z[0], out->z0);
    Store(dzdx, out->dzdx);
    Store(dzdy, out->dzdy);
    for (int k = 0; k < 3; ++k) {
        const int j = k == 2 ? 0 : k + 1;
        EdgeLanes(in, x[k], y[k], x[j], y[j], usable, x[0], y[0], z[0], dzdx, dzdy, &out->edge[k]);
    }
}
