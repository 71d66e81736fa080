// ForEachCoveredRow, included once by RasterTriangle.cpp for each instruction set
// its row loops are built for (COVERED_ROWS_TARGET: the functions' instruction set,
// empty for the plain one), so that a loop's row body is inlined into it.
// Deliberately without an include guard.

// The rectangle [minX, maxX] x [minY, maxY] of a triangle, row by row: for each row
// with covered pixels, row(py, bits) with bit k for pixel base + k (base = minX
// rounded down to a multiple of 8; at most 56 columns). Exact: every decision is
// an integer edge test. A box of at most 8 columns tests each pixel; a wider one
// finds each row's span from an estimate of where each edge crosses it, corrected
// by the edge's own test, so that no row needs a division; a box wholly inside
// every edge takes its rows whole.
template <typename Row>
__attribute__((always_inline)) COVERED_ROWS_TARGET inline void ForEachCoveredRow(const SetupTriangle& t, int minX,
                                                                                 int maxX, int minY, int maxY, Row row)
{
    const EdgeFunctions e = EdgesOf(t);
    const int base = minX & ~7;
    if (maxX - minX < 8) {
        for (int py = minY; py <= maxY; ++py) {
            int64_t e0 = e.c[0] + e.b[0] * py + e.a[0] * minX;
            int64_t e1 = e.c[1] + e.b[1] * py + e.a[1] * minX;
            int64_t e2 = e.c[2] + e.b[2] * py + e.a[2] * minX;
            uint64_t bits = 0;
            for (int px = minX; px <= maxX; ++px) {
                bits |= static_cast<uint64_t>((e0 | e1 | e2) >= 0) << (px - base);
                e0 += e.a[0];
                e1 += e.a[1];
                e2 += e.a[2];
            }
            if (bits != 0) row(py, base, bits);
        }
        return;
    }
    // the edge functions at the box's corners: a box inside every edge needs no solving,
    // one outside some edge draws nothing
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        const int64_t corners[4] = {e.c[i] + e.a[i] * minX + e.b[i] * minY, e.c[i] + e.a[i] * maxX + e.b[i] * minY,
                                    e.c[i] + e.a[i] * minX + e.b[i] * maxY, e.c[i] + e.a[i] * maxX + e.b[i] * maxY};
        const int64_t lowest = std::min({corners[0], corners[1], corners[2], corners[3]});
        const int64_t highest = std::max({corners[0], corners[1], corners[2], corners[3]});
        if (highest < 0) return;
        inside = inside && lowest >= 0;
    }
    const auto spanBits = [base](int64_t left, int64_t right) {
        const int count = static_cast<int>(right - left + 1);
        return (count >= 64 ? ~0ull : (1ull << count) - 1) << (left - base);
    };
    if (inside) {
        const uint64_t bits = spanBits(minX, maxX);
        for (int py = minY; py <= maxY; ++py) row(py, base, bits);
        return;
    }
    double inverse[3];
    for (int i = 0; i < 3; ++i) inverse[i] = e.a[i] != 0 ? 1.0 / static_cast<double>(e.a[i]) : 0.0;
    for (int py = minY; py <= maxY; ++py) {
        int64_t left = minX, right = maxX;
        for (int i = 0; i < 3 && left <= right; ++i) {
            const int64_t rowBase = e.c[i] + e.b[i] * py, a = e.a[i];
            if (a == 0) {
                if (rowBase < 0) right = left - 1;
                continue;
            }
            // E(px) = rowBase + a px crosses 0 near -rowBase / a: exact in doubles to far
            // below a pixel, so the edge's own test moves the estimate at most a step
            const double crossing = -static_cast<double>(rowBase) * inverse[i];
            if (a > 0) {
                // the first pixel with E >= 0
                int64_t px = crossing <= static_cast<double>(left)        ? left
                             : crossing >= static_cast<double>(right + 1) ? right + 1
                                                                          : static_cast<int64_t>(crossing);
                while (px > left && rowBase + a * (px - 1) >= 0) --px;
                while (px <= right && rowBase + a * px < 0) ++px;
                left = px;
            } else {
                // the last pixel with E >= 0
                int64_t px = crossing <= static_cast<double>(left - 1) ? left - 1
                             : crossing >= static_cast<double>(right)  ? right
                                                                       : static_cast<int64_t>(crossing);
                while (px < right && rowBase + a * (px + 1) >= 0) ++px;
                while (px >= left && rowBase + a * px < 0) --px;
                right = px;
            }
        }
        if (left <= right) row(py, base, spanBits(left, right));
    }
}
