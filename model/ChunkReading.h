// What the parts of the 3DS reader share (model/ only): the format's sizes, the field
// readers beyond Model3DS's own, and the arrays read straight into records. Every
// count is cut to what its chunk holds before anything is allocated for it.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Diagnostics.h"
#include "model/Model3DS.h"

namespace read3ds {

inline constexpr uint32_t HEADER_SIZE = 6;
inline constexpr size_t NAME_CAPACITY = 255;
// Records per list: each costs hundreds of bytes (and an object a render object of
// about 2 kB) for as little as 7 bytes of file, so their number is capped.
inline constexpr int32_t MAX_RECORDS = 65536;

inline float F32(const uint8_t* p) { return std::bit_cast<float>(LoadLe32(p)); }
inline Vec3 Vec3At(const uint8_t* p) { return Vec3{F32(p), F32(p + 4), F32(p + 8)}; }

// A chunk cut to its parent's end: problems inside it that follow from the cut
// have been reported with the cut.
inline bool WasCut(const Chunk& chunk) { return chunk.length < chunk.declaredLength; }

// After a short read: the file has ended, or the stream failed (reported once).
void NoteShortRead(Model3DS& model);
void ReportFileEnd(Model3DS& model, const Chunk& chunk);
// Reads a zero-terminated name into destination (256 bytes) and counts it.
void ReadName(Model3DS& model, Chunk& chunk, char* destination);
// The declared count, cut to the whole elements that the rest of the chunk holds.
size_t CutCount(Model3DS& model, const Chunk& chunk, uint32_t declared, size_t elementSize, const char* what);

// The map being read for the authored view, or null outside maps.
AuthoredMap* AuthoredMapBeingRead(Model3DS& model);

// An array of the first count entries of array (which has at least count); array
// is freed either way.
template <class T> T* Shrink(T* array, size_t count)
{
    std::unique_ptr<T[]> owned(array);
    T* smaller = new T[count];
    std::copy(array, array + count, smaller);
    return smaller;
}

// Reads count elements of T straight into a new array; fewer when the file ends.
// When the file's size is unknown (a pipe), a large array grows with what arrives,
// so that a lying length costs no more than the bytes that are really there.
template <class T> T* ReadArray(Model3DS& model, Chunk& chunk, size_t& count)
{
    constexpr size_t STEP = 65536 / sizeof(T);
    if (model.reader.sizeKnown || count <= STEP) {
        T* array = new T[count];
        const size_t got = model.ReadField(chunk, array, count * sizeof(T)) / sizeof(T);
        if (got < count) {
            array = Shrink(array, got);
            count = got;
        }
        return array;
    }
    std::vector<T> grown;
    while (grown.size() < count) {
        const size_t before = grown.size();
        const size_t step = std::min(count - before, std::max(before, STEP));
        grown.resize(before + step);
        const size_t got = model.ReadField(chunk, grown.data() + before, step * sizeof(T)) / sizeof(T);
        grown.resize(before + got);
        if (got < step) {
            break;
        }
    }
    count = grown.size();
    T* array = new T[count];
    std::copy(grown.begin(), grown.end(), array);
    return array;
}

// Puts array in a record's slot; a second one in the same record replaces the first.
template <class T> void Replace(Model3DS& model, const Chunk& chunk, T*& slot, T* array, const char* what)
{
    if (slot != nullptr) {
        model.Warn(chunk, what, Format("a second %s in one record replaces the first", what));
        delete[] slot;
    }
    slot = array;
}

}  // namespace read3ds
