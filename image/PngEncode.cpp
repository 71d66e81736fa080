// PNG output. Fast: RGB (RGBA) rows, each with the filter (none, sub or up) whose
// bytes are smallest in absolute value, through a greedy LZ77 pass of our own into
// one deflate block of fixed Huffman codes, a few milliseconds per frame where a
// searching compressor costs tens, and rendered frames (flat backgrounds, repeated
// texels) still shrink well; right for frame sequences. Small, for files that are
// kept (thumbnails, animations): an opaque picture of at most 256 colours indexed
// (an animation's frames keep their format), each row with the smallest of all
// five filters (of none, sub and up for RGBA), through libdeflate's searching
// compressor. The pixels are the same
// either way. The file is written whole or not at all (base/AtomicFile.h), and a
// failed write is reported.
#include "image/PngEncode.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <libdeflate.h>

#include "base/AtomicFile.h"
#include "base/Diagnostics.h"

namespace {

bool Fail(const std::string& path, const std::string& why)
{
    const std::string line = "cannot write PNG '" + path + "': " + why;
    GlobalDiagnostics().Report(line, line);
    return false;
}

// ---- checksums ---------------------------------------------------------------

// libdeflate's, which use the machine's carry-less multiply and vector units.
uint32_t Crc32(const uint8_t* data, size_t size) { return libdeflate_crc32(0, data, size); }

// ---- deflate -----------------------------------------------------------------

// Bits go out least significant first, as deflate packs them, into a buffer
// sized beforehand for the most the stream can take.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void Put(uint32_t bits, int count)
    {
        buffer_ |= uint64_t(bits) << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            const uint32_t word = uint32_t(buffer_);
            std::memcpy(out_, &word, 4);
            out_ += 4;
            buffer_ >>= 32;
            filled_ -= 32;
        }
    }
    // Flushes the last partial byte; returns the end of what was written.
    uint8_t* Finish()
    {
        for (; filled_ > 0; filled_ -= 8) {
            *out_++ = uint8_t(buffer_);
            buffer_ >>= 8;
        }
        filled_ = 0;
        return out_;
    }

private:
    uint8_t* out_;
    uint64_t buffer_ = 0;
    int filled_ = 0;
};

uint32_t Reverse(uint32_t code, int length)
{
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// The fixed literal/length code (RFC 1951, 3.2.6), bit-reversed for BitWriter.
struct FixedCodes {
    uint16_t code[288];
    uint8_t length[288];
    uint8_t distanceCode[30];
    FixedCodes()
    {
        for (uint32_t s = 0; s < 288; ++s) {
            uint32_t c;
            int n;
            if (s < 144) {
                c = 0x30 + s, n = 8;
            } else if (s < 256) {
                c = 0x190 + (s - 144), n = 9;
            } else if (s < 280) {
                c = s - 256, n = 7;
            } else {
                c = 0xC0 + (s - 280), n = 8;
            }
            code[s] = uint16_t(Reverse(c, n));
            length[s] = uint8_t(n);
        }
        for (uint32_t d = 0; d < 30; ++d) distanceCode[d] = uint8_t(Reverse(d, 5));
    }
};

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr int MIN_MATCH = 4;  // matches are found through a hash of four bytes
constexpr int MAX_MATCH = 258;
constexpr size_t WINDOW = 32768;
constexpr int HASH_BITS = 15;

uint32_t Hash4(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - HASH_BITS);
}

// Bytes from a and b that agree, up to limit.
size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t limit)
{
    size_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + size_t(__builtin_ctzll(x ^ y) / 8);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Matches longer than this are not entered into the hash table byte by byte: a
// long run is found again from its end.
constexpr size_t INSERT_LIMIT = 32;

// Index of the last entry of a table whose bases do not exceed value.
template <size_t N> int Bucket(const uint16_t (&base)[N], uint32_t value)
{
    int i = int(N) - 1;
    while (base[i] > value) --i;
    return i;
}

// Symbol tables from match length (3..258) and distance (1..32768) to their code.
struct MatchTables {
    uint8_t lengthSlot[MAX_MATCH + 1];
    uint8_t distanceSlotLow[512];   // distances 1..512 by distance - 1
    uint8_t distanceSlotHigh[256];  // larger ones by (distance - 1) >> 7
    MatchTables()
    {
        for (uint32_t n = 3; n <= MAX_MATCH; ++n) lengthSlot[n] = uint8_t(Bucket(LENGTH_BASE, n));
        for (uint32_t d = 1; d <= 512; ++d) distanceSlotLow[d - 1] = uint8_t(Bucket(DISTANCE_BASE, d));
        for (uint32_t i = 0; i < 256; ++i) distanceSlotHigh[i] = uint8_t(Bucket(DISTANCE_BASE, (i << 7) + 1));
    }
    int DistanceSlot(uint32_t distance) const
    {
        return distance <= 512 ? distanceSlotLow[distance - 1] : distanceSlotHigh[(distance - 1) >> 7];
    }
};

// The most bytes Deflate writes for size bytes: 9 bits a literal, plus headers.
size_t DeflateBound(size_t size) { return size + size / 8 + 64; }

const FixedCodes& Codes()
{
    static const FixedCodes codes;
    return codes;
}

const MatchTables& Tables()
{
    static const MatchTables tables;
    return tables;
}

// A zlib stream of size bytes that arrive in pieces, at out (DeflateBound(size)
// bytes): one final block of fixed codes, greedy matching. Only the window behind
// the position being coded and the lookahead of a match are kept, so a frame's
// rows are compressed as they are filtered; the pieces' sizes change nothing.
class Deflater {
public:
    Deflater(size_t size, uint8_t* out) : size_(size), out_(out), bits_(out + 2), head_(size_t(1) << HASH_BITS, 0)
    {
        out[0] = 0x78;    // deflate, 32 KiB window
        out[1] = 0x01;    // fastest compression; check bits make 0x7801 a multiple of 31
        bits_.Put(1, 1);  // final block
        bits_.Put(1, 2);  // fixed Huffman codes
        buffer_.reset(new uint8_t[BUFFER]);
    }

    void Add(const uint8_t* data, size_t n)
    {
        adler_ = libdeflate_adler32(adler_, data, n);
        while (n > 0) {
            if (filled_ == BUFFER) {
                // keep the window behind the next position and all after it
                const size_t keep = next_ > WINDOW ? next_ - WINDOW : 0;
                const size_t drop = keep - base_;
                std::memmove(buffer_.get(), buffer_.get() + drop, filled_ - drop);
                base_ = keep;
                filled_ -= drop;
            }
            const size_t take = std::min(n, BUFFER - filled_);
            std::memcpy(buffer_.get() + filled_, data, take);
            filled_ += take;
            data += take;
            n -= take;
            Code();
        }
    }

    // After all size bytes: the end of the block and the checksum; returns the bytes written.
    size_t Finish()
    {
        Code();
        bits_.Put(codes_.code[256], codes_.length[256]);  // end of block
        uint8_t* end = bits_.Finish();
        for (int shift = 24; shift >= 0; shift -= 8) *end++ = uint8_t(adler_ >> shift);
        return size_t(end - out_);
    }

private:
    // What coding position i reads past it at most: a match and the hashes of its bytes.
    static constexpr size_t LOOKAHEAD = MAX_MATCH + MIN_MATCH;
    static constexpr size_t BUFFER = 3 * WINDOW;
    static_assert(BUFFER > WINDOW + LOOKAHEAD, "a full buffer always has bytes to drop");

    const uint8_t* At(size_t position) const { return buffer_.get() + (position - base_); }

    // Codes every position whose lookahead has arrived (all of them once all have).
    void Code()
    {
        const size_t arrived = base_ + filled_;
        const size_t size = size_;
        size_t i = next_;
        while (i < size && (arrived == size || i + LOOKAHEAD <= arrived)) {
            size_t length = 0;
            size_t distance = 0;
            if (i + MIN_MATCH <= size) {
                const uint32_t h = Hash4(At(i));
                distance = uint32_t(i) - head_[h];
                head_[h] = uint32_t(i);
                if (distance > 0 && distance <= WINDOW && distance <= i) {
                    const size_t limit = size - i < MAX_MATCH ? size - i : MAX_MATCH;
                    length = MatchLength(At(i - distance), At(i), limit);
                    if (length < MIN_MATCH) length = 0;
                }
            }
            if (length == 0) {
                const uint8_t literal = *At(i);
                bits_.Put(codes_.code[literal], codes_.length[literal]);
                ++i;
                continue;
            }
            const int lengthSlot = tables_.lengthSlot[length];
            const int symbol = 257 + lengthSlot;
            bits_.Put(codes_.code[symbol], codes_.length[symbol]);
            if (LENGTH_EXTRA[lengthSlot] > 0)
                bits_.Put(uint32_t(length - LENGTH_BASE[lengthSlot]), LENGTH_EXTRA[lengthSlot]);
            const int distanceSlot = tables_.DistanceSlot(uint32_t(distance));
            bits_.Put(codes_.distanceCode[distanceSlot], 5);
            if (DISTANCE_EXTRA[distanceSlot] > 0) {
                bits_.Put(uint32_t(distance - DISTANCE_BASE[distanceSlot]), DISTANCE_EXTRA[distanceSlot]);
            }
            const size_t end = i + length;
            if (length <= INSERT_LIMIT) {
                for (++i; i < end && i + MIN_MATCH <= size; ++i) head_[Hash4(At(i))] = uint32_t(i);
            }
            i = end;
        }
        next_ = i;
    }

    const FixedCodes& codes_ = Codes();
    const MatchTables& tables_ = Tables();
    const size_t size_;
    uint8_t* const out_;
    BitWriter bits_;
    // Positions modulo 2^32; a candidate is only used when it lies within the
    // window and its bytes match, so stale entries cannot make a wrong match.
    std::vector<uint32_t> head_;
    std::unique_ptr<uint8_t[]> buffer_;  // positions base_ .. base_ + filled_
    size_t base_ = 0;
    size_t filled_ = 0;
    size_t next_ = 0;  // the next position to code
    uint32_t adler_ = 1;
};

// ---- rows and chunks -----------------------------------------------------------

// |b| of a byte read as signed: min(b, -b) in eight bits (128 stays 128).
uint32_t Magnitude(uint8_t b) { return b < 128 ? b : 256u - b; }

// Sums of the magnitudes of a row's bytes filtered with none, sub (step bytes, one
// pixel, to the left) and up (the row above).
void RowCosts(const uint8_t* now, const uint8_t* above, size_t n, size_t step, uint64_t cost[3])
{
    cost[0] = cost[1] = cost[2] = 0;
    size_t k = 0;
    for (; k < n && k < step; ++k) {
        cost[0] += Magnitude(now[k]);
        cost[1] += Magnitude(now[k]);
        cost[2] += Magnitude(uint8_t(now[k] - above[k]));
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i none = zero, sub = zero, up = zero;
    auto magnitudes = [zero](__m128i d) { return _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(zero, d)), zero); };
    for (; k + 16 <= n; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + k));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + k - step));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + k));
        none = _mm_add_epi64(none, magnitudes(x));
        sub = _mm_add_epi64(sub, magnitudes(_mm_sub_epi8(x, left)));
        up = _mm_add_epi64(up, magnitudes(_mm_sub_epi8(x, y)));
    }
    auto total = [](__m128i v) {
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        return lanes[0] + lanes[1];
    };
    cost[0] += total(none);
    cost[1] += total(sub);
    cost[2] += total(up);
#endif
    for (; k < n; ++k) {
        cost[0] += Magnitude(now[k]);
        cost[1] += Magnitude(uint8_t(now[k] - now[k - step]));
        cost[2] += Magnitude(uint8_t(now[k] - above[k]));
    }
}

// Bytes per pixel of the PNG rows: R, G, B, and A for a frame with alpha.
size_t PixelBytes(const PictureView& frame) { return frame.alpha ? 4 : 3; }

// Bytes of the frame's scanlines.
size_t ScanlineBytes(const PictureView& frame) { return (size_t(frame.width) * PixelBytes(frame) + 1) * frame.height; }

// Row y of the frame as R, G, B (and A) bytes at rgb, which has a byte to spare
// beyond the row for the stores of whole words.
void PackRow(const PictureView& frame, uint32_t y, uint8_t* rgb)
{
    const size_t step = PixelBytes(frame);
    if (frame.bitsPerPixel == 32) {
        // A8R8G8B8 words to R, G, B (and A) bytes: the word with red and blue
        // swapped, all four bytes stored (the rows have a byte to spare for the
        // last pixel's fourth in RGB), the next pixel's over the fourth.
        const uint8_t* row = frame.bits + size_t(y) * frame.pitch;
        const uint32_t width = frame.width;
        for (uint32_t x = 0; x < width; ++x, row += 4, rgb += step) {
            uint32_t colour;
            std::memcpy(&colour, row, 4);
            const uint32_t bytes = (colour & 0xFF00FF00u) | ((colour >> 16) & 0xFFu) | ((colour & 0xFFu) << 16);
            std::memcpy(rgb, &bytes, 4);
        }
    } else {
        for (uint32_t x = 0; x < frame.width; ++x, rgb += 3) {
            const uint32_t colour = PicturePixel(frame, x, y);
            rgb[0] = uint8_t(colour >> 16);
            rgb[1] = uint8_t(colour >> 8);
            rgb[2] = uint8_t(colour);
        }
    }
}

// The frame's rows as PNG scanlines (ScanlineBytes of them), one by one into
// sink (its Add(data, size)): a filter byte, then R, G, B (and A) per pixel.
template <typename Sink> void FilteredRows(const PictureView& frame, Sink& sink)
{
    const size_t step = PixelBytes(frame);
    const size_t rowBytes = size_t(frame.width) * step;
    // one byte beyond each row for the stores of whole words
    std::vector<uint8_t> previous(rowBytes + 1, 0), current(rowBytes + 1), scanline(rowBytes + 1);
    uint8_t* line = scanline.data();
    for (uint32_t y = 0; y < frame.height; ++y) {
        PackRow(frame, y, current.data());
        // Filters 0 (none), 1 (sub), 2 (up): the one with the smallest sum of
        // bytes taken as signed values.
        const uint8_t* now = current.data();
        const uint8_t* above = previous.data();
        uint64_t cost[3];
        RowCosts(now, above, rowBytes, step, cost);
        const uint8_t filter = cost[1] < cost[0] && cost[1] <= cost[2] ? 1 : (cost[2] < cost[0] ? 2 : 0);
        line[0] = filter;
        uint8_t* to = line + 1;
        if (filter == 0) {
            std::memcpy(to, now, rowBytes);
        } else {
            // sub: less the pixel to the left (none for the first); up: less the row above
            size_t k = 0;
            const uint8_t* less = above;
            if (filter == 1) {
                for (; k < rowBytes && k < step; ++k) to[k] = now[k];
                less = now - step;
            }
#if defined(__SSE2__)
            for (; k + 16 <= rowBytes; k += 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + k));
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(less + k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_sub_epi8(x, w));
            }
#endif
            for (; k < rowBytes; ++k) to[k] = uint8_t(now[k] - less[k]);
        }
        sink.Add(line, rowBytes + 1);
        previous.swap(current);
    }
}

// The frame's scanlines as one zlib stream of our fast coder. The rows are
// filtered and compressed one by one, and the stream's bound is not zeroed first:
// of it only the tenth or so that a rendered frame's stream takes is touched.
std::vector<uint8_t> FastCompressedRows(const PictureView& frame)
{
    const size_t size = ScanlineBytes(frame);
    std::unique_ptr<uint8_t[]> stream(new uint8_t[DeflateBound(size)]);
    Deflater deflater(size, stream.get());
    FilteredRows(frame, deflater);
    const size_t written = deflater.Finish();
    return std::vector<uint8_t>(stream.get(), stream.get() + written);
}

// libdeflate's levels for PngCompression::Small, chosen by measurement on rendered
// frames, thumbnails and animations (README, Benchmarks). An opaque picture: level
// 4, on a rendered frame the last within 3 times the fast coder's time; above it
// the time grows far faster than the bytes fall. A picture with alpha (a
// thumbnail, whose size matters more than its milliseconds): level 6. An
// animation's frames: level 6, as the frames' comparison and writing, the same
// for either compression, take a share of the time.
constexpr int PICTURE_LEVEL = 4;
constexpr int ALPHA_PICTURE_LEVEL = 6;
constexpr int ANIMATION_LEVEL = 6;

// libdeflate's compressor at a level, made on first use and kept for the frames
// that follow (its tables are some hundreds of KiB).
class SmallCoder {
public:
    explicit SmallCoder(int level) : level_(level) {}
    libdeflate_compressor* Get()
    {
        if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(level_));
        if (!compressor_) throw std::bad_alloc();
        return compressor_.get();
    }

private:
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    int level_;
    std::unique_ptr<libdeflate_compressor, Free> compressor_;
};

// ---- the small form ------------------------------------------------------------

// An array whose elements are not zeroed first (each is written before it is
// read): the small form's pictures are a few times the frame's size each.
template <typename T> struct Buffer {
    std::unique_ptr<T[]> data;
    size_t size = 0;
    Buffer() = default;
    explicit Buffer(size_t n) : data(new T[n]), size(n) {}
    const T* begin() const { return data.get(); }
    const T* end() const { return data.get() + size; }
};

// How a picture's pixels are stored in the small form: an opaque picture of at
// most 256 colours is indexed (one byte a pixel); other pictures are RGB, or RGBA
// with alpha (kept as it is: desktop thumbnails are RGBA by their standard).
struct SmallForm {
    uint8_t colourType = 2;        // 2 RGB, 3 indexed, 6 RGBA
    size_t step = 3;               // bytes per pixel
    std::vector<uint8_t> palette;  // PLTE: R, G, B per entry
    Buffer<uint8_t> rows;          // width * step bytes per row, unfiltered
};

// The frame's pixels as 0xAARRGGBB (alpha 255 without alpha), row after row.
Buffer<uint32_t> Colours(const PictureView& frame)
{
    Buffer<uint32_t> colours(size_t(frame.width) * frame.height);
    uint32_t* to = colours.data.get();
    for (uint32_t y = 0; y < frame.height; ++y) {
        if (frame.bitsPerPixel == 32) {
            const uint32_t opaque = frame.alpha ? 0 : 0xFF000000u;
            std::memcpy(to, frame.bits + size_t(y) * frame.pitch, size_t(frame.width) * 4);
            for (uint32_t x = 0; x < frame.width; ++x) to[x] |= opaque;
        } else {
            for (uint32_t x = 0; x < frame.width; ++x) to[x] = 0xFF000000u | PicturePixel(frame, x, y);
        }
        to += frame.width;
    }
    return colours;
}

// The picture's colours in order of first appearance when there are at most 256
// of them, else empty. Runs of one colour (flat renders are mostly runs) are
// looked up once.
std::vector<uint32_t> FewColours(const Buffer<uint32_t>& colours, Buffer<uint8_t>* indices)
{
    constexpr size_t SLOTS = 1024;  // a power of two, at most a quarter full
    uint32_t keys[SLOTS];
    int16_t slotIndex[SLOTS];
    std::fill(std::begin(slotIndex), std::end(slotIndex), int16_t(-1));
    std::vector<uint32_t> palette;
    *indices = Buffer<uint8_t>(colours.size);
    uint32_t last = 0;
    uint8_t lastIndex = 0;
    bool any = false;
    for (size_t i = 0; i < colours.size; ++i) {
        const uint32_t c = colours.data[i];
        if (!any || c != last) {
            size_t slot = (c * 2654435761u) >> 22;
            while (slotIndex[slot] >= 0 && keys[slot] != c) slot = (slot + 1) & (SLOTS - 1);
            if (slotIndex[slot] < 0) {
                if (palette.size() == 256) {
                    *indices = Buffer<uint8_t>();
                    return {};
                }
                keys[slot] = c;
                slotIndex[slot] = int16_t(palette.size());
                palette.push_back(c);
            }
            last = c, lastIndex = uint8_t(slotIndex[slot]), any = true;
        }
        indices->data[i] = lastIndex;
    }
    return palette;
}

// The frame's rows as R, G, B (and A with alpha) bytes into form's rows.
void PackRows(const PictureView& frame, SmallForm* form)
{
    const size_t rowBytes = size_t(frame.width) * PixelBytes(frame);
    form->rows = Buffer<uint8_t>(rowBytes * frame.height + 1);  // PackRow's byte to spare
    for (uint32_t y = 0; y < frame.height; ++y) PackRow(frame, y, form->rows.data.get() + y * rowBytes);
    form->rows.size -= 1;
}

SmallForm ReducedForm(const PictureView& frame)
{
    SmallForm form;
    if (!frame.alpha) {
        const std::vector<uint32_t> palette = FewColours(Colours(frame), &form.rows);
        if (!palette.empty()) {
            form.colourType = 3;
            form.step = 1;
            for (const uint32_t c : palette) {
                form.palette.push_back(uint8_t(c >> 16));
                form.palette.push_back(uint8_t(c >> 8));
                form.palette.push_back(uint8_t(c));
            }
            return form;
        }
    }
    form.colourType = frame.alpha ? 6 : 2;
    form.step = PixelBytes(frame);
    PackRows(frame, &form);
    return form;
}

// The frame in its own format (RGB or RGBA), as the frames of an animation keep it.
SmallForm PlainForm(const PictureView& frame)
{
    SmallForm form;
    form.colourType = frame.alpha ? 6 : 2;
    form.step = PixelBytes(frame);
    PackRows(frame, &form);
    return form;
}

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int pa = std::abs(int(b) - c), pb = std::abs(int(a) - c), pc = std::abs(int(a) + b - 2 * c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Byte k of a row filtered with filter f (0 none, 1 sub, 2 up, 3 average, 4
// Paeth) from the pixel to its left (left), above it (up) and above that (corner).
uint8_t Filtered(int f, uint8_t x, uint8_t left, uint8_t up, uint8_t corner)
{
    switch (f) {
    case 1: return uint8_t(x - left);
    case 2: return uint8_t(x - up);
    case 3: return uint8_t(x - ((left + up) >> 1));
    case 4: return uint8_t(x - Paeth(left, up, corner));
    default: return x;
    }
}

#if defined(__SSE2__)
// Sixteen predictions from the bytes to the left (a), above (b) and above left (c).
inline __m128i AveragePrediction(__m128i a, __m128i b)
{
    // floor((a + b) / 2): the rounded-up average less the carry of an odd sum
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i PaethPrediction(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i predicted[2];
    for (int half = 0; half < 2; ++half) {
        auto widen = [&](__m128i v) { return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero); };
        const __m128i wa = widen(a), wb = widen(b), wc = widen(c);
        const __m128i db = _mm_sub_epi16(wb, wc), da = _mm_sub_epi16(wa, wc);
        auto absolute = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
        const __m128i pa = absolute(db), pb = absolute(da), pc = absolute(_mm_add_epi16(da, db));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, wc), _mm_andnot_si128(notB, wb));
        predicted[half] = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, wa));
    }
    return _mm_packus_epi16(predicted[0], predicted[1]);
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Row now (n bytes, step per pixel; above is the row before, or zeros) filtered
// with the filter F into to, from byte k on.
template <int F>
void FilterRow16(const uint8_t* now, const uint8_t* above, size_t n, size_t step, size_t& k, uint8_t* to)
{
    for (; k + 16 <= n; k += 16) {
        const __m128i x = Load16(now + k);
        __m128i v = x;
        if constexpr (F == 1) v = _mm_sub_epi8(x, Load16(now + k - step));
        if constexpr (F == 2) v = _mm_sub_epi8(x, Load16(above + k));
        if constexpr (F == 3) v = _mm_sub_epi8(x, AveragePrediction(Load16(now + k - step), Load16(above + k)));
        if constexpr (F == 4) {
            v = _mm_sub_epi8(x, PaethPrediction(Load16(now + k - step), Load16(above + k), Load16(above + k - step)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), v);
    }
}
#endif

// Filters row now (n bytes, step per pixel; above is the row before, or zeros)
// into to with filter f.
void FilterRow(int f, const uint8_t* now, const uint8_t* above, size_t n, size_t step, uint8_t* to)
{
    size_t k = 0;
    for (; k < n && k < step; ++k) to[k] = Filtered(f, now[k], 0, above[k], 0);
#if defined(__SSE2__)
    switch (f) {
    case 1: FilterRow16<1>(now, above, n, step, k, to); break;
    case 2: FilterRow16<2>(now, above, n, step, k, to); break;
    case 3: FilterRow16<3>(now, above, n, step, k, to); break;
    case 4: FilterRow16<4>(now, above, n, step, k, to); break;
    default: FilterRow16<0>(now, above, n, step, k, to); break;
    }
#endif
    for (; k < n; ++k) to[k] = Filtered(f, now[k], now[k - step], above[k], above[k - step]);
}

// Sums of the magnitudes of a row's bytes under each of the five filters.
void FilterCosts(const uint8_t* now, const uint8_t* above, size_t n, size_t step, uint64_t cost[5])
{
    for (int f = 0; f < 5; ++f) cost[f] = 0;
    size_t k = 0;
    for (; k < n && k < step; ++k) {
        for (int f = 0; f < 5; ++f) cost[f] += Magnitude(Filtered(f, now[k], 0, above[k], 0));
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[5] = {zero, zero, zero, zero, zero};
    auto magnitudes = [zero](__m128i d) { return _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(zero, d)), zero); };
    for (; k + 16 <= n; k += 16) {
        const __m128i x = Load16(now + k);
        const __m128i a = Load16(now + k - step), b = Load16(above + k), c = Load16(above + k - step);
        sums[0] = _mm_add_epi64(sums[0], magnitudes(x));
        sums[1] = _mm_add_epi64(sums[1], magnitudes(_mm_sub_epi8(x, a)));
        sums[2] = _mm_add_epi64(sums[2], magnitudes(_mm_sub_epi8(x, b)));
        sums[3] = _mm_add_epi64(sums[3], magnitudes(_mm_sub_epi8(x, AveragePrediction(a, b))));
        sums[4] = _mm_add_epi64(sums[4], magnitudes(_mm_sub_epi8(x, PaethPrediction(a, b, c))));
    }
    for (int f = 0; f < 5; ++f) {
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums[f]);
        cost[f] += lanes[0] + lanes[1];
    }
#endif
    for (; k < n; ++k) {
        for (int f = 0; f < 5; ++f) cost[f] += Magnitude(Filtered(f, now[k], now[k - step], above[k], above[k - step]));
    }
}

// The rows as scanlines with, for each row, the filter whose bytes are smallest
// in absolute value: of all five, or for RGBA of none, sub and up, which keep
// RGBA thumbnails (mostly clear) smallest.
Buffer<uint8_t> SmallScanlines(const SmallForm& form, uint32_t width, uint32_t height)
{
    const size_t step = form.step;
    const size_t n = size_t(width) * step;
    Buffer<uint8_t> out((n + 1) * height);
    const std::vector<uint8_t> zero(n, 0);
    const int filters = step == 4 ? 3 : 5;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* now = form.rows.data.get() + size_t(y) * n;
        const uint8_t* above = y > 0 ? now - n : zero.data();
        uint64_t cost[5];
        FilterCosts(now, above, n, step, cost);
        int best = 0;
        for (int f = 1; f < filters; ++f) {
            if (cost[f] < cost[best]) best = f;
        }
        uint8_t* line = out.data.get() + size_t(y) * (n + 1);
        line[0] = uint8_t(best);
        FilterRow(best, now, above, n, step, line + 1);
    }
    return out;
}

// The form's rows as one zlib stream of libdeflate's searching compressor.
std::vector<uint8_t> SmallCompressedRows(const SmallForm& form, uint32_t width, uint32_t height, SmallCoder& coder)
{
    const Buffer<uint8_t> rows = SmallScanlines(form, width, height);
    libdeflate_compressor* compressor = coder.Get();
    Buffer<uint8_t> stream(libdeflate_zlib_compress_bound(compressor, rows.size));
    const size_t written =
        libdeflate_zlib_compress(compressor, rows.data.get(), rows.size, stream.data.get(), stream.size);
    if (written == 0) throw std::bad_alloc();  // cannot happen within the bound
    return std::vector<uint8_t>(stream.data.get(), stream.data.get() + written);
}

// The frame's scanlines compressed as asked, in the frame's own format; coder
// serves the small ones.
std::vector<uint8_t> CompressedRows(const PictureView& frame, PngCompression compression, SmallCoder& coder)
{
    if (compression == PngCompression::Fast) return FastCompressedRows(frame);
    return SmallCompressedRows(PlainForm(frame), frame.width, frame.height, coder);
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void PutU16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size)
{
    PutU32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    PutU32(out, Crc32(out.data() + start, size + 4));
}

constexpr size_t MAX_CHUNK = size_t(1) << 30;  // chunk lengths must fit 31 bits

// The signature and the header of a width x height picture of 8-bit channels
// (or indices) of the colour type.
void PutSignatureAndHeader(std::vector<uint8_t>& out, const PictureView& frame, uint8_t colourType)
{
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), SIGNATURE, SIGNATURE + 8);
    std::vector<uint8_t> header;
    PutU32(header, frame.width);
    PutU32(header, frame.height);
    header.push_back(8);           // bits per channel
    header.push_back(colourType);  // 2 RGB, 3 indexed, 6 RGBA
    header.push_back(0);           // deflate
    header.push_back(0);           // adaptive filtering
    header.push_back(0);           // not interlaced
    PutChunk(out, "IHDR", header.data(), header.size());
}

// Why the frame cannot be written, or "".
std::string FrameProblem(const PictureView& frame)
{
    if (frame.bitsPerPixel != 16 && frame.bitsPerPixel != 32) {
        return Format("unsupported frame of %u bits per pixel", frame.bitsPerPixel);
    }
    const uint64_t rowBytes = uint64_t(frame.width) * (frame.bitsPerPixel / 8);
    if (frame.width == 0 || frame.height == 0 || !frame.bits || frame.pitch < rowBytes ||
        (frame.alpha && frame.bitsPerPixel != 32)) {
        return "empty or malformed frame";
    }
    if (uint64_t(frame.width) * 4 > uint64_t(INT_MAX) || frame.height > uint32_t(INT_MAX)) return "frame too large";
    return "";
}

}  // namespace

bool EncodePng(const PictureView& frame, std::vector<uint8_t>* bytes, std::string* why, PngCompression compression)
{
    bytes->clear();
    if (std::string problem = FrameProblem(frame); !problem.empty()) {
        *why = std::move(problem);
        return false;
    }
    try {
        SmallCoder coder(frame.alpha ? ALPHA_PICTURE_LEVEL : PICTURE_LEVEL);
        SmallForm form;
        std::vector<uint8_t> stream;
        if (compression == PngCompression::Small) {
            form = ReducedForm(frame);
            stream = SmallCompressedRows(form, frame.width, frame.height, coder);
        } else {
            form.colourType = frame.alpha ? 6 : 2;
            stream = FastCompressedRows(frame);
        }
        bytes->reserve(stream.size() + form.palette.size() + 100);
        PutSignatureAndHeader(*bytes, frame, form.colourType);
        if (!form.palette.empty()) PutChunk(*bytes, "PLTE", form.palette.data(), form.palette.size());
        for (size_t at = 0; at < stream.size(); at += MAX_CHUNK) {
            PutChunk(*bytes, "IDAT", stream.data() + at, std::min(MAX_CHUNK, stream.size() - at));
        }
        PutChunk(*bytes, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        bytes->clear();
        *why = "out of memory";
        return false;
    }
    return true;
}

bool WritePngBytes(const std::vector<uint8_t>& bytes, const std::string& path)
{
    std::string error;
    if (!WriteFileAtomically(path, bytes.data(), bytes.size(), &error)) return Fail(path, error);
    return true;
}

void ReportPngProblem(const std::string& path, const std::string& why) { Fail(path, why); }

bool WritePng(const PictureView& frame, const std::string& path, PngCompression compression)
{
    std::vector<uint8_t> encoded;
    std::string why;
    if (!EncodePng(frame, &encoded, &why, compression)) return Fail(path, why);
    return WritePngBytes(encoded, path);
}

// ---- animated PNG ----------------------------------------------------------------

namespace {

// acTL's frame count sits after the signature (8), IHDR (12 + 13) and acTL's own
// length and type (8).
constexpr uint64_t FRAME_COUNT_OFFSET = 8 + 25 + 8;

// A delay in milliseconds as the fraction fcTL holds (16-bit numerator and
// denominator): exact up to 65.5 s, then in hundredths, tenths or whole seconds.
void PutDelay(std::vector<uint8_t>& out, uint32_t delayMs)
{
    uint32_t denominator = 1000, numerator = delayMs;
    for (uint32_t divisor : {10u, 100u, 1000u}) {
        if (numerator <= 0xFFFF) break;
        numerator = uint32_t((uint64_t(delayMs) + divisor / 2) / divisor);
        denominator = 1000 / divisor;
    }
    PutU16(out, std::min<uint32_t>(numerator, 0xFFFF));
    PutU16(out, denominator);
}

// Smallest rectangle holding every pixel that differs between two frames of one
// size and format; false when none does.
bool ChangedRectangle(const PictureView& a, const PictureView& b, uint32_t* x0, uint32_t* y0, uint32_t* x1,
                      uint32_t* y1)
{
    const size_t bytes = a.bitsPerPixel / 8;
    const size_t rowBytes = size_t(a.width) * bytes;
    // Without alpha the top byte of a 32-bit word is padding.
    const uint32_t mask = a.bitsPerPixel == 32 && !a.alpha ? 0x00FFFFFFu : 0xFFFFFFFFu;
    *x0 = a.width, *y0 = a.height, *x1 = 0, *y1 = 0;
    for (uint32_t y = 0; y < a.height; ++y) {
        const uint8_t* rowA = a.bits + size_t(y) * a.pitch;
        const uint8_t* rowB = b.bits + size_t(y) * b.pitch;
        if (std::memcmp(rowA, rowB, rowBytes) == 0) continue;
        uint32_t first = a.width, last = 0;
        for (uint32_t x = 0; x < a.width; ++x) {
            uint32_t pa = 0, pb = 0;
            std::memcpy(&pa, rowA + x * bytes, bytes);
            std::memcpy(&pb, rowB + x * bytes, bytes);
            if (((pa ^ pb) & mask) == 0) continue;
            first = std::min(first, x);
            last = x + 1;
        }
        if (last == 0) continue;
        *x0 = std::min(*x0, first);
        *x1 = std::max(*x1, last);
        *y0 = std::min(*y0, y);
        *y1 = y + 1;
    }
    return *x1 > 0;
}

}  // namespace

struct ApngWriter::State {
    std::string path;
    AtomicFile file;
    PngCompression compression = PngCompression::Fast;
    SmallCoder coder{ANIMATION_LEVEL};
    bool failed = false;
    uint32_t frames = 0;
    uint32_t sequence = 0;          // of fcTL and fdAT chunks
    PictureView first;              // size and format of every frame
    std::vector<uint8_t> previous;  // the last frame's rows, packed
};

ApngWriter::ApngWriter() : state_(new State) {}

ApngWriter::~ApngWriter() = default;

bool ApngWriter::Open(const std::string& path, PngCompression compression)
{
    state_.reset(new State);
    state_->path = path;
    state_->compression = compression;
    if (!state_->file.Open(path)) {
        state_->failed = true;
        return Fail(path, state_->file.Error());
    }
    return true;
}

uint32_t ApngWriter::Frames() const { return state_->frames; }

bool ApngWriter::AddFrame(const PictureView& frame, uint32_t delayMs)
{
    State& s = *state_;
    if (s.failed) return false;
    std::string problem = FrameProblem(frame);
    if (problem.empty() && s.frames > 0 &&
        (frame.width != s.first.width || frame.height != s.first.height || frame.bitsPerPixel != s.first.bitsPerPixel ||
         frame.alpha != s.first.alpha)) {
        problem = "a frame differs in size or format from the first";
    }
    if (problem.empty() && s.frames == UINT32_MAX / 2) problem = "too many frames";
    if (!problem.empty()) {
        s.failed = true;
        s.file.Abandon();
        return Fail(s.path, problem);
    }
    std::vector<uint8_t> out;
    try {
        const size_t rowBytes = size_t(frame.width) * (frame.bitsPerPixel / 8);
        const PictureView previous{frame.width,        frame.height,      uint32_t(rowBytes),
                                   frame.bitsPerPixel, s.previous.data(), frame.alpha};
        // The first frame is the whole picture, the default image; a later one the
        // rectangle that changed, or one unchanged pixel when nothing did.
        uint32_t x0 = 0, y0 = 0, x1 = frame.width, y1 = frame.height;
        if (s.frames > 0 && !ChangedRectangle(frame, previous, &x0, &y0, &x1, &y1)) x0 = 0, y0 = 0, x1 = 1, y1 = 1;
        PictureView part = frame;
        part.bits = frame.bits + size_t(y0) * frame.pitch + size_t(x0) * (frame.bitsPerPixel / 8);
        part.width = x1 - x0;
        part.height = y1 - y0;
        const std::vector<uint8_t> stream = CompressedRows(part, s.compression, s.coder);
        if (s.frames == 0) {
            s.first = frame;
            PutSignatureAndHeader(out, frame, frame.alpha ? 6 : 2);
            std::vector<uint8_t> control;
            PutU32(control, 0);  // frame count, written by Finish
            PutU32(control, 0);  // plays: 0, for ever
            PutChunk(out, "acTL", control.data(), control.size());
        }
        std::vector<uint8_t> control;
        PutU32(control, s.sequence++);
        PutU32(control, part.width);
        PutU32(control, part.height);
        PutU32(control, x0);
        PutU32(control, y0);
        PutDelay(control, delayMs);
        control.push_back(0);  // dispose: none, the next frame is drawn over this one
        control.push_back(0);  // blend: source, the rectangle replaces what was there
        PutChunk(out, "fcTL", control.data(), control.size());
        constexpr size_t PART = MAX_CHUNK - 4;  // room for fdAT's sequence number
        for (size_t at = 0; at < stream.size();) {
            const size_t size = std::min(PART, stream.size() - at);
            if (s.frames == 0) {
                PutChunk(out, "IDAT", stream.data() + at, size);
            } else {
                std::vector<uint8_t> data;
                data.reserve(size + 4);
                PutU32(data, s.sequence++);
                data.insert(data.end(), stream.data() + at, stream.data() + at + size);
                PutChunk(out, "fdAT", data.data(), data.size());
            }
            at += size;
        }
        s.previous.resize(rowBytes * frame.height);
        for (uint32_t y = 0; y < frame.height; ++y) {
            std::memcpy(s.previous.data() + y * rowBytes, frame.bits + size_t(y) * frame.pitch, rowBytes);
        }
    } catch (const std::bad_alloc&) {
        s.failed = true;
        s.file.Abandon();
        return Fail(s.path, "out of memory");
    }
    if (!s.file.Write(out.data(), out.size())) {
        s.failed = true;
        return Fail(s.path, s.file.Error());
    }
    ++s.frames;
    return true;
}

bool ApngWriter::Finish()
{
    State& s = *state_;
    if (s.failed) return false;
    s.failed = true;  // nothing more is written after this
    if (s.frames == 0) {
        s.file.Abandon();
        return Fail(s.path, "no frame was presented");
    }
    // acTL's data (frame count, plays) and its CRC over type and data, written anew.
    std::vector<uint8_t> chunk = {'a', 'c', 'T', 'L'};
    PutU32(chunk, s.frames);
    PutU32(chunk, 0);
    std::vector<uint8_t> count(chunk.begin() + 4, chunk.end());
    PutU32(count, Crc32(chunk.data(), chunk.size()));
    std::vector<uint8_t> end;
    PutChunk(end, "IEND", nullptr, 0);
    if (!s.file.WriteAt(FRAME_COUNT_OFFSET, count.data(), count.size()) || !s.file.Write(end.data(), end.size()) ||
        !s.file.Commit()) {
        return Fail(s.path, s.file.Error());
    }
    return true;
}
