// The 3DS reader: one forward walk over the chunk tree into the scene's lists.
// Every length and count is measured against what its chunk and the file really
// hold before anything is allocated; each problem gives one diagnostic (folded by
// kind) and the walk goes on in step with the declared lengths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ByteOrder.h"
#include "base/Diagnostics.h"
#include "model/Chunks.h"
#include "model/Model3DS.h"

static_assert(std::endian::native == std::endian::little,
              "the reader takes little-endian arrays from the file as they are");
// Padding or another member in either record would shift the elements after the first against the
// file's bytes, since ReadArray fills the whole array with one read.
static_assert(sizeof(Vec3) == 12 && sizeof(TexCoord) == 8, "arrays are read straight into records");

namespace {

// The walk recurses through Dispatch once per nesting level, so this bounds the call stack that a
// file of chunks nested in one another can use. The root is walked at depth 0, which lets 64 calls
// of WalkChunks be active at once.
constexpr int MAX_DEPTH = 64;
// Records per list: each costs hundreds of bytes (and an object a render object of
// about 2 kB) for as little as 7 bytes of file, so their number is capped.
constexpr int32_t MAX_RECORDS = 65536;
// The stream's buffer: every array passes through it on its way to its record, so
// it is kept small enough to stay in the core's cache (a 1 MiB buffer, refilled from
// the page cache and copied out again through memory, made --info of a 20 MB model
// 45 ms where this makes it 39).
constexpr size_t STREAM_BUFFER_SIZE = size_t(64) << 10;
// Name buffers are 256 bytes; the last one is kept for the terminating zero.
constexpr size_t NAME_CAPACITY = 255;
// A 2-byte id and a 4-byte length. The length counts the header too, so a declared length below 6
// cannot be right. ReadKeys uses the same constant for a key's head, which is also 6 bytes: a
// 4-byte frame and 2 bytes of flags.
constexpr uint32_t HEADER_SIZE = 6;
// Subtracted from the first rotation key's angle only. Later keys add to the angle before them, so
// the offset carries through the whole track.
constexpr float ANGLE_OFFSET = 1.57f;

// Takes the four bytes as a float's bit pattern. NaN and infinity in the file come through as they
// are, so code that converts the result to an integer has to check its range first.
float F32(const uint8_t* p) { return std::bit_cast<float>(LoadLe32(p)); }

// A chunk cut to its parent's end: problems inside it that follow from the cut
// have been reported with the cut.
bool WasCut(const Chunk& chunk) { return chunk.length < chunk.declaredLength; }

// After a short read: the file has ended, or the stream failed (reported once).
void NoteShortRead(Model3DS& model)
{
    // The loops of WalkChunks test this flag, so setting it ends the walk at every nesting level.
    // A read error sets it as well as a real end of file.
    model.endOfFile = true;
    if (std::ferror(model.file) && !model.readFailed) {
        // Taken before the report is built, because the formatting and allocation below may change
        // errno.
        const int error = errno;
        // Makes LoadStream return false, which a file that merely ends early does not, and keeps
        // later short reads from reporting the same error again.
        model.readFailed = true;
        GlobalDiagnostics().Report(model.sourceName + "|read error",
                                   Format("%s: read error at offset %" PRIu64 ": %s", model.sourceName.c_str(),
                                          model.position, std::strerror(error)));
    }
}

// Reads up to n bytes, never past model.limit; a short read marks the end of the file.
size_t ReadRaw(Model3DS& model, void* destination, size_t n)
{
    // Reaching the limit is the end of the chunk, not of the file, so endOfFile stays unset. The
    // test also keeps the unsigned subtraction below from wrapping round.
    if (model.position >= model.limit) {
        return 0;
    }
    // The short-read test further down compares with this reduced n. With 10 bytes asked for and 6
    // left before the limit, n becomes 6, and getting 6 counts as a complete read.
    n = size_t(std::min<uint64_t>(n, model.limit - model.position));
    if (n == 0) {
        return 0;
    }
    const size_t got = std::fread(destination, 1, n, model.file);
    model.position += got;
    if (got < n) {
        NoteShortRead(model);
    }
    return got;
}

void ReportFileEnd(Model3DS& model, const Chunk& chunk)
{
    // The distance is taken from the start of the header, so it includes the 6 header bytes, just
    // as the chunk's length does.
    model.Warn(chunk, "file ends",
               Format("the file ends inside it, after %" PRIu64 " of its %" PRIu32 " bytes",
                      model.position - chunk.offset, chunk.length));
}

// Reads a zero-terminated name into destination (256 bytes) and counts it.
void ReadName(Model3DS& model, Chunk& chunk, char* destination)
{
    // ReadString moves only the file position, so the chunk's own count has to be advanced here.
    // The count includes the zero byte: "abc" adds 4.
    const int32_t count = model.ReadString(destination);
    chunk.bytesRead += uint32_t(count);
    if (model.stringUnterminated) {
        // Three causes of a missing zero byte are told apart: the file ended, the chunk was cut to
        // its parent (already reported, so nothing is said), or the chunk itself holds no
        // terminator.
        if (model.endOfFile) {
            ReportFileEnd(model, chunk);
        } else if (!WasCut(chunk)) {
            model.Warn(chunk, "unterminated string", "a string runs to the chunk's end without a zero byte");
        }
    }
    if (model.stringCut) {
        // The zero byte is left out of the reported number: a terminated name of 300 characters
        // gives a count of 301 and the text says 300.
        model.Warn(chunk, "long name",
                   Format("a name of %" PRId32 " characters is stored as its first %zu", count - 1, NAME_CAPACITY));
    }
}

// The declared count, cut to the whole elements that the rest of the chunk holds.
size_t CutCount(Model3DS& model, const Chunk& chunk, uint32_t declared, size_t elementSize, const char* what)
{
    // The division drops a partial element. With 30 bytes left and 12-byte vertices this gives 2,
    // so a declared count of 3 is cut to 2.
    const uint64_t holds = model.Remaining(chunk) / elementSize;
    if (declared <= holds) {
        return declared;
    }
    // Tells a wrong count from a cut chunk. A list of 50 vertices needs 608 bytes with header and
    // count; if its parent cuts it to 308, holds is 25 but declaredHolds is 50, so 25 is returned
    // without a second diagnostic. A declared count of 60 would be reported.
    const uint64_t declaredHolds =
        chunk.declaredLength > chunk.bytesRead ? (chunk.declaredLength - chunk.bytesRead) / elementSize : 0;
    if (declared > declaredHolds) {
        model.Warn(chunk, what,
                   Format("%s %" PRIu32 " cut to %" PRIu64 ", what the chunk holds", what, declared, holds));
    }
    return size_t(holds);
}

// An array of the first count entries of array (which has at least count); array
// is freed either way.
template <class T> T* Shrink(T* array, size_t count)
{
    // Ownership is taken before the allocation below, so the old array is freed even when that
    // allocation throws. A count of 0 gives a valid empty array, which still has to be deleted.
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
    // With a known size, the root chunk was cut to the file and every child to its parent, so a
    // count that CutCount passed cannot ask for more memory than the file has bytes. Without it,
    // only up to 64 KiB is allocated on trust. Either way the caller owns the result and frees it
    // with delete[].
    if (model.sizeKnown || count <= STEP) {
        T* array = new T[count];
        // The division drops a last element that arrived only in part: 100 bytes of 12-byte
        // vertices count as 8.
        const size_t got = model.ReadField(chunk, array, count * sizeof(T)) / sizeof(T);
        // The count is also an output: the caller sees how many elements really arrived, and the
        // array is reallocated to match.
        if (got < count) {
            array = Shrink(array, got);
            count = got;
        }
        return array;
    }
    std::vector<T> grown;
    while (grown.size() < count) {
        const size_t before = grown.size();
        // The first step is STEP elements and later ones double the total. For 20000 vertices,
        // with STEP at 5461, the steps are 5461, 5461 and 9078.
        const size_t step = std::min(count - before, std::max(before, STEP));
        grown.resize(before + step);
        const size_t got = model.ReadField(chunk, grown.data() + before, step * sizeof(T)) / sizeof(T);
        // Drops the zero-filled tail that resize added for elements that did not arrive, so the
        // size counts only whole elements read.
        grown.resize(before + got);
        if (got < step) {
            break;
        }
    }
    // The grown list is copied into a plain array because the records own their arrays through raw
    // pointers and free them with delete[].
    count = grown.size();
    T* array = new T[count];
    std::copy(grown.begin(), grown.end(), array);
    return array;
}

// The four words of a face in the file: three vertex indices and a flags word.
struct FileFace {
    uint16_t words[4];
};
static_assert(sizeof(FileFace) == 8);

// The caller provides room for count entries in to. Both loops give the same result: three indices
// zero-extended to 32 bits, and material 0 in place of the flags word, which a face keeps until a
// material group assigns another.
void ConvertFaces(const FileFace* from, size_t count, Face* to)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Two faces at a time: their words widened to 32 bits, the flags word cleared.
    static_assert(sizeof(Face) == 16);
    // Interleaving with zero widens the words as unsigned numbers: index 0xFFFF becomes 65535, not
    // -1.
    const __m128i zero = _mm_setzero_si128();
    // The lanes are listed lowest first, so the cleared one is the fourth, which lies over the
    // material field.
    const __m128i keep = _mm_setr_epi32(-1, -1, -1, 0);
    for (; i + 2 <= count; i += 2) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        // The low four of the eight words loaded are the first face, the high four the second.
        // Unaligned loads and stores are used, so neither array needs 16-byte alignment.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_and_si128(_mm_unpacklo_epi16(words, zero), keep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 1), _mm_and_si128(_mm_unpackhi_epi16(words, zero), keep));
    }
#endif
    // Converts what the pairs leave over, or all faces where SSE2 is absent. With 5 faces, the
    // vector loop stops at i = 4 and this one converts the last.
    for (; i < count; ++i) {
        const uint16_t* word = from[i].words;
        to[i].vertexA = word[0];
        to[i].vertexB = word[1];
        to[i].vertexC = word[2];
        to[i].material = 0;
    }
}

template <class T> void Replace(Model3DS& model, const Chunk& chunk, T*& slot, T* array, const char* what)
{
    // The slot starts as null in a zero-filled record, so a non-null one means that the record
    // already had such a list. Freeing it here keeps the old array from being lost; the new one
    // then belongs to the record until FreeModelArrays. The caller sets the matching count
    // afterwards.
    if (slot != nullptr) {
        model.Warn(chunk, what, Format("a second %s in one record replaces the first", what));
        delete[] slot;
    }
    slot = array;
}

// Reads up to count keys of a track, each with the spline fields its flags announce,
// appending them to keys; stops where the chunk ends.
void ReadKeys(Model3DS& model, Chunk& chunk, int valueCount, size_t count, std::vector<AuthoredKey>& keys)
{
    // A key without any spline fields: 18 bytes for three values, 22 for four.
    const size_t smallest = HEADER_SIZE + 4 * size_t(valueCount);
    // From a stream of unknown size the chunk's length is only declared: the keys
    // grow with what arrives.
    const uint64_t room = model.sizeKnown ? model.Remaining(chunk) / smallest : 1024;
    // Reserves no more than could fit. With 1800 bytes left and 18-byte keys at least, 100 entries
    // are reserved even when the header claims a million.
    keys.reserve(keys.size() + size_t(std::min<uint64_t>(count, room)));
    for (size_t i = 0; i < count; ++i) {
        uint8_t head[6];
        // A partial key is not appended, here or below, so keys holds whole keys only. The caller
        // sees from the list's size that the track ended early.
        if (model.ReadField(chunk, head, sizeof head) < sizeof head) {
            break;
        }
        // Flag bits 0x01..0x10: tension, continuity, bias, ease-to, ease-from follow.
        const uint16_t flags = LoadLe16(head + 4);
        // One float for each set bit among the low five. Flags 0x05 give two floats, 8 bytes,
        // before the key's values.
        const size_t splineBytes = 4 * size_t(std::popcount(unsigned(flags & 0x1F)));
        // Room for the largest key body: five spline floats and four values. A valueCount above 4
        // would overrun it.
        uint8_t values[20 + 16];
        const size_t want = splineBytes + 4 * size_t(valueCount);
        if (model.ReadField(chunk, values, want) < want) {
            break;
        }
        AuthoredKey key;
        key.frame = int32_t(LoadLe32(head));
        key.flags = flags;
        // Listed in the order of the flag bits, which is also the order of the floats in the file.
        // With flags 0x05, tension comes from bytes 0 to 3, bias from bytes 4 to 7, and the values
        // start at byte 8. Fields whose bit is clear stay as the key was constructed.
        float* spline[5] = {&key.tension, &key.continuity, &key.bias, &key.easeTo, &key.easeFrom};
        size_t at = 0;
        for (int bit = 0; bit < 5; ++bit) {
            if (flags & (1u << bit)) {
                *spline[bit] = F32(values + at);
                at += 4;
            }
        }
        for (int v = 0; v < valueCount; ++v) {
            key.value[v] = F32(values + splineBytes + 4 * size_t(v));
        }
        keys.push_back(key);
    }
}

// Reads a track's header and its keys. The described records take the first
// `described` of them: as many as the count's low half, read as a signed number,
// says. The authored track takes as many as the whole 32-bit count says; those the
// described reader would not read are read quietly, and what it would have reported
// of them is reported as before. False (and nothing read) when the header does not
// fit the chunk.
bool ReadTrackKeys(Model3DS& model, Chunk& chunk, int valueCount, AuthoredTrack& track, size_t& described)
{
    // Flags in bytes 0 and 1, the key count in bytes 10 to 13. The bytes between them are consumed
    // but not used.
    uint8_t header[14];
    if (!model.ReadExact(chunk, header, sizeof header)) {
        return false;
    }
    track.present = true;
    track.flags = LoadLe16(header);
    std::vector<AuthoredKey>& keys = track.keys;
    // The two counts differ once the number needs more than 15 bits. 65537 (0x00010001) is 1 here
    // and 65537 below; 40000 (0x9C40) is -25536 here and 40000 below.
    const int16_t declared = int16_t(LoadLe16(header + 10));
    const uint32_t declaredAll = LoadLe32(header + 10);
    described = 0;
    // The described records get no keys, but the authored track still reads up to its full count.
    // Problems among those keys are kept aside, while the negative count is reported after the
    // quiet depth is back to what it was.
    if (declared < 0) {
        ++model.quietDepth;
        ReadKeys(model, chunk, valueCount, declaredAll, keys);
        --model.quietDepth;
        model.Warn(chunk, "negative key count", Format("key count %d is negative, read as no keys", int(declared)));
        // The keys may end before the chunk does. Moving to its end leaves WalkChunks no rest to
        // report a second time.
        model.SkipChunk(chunk);
        return true;
    }
    // The element size is that of the smallest key, so this count is only an upper bound. Ten
    // position keys pass with 180 bytes left, yet with one spline float each they take 22 bytes,
    // and only 8 whole keys fit.
    const size_t count = CutCount(model, chunk, uint32_t(declared), HEADER_SIZE + 4 * size_t(valueCount), "key count");
    ReadKeys(model, chunk, valueCount, count, keys);
    // Taken before the further keys are appended to the same list below, so the first described
    // entries are the described reader's share.
    described = keys.size();
    // Reported only when the keys themselves are at fault; a file that ended or a chunk cut to its
    // parent has had its own diagnostic.
    if (keys.size() < count && !model.endOfFile && !WasCut(chunk)) {
        model.Warn(chunk, "track cut",
                   Format("the track ends inside key %zu of %zu; the keys before it are kept", keys.size(), count));
    }
    const uint64_t end = chunk.offset + chunk.length;
    // The first batch must be complete, otherwise the position is not at the start of a key. For a
    // count of 65537, one key has been read by now and up to 65536 more may follow.
    if (declaredAll > uint32_t(declared) && keys.size() == count && !model.endOfFile && model.position < end) {
        // To the described reader the rest is bytes after the track's fields.
        model.Warn(chunk, "unread bytes",
                   Format("%" PRIu64 " bytes after its fields are skipped", end - model.position));
        // The warning above has to come first: it uses the position, and once the chunk is
        // consumed WalkChunks no longer sees any unread bytes to report.
        ++model.quietDepth;
        ReadKeys(model, chunk, valueCount, declaredAll - count, keys);
        --model.quietDepth;
        model.SkipChunk(chunk);
    }
    return true;
}

// The described node a track or node chunk fills (null inside quietly read chunks,
// whose nodes are the authored mode's alone), with the no-record diagnostic as before.
ObjectRecord* DescribedNodeFor(Model3DS& model, const Chunk& chunk)
{
    // Asking LastNodeFor inside a quiet chunk would give the last object node, and a camera's or
    // light's track would then replace that node's keys.
    return model.quietDepth == 0 ? model.LastNodeFor(chunk) : nullptr;
}

// Reads a track into the authored node being read and, outside quietly read chunks,
// its first keys into the described node by fill.
template <class Fill>
void ReadTrack(Model3DS& model, Chunk& chunk, int valueCount, AuthoredTrack AuthoredNode::*member, Fill fill)
{
    // The pointers stay valid during the read, because reading a track adds no nodes to either
    // list.
    AuthoredNode* authored = model.CurrentAuthoredNode();
    ObjectRecord* node = DescribedNodeFor(model, chunk);
    AuthoredTrack track;
    size_t described = 0;
    // Outside quiet chunks an object node must exist. A track that follows its node's block
    // instead of lying inside it still fills the last object node; the authored node is null then,
    // and that part is left out.
    if ((node == nullptr && authored == nullptr) || (model.quietDepth == 0 && node == nullptr) ||
        !ReadTrackKeys(model, chunk, valueCount, track, described)) {
        model.SkipChunk(chunk);
        return;
    }
    // This has to run before the track is moved away below, since fill reads its keys. It runs
    // with no keys as well, so an empty track replaces an earlier one by an array of length 0.
    if (node != nullptr) {
        fill(*node, track.keys.data(), described);
    }
    if (authored != nullptr) {
        authored->*member = std::move(track);
    }
}

// The frame as the described records keep it: the low 16 bits, signed.
int32_t DescribedFrame(const AuthoredKey& key) { return int16_t(uint16_t(uint32_t(key.frame) & 0xFFFF)); }

AuthoredNodeKind NodeKindOf(uint16_t id)
{
    // The six ids named here are those that the rule table marks as Keyed, the only action that
    // calls this. Object nodes have an action of their own and keep the kind a new AuthoredNode
    // starts with.
    switch (id) {
    case CHUNK_AMBIENT_NODE: return AuthoredNodeKind::Ambient;
    case CHUNK_CAMERA_NODE: return AuthoredNodeKind::Camera;
    case CHUNK_TARGET_NODE: return AuthoredNodeKind::Target;
    case CHUNK_LIGHT_NODE: return AuthoredNodeKind::Light;
    case CHUNK_SPOT_TARGET_NODE: return AuthoredNodeKind::SpotTarget;
    case CHUNK_SPOT_NODE: return AuthoredNodeKind::SpotLight;
    default: return AuthoredNodeKind::Object;
    }
}

// The first nested chunk's percentage as a fraction (0x0030 whole, 0x0031 float).
bool ReadPercent(Model3DS& model, Chunk& chunk, float* fraction)
{
    // The nested header is read as plain bytes of the outer chunk and its length is not used; the
    // caller's quiet read skips what follows. On false the fraction keeps its old value. A whole
    // number of 75 gives 0.75, and values outside 0 to 100 are not clamped.
    uint8_t nested[HEADER_SIZE];
    uint8_t value[4];
    if (!model.ReadExact(chunk, nested, sizeof nested)) return false;
    const uint16_t id = LoadLe16(nested);
    if (id == CHUNK_PERCENT_INT && model.ReadExact(chunk, value, 2)) {
        *fraction = float(int16_t(LoadLe16(value))) / 100.0f;
        return true;
    }
    if (id == CHUNK_PERCENT_FLOAT && model.ReadExact(chunk, value, 4)) {
        *fraction = F32(value) / 100.0f;
        return true;
    }
    return false;
}

// The first nested chunk's colour as bytes (0x0011 and 0x0012 bytes, 0x0010 and 0x0013 floats).
bool ReadColour(Model3DS& model, Chunk& chunk, uint8_t rgb[3])
{
    uint8_t nested[HEADER_SIZE];
    uint8_t value[12];
    if (!model.ReadExact(chunk, nested, sizeof nested)) return false;
    const uint16_t id = LoadLe16(nested);
    if ((id == CHUNK_COLOUR_24 || id == CHUNK_LINEAR_COLOUR_24) && model.ReadExact(chunk, value, 3)) {
        // Copied only once all three bytes have arrived, so a short chunk leaves rgb as it was.
        std::copy(value, value + 3, rgb);
        return true;
    }
    if ((id == CHUNK_COLOUR_FLOAT || id == CHUNK_LINEAR_COLOUR_FLOAT) && model.ReadExact(chunk, value, 12)) {
        for (int c = 0; c < 3; ++c) {
            const float level = F32(value + 4 * c);  // NaN gives 0
            // The range tests come before the conversion, because turning a float that does not
            // fit into uint8_t is undefined. A level of 0.5 gives 127.5 + 0.5 = 128, and 2.0 gives
            // 255.
            rgb[c] = level > 0.0f ? (level < 1.0f ? uint8_t(level * 255.0f + 0.5f) : uint8_t(255)) : uint8_t(0);
        }
        return true;
    }
    return false;
}

// The authored material a material chunk fills, or null.
AuthoredMaterial* LastAuthoredMaterial(Model3DS& model, const Chunk& chunk)
{
    // Dispatch appends to both material lists together, so when a described material exists the
    // authored list has a last entry too, and it is the same material.
    return model.LastMaterialFor(chunk) != nullptr ? &model.authored.materials.back() : nullptr;
}

void AddObjectRecord(std::vector<ObjectRecord>& list, int32_t& count)
{
    ObjectRecord record;
    // Clearing all bytes covers both views of the unions: counts are 0 and pointers null whether
    // the record serves as an object or as a node. Replace and FreeModelArrays rely on those
    // nulls.
    std::memset(&record, 0, sizeof record);
    // The record is copied bit by bit, now and whenever the list grows. That is fine for its raw
    // pointers, because ObjectRecord has no destructor that would free them.
    list.push_back(record);
    ++count;
}

// True when the list is full: the block is then skipped whole, with a diagnostic.
bool ListFull(Model3DS& model, Chunk& child, int32_t count, const char* what)
{
    if (count < MAX_RECORDS) {
        return false;
    }
    // The same word names the kind that repeats fold by and fills in the text. Records up to the
    // cap are kept, and the skipped block's children are not visited.
    model.Warn(child, what, Format("more than %d %s; this one and the rest are skipped", MAX_RECORDS, what));
    model.SkipChunk(child);
    return true;
}

// Upper bound of the authored nodes of other kinds than objects (cameras, lights, targets).
constexpr size_t MAX_OTHER_NODES = size_t(MAX_RECORDS);

// Runs action on the chunk with its diagnostics kept aside, then skips what is left
// of it as the described reader did (reporting a file that ends inside it).
template <class Action> void Quietly(Model3DS& model, Chunk& child, Action action)
{
    // A depth and not a flag, because quiet chunks nest: a map scale inside an opacity map raises
    // it to 2, and diagnostics stay aside until both are done.
    ++model.quietDepth;
    action();
    --model.quietDepth;
    // The depth is already lowered, so a file that ends while the rest is skipped is reported
    // openly, unless an outer chunk is quiet too.
    model.SkipChunk(child);
}

void Dispatch(Model3DS& model, Chunk& child)
{
    // Unknown ids are skipped whole. Inside a quiet chunk only rules marked inQuiet run, and none
    // of those adds an object, a material or a node, so the described lists cannot change there.
    const ChunkRule* rule = FindChunkRule(child.id);
    if (rule == nullptr || (model.quietDepth > 0 && !rule->inQuiet)) {
        model.SkipChunk(child);
        return;
    }
    switch (rule->action) {
    case ChunkAction::Walk: model.WalkChunks(child); break;
    case ChunkAction::Object:
        if (ListFull(model, child, model.numObjects, "objects")) break;
        AddObjectRecord(model.objects, model.numObjects);
        // Kept in step with objects: the readers of matrices, cameras and smoothing groups take
        // the last entry of this list as the partner of the last object.
        model.authored.objects.emplace_back();
        (model.*rule->read)(child);
        break;
    case ChunkAction::Material: {
        if (ListFull(model, child, model.numMaterials, "materials")) break;
        Material material;
        std::memset(&material, 0, sizeof material);
        model.materials.push_back(material);
        model.authored.materials.emplace_back();
        // The index is entered under the name the zero-filled record has now; ReadMaterialName
        // moves it when the real name arrives. It must be pushed before the count goes up, while
        // numMaterials still equals the new material's index.
        model.materialsByName[""].push_back(model.numMaterials);
        ++model.numMaterials;
        model.WalkChunks(child);
        break;
    }
    case ChunkAction::Node: {
        if (ListFull(model, child, model.numNodes, "object nodes")) break;
        AddObjectRecord(model.nodes, model.numNodes);
        AuthoredNode node;
        // The index of the described record just added, which ties the two lists together.
        node.described = model.numNodes - 1;
        model.authored.nodes.push_back(node);
        // Saved because node blocks may nest; after the inner walk, chunks go to the outer
        // authored node again. An index is kept instead of a pointer, as the walk may add nodes
        // and move the list.
        const int32_t outer = model.authoredNode;
        model.authoredNode = int32_t(model.authored.nodes.size() - 1);
        model.WalkChunks(child);
        model.authoredNode = outer;
        break;
    }
    case ChunkAction::Keyed:
        Quietly(model, child, [&] {
            // The authored list holds the object nodes as well, so the share of the other kinds is
            // its size less numNodes. The return below leaves only this action; Quietly still
            // skips the chunk.
            if (model.authored.nodes.size() >= MAX_OTHER_NODES + size_t(model.numNodes)) {
                model.Warn(child, "nodes",
                           Format("more than %zu nodes of other kinds; the rest are skipped", MAX_OTHER_NODES));
                return;
            }
            AuthoredNode node;
            node.kind = NodeKindOf(child.id);
            model.authored.nodes.push_back(node);
            const int32_t outer = model.authoredNode;
            model.authoredNode = int32_t(model.authored.nodes.size() - 1);
            model.WalkChunks(child);
            model.authoredNode = outer;
        });
        break;
    case ChunkAction::Map: {
        const int32_t outerMaterial = model.authoredMapMaterial;
        AuthoredMap AuthoredMaterial::*const outerField = model.authoredMapField;
        // Cleared first, so that when there is no material to attach the map to, the values inside
        // it find no target and are dropped instead of going to an outer map.
        model.authoredMapMaterial = -1;
        model.authoredMapField = nullptr;
        if (!model.authored.materials.empty() && model.quietDepth == 0) {
            model.authoredMapMaterial = int32_t(model.authored.materials.size() - 1);
            model.authoredMapField = rule->map;
            // Set as soon as the map's chunk is met, so a map counts as present even if it names
            // no file.
            model.AuthoredMapBeingRead()->present = true;
        }
        // The depth decides where the file name inside goes: under a texture map
        // ReadTextureFileName fills the described material, under an opacity map, read quietly,
        // the authored map.
        if (rule->quiet) {
            Quietly(model, child, [&] { model.WalkChunks(child); });
        } else {
            model.WalkChunks(child);
        }
        model.authoredMapMaterial = outerMaterial;
        model.authoredMapField = outerField;
        break;
    }
    case ChunkAction::Read:
        if (rule->quiet) {
            // Quietly also moves to the chunk's end, so these readers may return early without
            // skipping anything themselves.
            Quietly(model, child, [&] { (model.*rule->read)(child); });
        } else {
            (model.*rule->read)(child);
        }
        break;
    case ChunkAction::Note:
        // The flag is all that is kept of such a chunk; its children are not visited.
        model.*rule->note = true;
        model.SkipChunk(child);
        break;
    }
}

// Rules for the authored mode alone, read quietly.
constexpr ChunkRule Quiet(uint16_t id, void (Model3DS::*read)(Chunk&), bool inQuiet = false)
{
    return ChunkRule{id, ChunkAction::Read, read, nullptr, false, true, inQuiet};
}

// The first entry with an id wins, so a second one for the same id would have no effect. The flags
// after the note member are fieldsOnly, quiet and inQuiet. fieldsOnly asks WalkChunks to report
// leftover bytes; it stays off for readers that walk children or skip their own rest, such as the
// vertex and face lists. The main chunk has no entry: LoadStream walks the root without looking it
// up, and one nested deeper is skipped as unknown.
constexpr ChunkRule RULES[] = {
    {CHUNK_MESH_DATA, ChunkAction::Walk},
    {CHUNK_TRIANGLE_MESH, ChunkAction::Walk},
    {CHUNK_TEXTURE_MAP, ChunkAction::Map, nullptr, nullptr, false, false, false, &AuthoredMaterial::texture},
    {CHUNK_OPACITY_MAP, ChunkAction::Map, nullptr, nullptr, false, true, false, &AuthoredMaterial::opacity},
    {CHUNK_KEYFRAMER, ChunkAction::Walk},
    {CHUNK_OBJECT, ChunkAction::Object, &Model3DS::ReadObjectBlock},
    {CHUNK_VERTEX_LIST, ChunkAction::Read, &Model3DS::ReadVertexList},
    {CHUNK_FACE_LIST, ChunkAction::Read, &Model3DS::ReadFaceList},
    {CHUNK_FACE_MATERIAL, ChunkAction::Read, &Model3DS::ReadFaceMaterialGroup, nullptr, true},
    {CHUNK_TEX_COORDS, ChunkAction::Read, &Model3DS::ReadTexCoords},
    {CHUNK_MATERIAL_NAME, ChunkAction::Read, &Model3DS::ReadMaterialName, nullptr, true},
    {CHUNK_DIFFUSE, ChunkAction::Read, &Model3DS::ReadDiffuseColour},
    {CHUNK_MAP_FILE, ChunkAction::Read, &Model3DS::ReadTextureFileName, nullptr, true, false, true},
    {CHUNK_MATERIAL, ChunkAction::Material},
    {CHUNK_OBJECT_NODE, ChunkAction::Node},
    {CHUNK_FRAMES, ChunkAction::Read, &Model3DS::ReadFrames, nullptr, true},
    {CHUNK_NODE_HEADER, ChunkAction::Read, &Model3DS::ReadNodeHeader, nullptr, false, false, true},
    {CHUNK_PIVOT, ChunkAction::Read, &Model3DS::ReadPivot, nullptr, true, false, true},
    {CHUNK_POSITION_TRACK, ChunkAction::Read, &Model3DS::ReadPositionTrack, nullptr, true, false, true},
    {CHUNK_ROTATION_TRACK, ChunkAction::Read, &Model3DS::ReadRotationTrack, nullptr, true, false, true},
    {CHUNK_SCALE_TRACK, ChunkAction::Read, &Model3DS::ReadScaleTrack, nullptr, true, false, true},
    {CHUNK_LIGHT, ChunkAction::Note, nullptr, &Model3DS::hasLights},
    // What only the authored mode reads.
    Quiet(CHUNK_SMOOTHING_GROUPS, &Model3DS::ReadSmoothingGroups),
    Quiet(CHUNK_CAMERA, &Model3DS::ReadCamera),
    Quiet(CHUNK_MESH_MATRIX, &Model3DS::ReadMeshMatrix),
    Quiet(CHUNK_SPECULAR, &Model3DS::ReadSpecularColour),
    Quiet(CHUNK_SHININESS, &Model3DS::ReadMaterialPercent),
    Quiet(CHUNK_SHININESS_STRENGTH, &Model3DS::ReadMaterialPercent),
    Quiet(CHUNK_TRANSPARENCY, &Model3DS::ReadMaterialPercent),
    Quiet(CHUNK_SELF_ILLUMINATION, &Model3DS::ReadMaterialPercent),
    Quiet(CHUNK_TWO_SIDED, &Model3DS::ReadTwoSided),
    Quiet(CHUNK_MAP_TILING, &Model3DS::ReadMapTiling, true),
    Quiet(CHUNK_MAP_U_SCALE, &Model3DS::ReadMapValue, true),
    Quiet(CHUNK_MAP_V_SCALE, &Model3DS::ReadMapValue, true),
    Quiet(CHUNK_MAP_U_OFFSET, &Model3DS::ReadMapValue, true),
    Quiet(CHUNK_MAP_V_OFFSET, &Model3DS::ReadMapValue, true),
    Quiet(CHUNK_MAP_ROTATION, &Model3DS::ReadMapValue, true),
    Quiet(CHUNK_CURRENT_FRAME, &Model3DS::ReadCurrentFrame),
    Quiet(CHUNK_NODE_ID, &Model3DS::ReadNodeId, true),
    Quiet(CHUNK_INSTANCE_NAME, &Model3DS::ReadInstanceName, true),
    Quiet(CHUNK_BOUNDS, &Model3DS::ReadBounds, true),
    Quiet(CHUNK_FIELD_OF_VIEW_TRACK, &Model3DS::ReadFieldOfViewTrack, true),
    Quiet(CHUNK_ROLL_TRACK, &Model3DS::ReadRollTrack, true),
    {CHUNK_AMBIENT_NODE, ChunkAction::Keyed},
    {CHUNK_CAMERA_NODE, ChunkAction::Keyed},
    {CHUNK_TARGET_NODE, ChunkAction::Keyed},
    {CHUNK_LIGHT_NODE, ChunkAction::Keyed},
    {CHUNK_SPOT_TARGET_NODE, ChunkAction::Keyed},
    {CHUNK_SPOT_NODE, ChunkAction::Keyed},
};

}  // namespace

// Null means that the reader has no use for the id. The pointer is into a constant table, so it
// stays valid for the life of the program.
const ChunkRule* FindChunkRule(uint16_t id)
{
    for (const ChunkRule& rule : RULES) {
        if (rule.id == id) return &rule;
    }
    return nullptr;
}

bool IsContainerChunk(uint16_t id)
{
    // Named here because the rule table does not list it. Object blocks and face lists also hold
    // children, but behind fields of their own, so their children do not start right after the
    // header and the answer for them is false.
    if (id == CHUNK_MAIN) return true;
    const ChunkRule* rule = FindChunkRule(id);
    return rule != nullptr && (rule->action == ChunkAction::Walk || rule->action == ChunkAction::Material ||
                               rule->action == ChunkAction::Node || rule->action == ChunkAction::Map ||
                               rule->action == ChunkAction::Keyed);
}

namespace {

// What a path that is not a regular file names, for its diagnostic.
const char* FileKindOf(mode_t mode)
{
    // There is no case for a symbolic link, because the mode comes from fstat on an open
    // descriptor, and opening has already followed the link.
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

// Only a regular file is read: it is opened without blocking, so that a FIFO with
// no writer or a device gives its one line at once.
bool Model3DS::Load(const char* path)
{
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Kept at once, before other calls can overwrite it.
    int error = errno;
    struct stat status {};
    std::string why;
    if (descriptor < 0) {
        why = std::strerror(error);
    } else if (fstat(descriptor, &status) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        why = std::string("it is ") + FileKindOf(status.st_mode) + ", not a model file";
    }
    FILE* stream = nullptr;
    if (why.empty()) {
        // The flag was wanted for the opening alone. It is cleared before the stream is made, so
        // that reads block in the usual way.
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        stream = fdopen(descriptor, "rb");
        if (stream == nullptr) why = std::strerror(errno);
    }
    if (stream == nullptr) {
        // Without a stream nothing else owns the descriptor. Once fdopen succeeds, fclose closes
        // both.
        if (descriptor >= 0) close(descriptor);
        GlobalDiagnostics().Report(std::string(path) + "|cannot open",
                                   Format("cannot open '%s': %s", path, why.c_str()));
        return false;
    }
    // No larger than the file, so that a small file costs a small buffer.
    const size_t bufferSize = size_t(std::clamp<off_t>(status.st_size, 1, off_t(STREAM_BUFFER_SIZE)));
    // The stream uses this memory until it is closed, so the buffer must outlive fclose below. The
    // lower bound of 1 in the size keeps it non-empty for an empty file.
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    // Has to come before the first operation on the stream; LoadStream seeks and reads at once.
    std::setvbuf(stream, buffer.get(), _IOFBF, bufferSize);
    const bool loaded = LoadStream(stream, path);
    std::fclose(stream);
    return loaded;
}

bool Model3DS::LoadStream(FILE* stream, const char* name)
{
    // Only the reader's state is reset from here on. Records already in the lists stay, and new
    // ones are appended after them, unless Clear was called first.
    file = stream;
    sourceName = name;
    position = 0;
    depth = 0;
    endOfFile = false;
    readFailed = false;
    outOfMemory = false;
    sizeKnown = false;
    fileSize = 0;
    streamStart = 0;
    quietDepth = 0;
    authoredNode = -1;
    authoredMapMaterial = -1;
    authoredMapField = nullptr;
    materialsByName.clear();
    // Materials of an earlier load stay findable. Going upwards keeps each list ascending, which
    // lets the last entry serve as the highest match.
    for (int32_t i = 0; i < numMaterials; ++i) {
        materialsByName[materials[i].name].push_back(i);
    }
    const off_t start = ftello(stream);
    // Finds the size by seeking to the end and back. A pipe fails here and the size stays unknown.
    // A stream may start beyond byte 0: with start 100 and end 1100 the file size is 1000, and
    // position 0 means stream offset 100.
    if (start >= 0 && fseeko(stream, 0, SEEK_END) == 0) {
        const off_t end = ftello(stream);
        if (fseeko(stream, start, SEEK_SET) == 0 && end >= start) {
            sizeKnown = true;
            streamStart = uint64_t(start);
            fileSize = uint64_t(end - start);
        }
    }
    // Without a size nothing limits the first read; the end of the file then shows itself as a
    // short read.
    limit = sizeKnown ? fileSize : UINT64_MAX;

    Chunk root = ReadChunkHeader();
    // The byte count is tested too, because a header that arrived only in part is filled up with
    // zeros and its id means nothing.
    hasMainChunk = root.bytesRead == HEADER_SIZE && root.id == CHUNK_MAIN;
    if (root.bytesRead < HEADER_SIZE) {
        // A failed read has given its own line already, and calling the file empty would be wrong
        // then.
        if (!readFailed) {
            GlobalDiagnostics().Report(
                sourceName + "|no header",
                Format("%s: %s", name,
                       root.bytesRead == 0 ? "the file is empty" : "the file is too short for a chunk header"));
        }
    } else if (root.length < HEADER_SIZE) {
        Warn(root, "length below header",
             Format("declares length %" PRIu32 ", below its 6-byte header; nothing is read", root.length));
    } else {
        if (sizeKnown && root.length > fileSize) {
            // A root that is not the main chunk and overruns the file: most likely no model at all.
            Warn(root, "file ends",
                 Format("declares %" PRIu32 " bytes but the file ends %" PRIu64 " bytes after its start%s", root.length,
                        fileSize,
                        root.id != CHUNK_MAIN ? "; it does not look like a 3DS file (they start with chunk 0x4D4D)"
                                              : ""));
            // The declared length stays in declaredLength, so WasCut is true for the root and
            // follow-on problems are not reported again. For a file of 1000 bytes whose root
            // declares 1200, length becomes 1000. The cast loses nothing, since fileSize is below
            // a 32-bit length here.
            root.length = uint32_t(fileSize);
        } else if (root.id != CHUNK_MAIN) {
            Warn(root, "not main",
                 "the first chunk is not the main chunk; it does not look like a 3DS file (they start with "
                 "chunk 0x4D4D)");
        }
        // Memory that runs out ends the walk, never the program: the records read so far
        // stay, and the load counts as failed.
        try {
            WalkChunks(root);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            GlobalDiagnostics().Report(
                sourceName + "|no memory",
                Format("%s: not enough memory to read the model at offset %" PRIu64, sourceName.c_str(), position));
        }
    }
    // The stream belongs to the caller, who may close it right after this returns.
    file = nullptr;
    // Malformed content does not count as failure: an empty file or a text also gives true, and
    // hasMainChunk is what tells such a file from a model.
    return !readFailed && !outOfMemory;
}

Chunk Model3DS::ReadChunkHeader()
{
    Chunk chunk{};
    chunk.offset = position;
    uint8_t bytes[HEADER_SIZE] = {};
    // A short header leaves the remaining bytes at zero; the caller has to compare bytesRead with
    // 6 before it uses the id or the length. The caller also sets the limit for this read.
    chunk.bytesRead = uint32_t(ReadRaw(*this, bytes, HEADER_SIZE));
    chunk.id = LoadLe16(bytes);
    chunk.length = LoadLe32(bytes + 2);
    chunk.declaredLength = chunk.length;
    return chunk;
}

void Model3DS::SkipChunk(Chunk& chunk)
{
    // The target is the chunk's absolute end, so it does not matter how much was read before, and
    // a second call does nothing.
    if (!SkipTo(chunk.offset + chunk.length)) {
        ReportFileEnd(*this, chunk);
    }
    // Taken from the position, so that bytes consumed by nested children count as well.
    chunk.bytesRead = uint32_t(position - chunk.offset);
}

int32_t Model3DS::ReadString(char* destination)
{
    int32_t count = 0;
    size_t stored = 0;
    stringCut = false;
    // Assumed until a zero byte is met, which covers both other ways out of the loop: the limit
    // and the end of the file.
    stringUnterminated = true;
    while (position < limit) {
        // The unlocked call saves taking the stream's lock for every character; no other thread
        // may use the stream meanwhile.
        const int c = getc_unlocked(file);
        if (c == EOF) {
            NoteShortRead(*this);
            break;
        }
        ++position;
        ++count;
        if (c == 0) {
            stringUnterminated = false;
            break;
        }
        // Characters beyond the capacity are still consumed and counted, so the fields after the
        // name are read from the right place. The destination needs 256 bytes, for 255 characters
        // and the zero.
        if (stored < NAME_CAPACITY) {
            destination[stored++] = char(c);
        } else {
            stringCut = true;
        }
    }
    destination[stored] = '\0';
    return count;
}

void Model3DS::WalkChunks(Chunk& parent)
{
    // Fields read before the walk, such as an object's name or the faces of a list, are already in
    // bytesRead, so the children start right after them.
    if (parent.bytesRead >= parent.length) {
        return;
    }
    if (depth >= MAX_DEPTH) {
        Warn(parent, "nested too deep", Format("its children lie deeper than %d levels and are skipped", MAX_DEPTH));
        // Nothing is consumed here; the loop one level up moves on to this chunk's end.
        return;
    }
    ++depth;
    const uint64_t parentEnd = parent.offset + parent.length;
    while (parent.bytesRead < parent.length && !endOfFile) {
        const uint32_t remaining = parent.length - parent.bytesRead;
        if (remaining < HEADER_SIZE) {
            // A remainder of 1 to 5 bytes in a cut chunk comes from the cut, which has been
            // reported.
            if (WasCut(parent)) {
                break;
            }
            Warn(parent, "stray bytes",
                 Format("%" PRIu32 " bytes after its last child, too few for a chunk, are skipped", remaining));
            break;
        }
        // Must be set again on each pass, because the previous child narrowed the limit to its own
        // end. Without this the next header would read as 0 bytes.
        limit = parentEnd;
        Chunk child = ReadChunkHeader();
        if (child.bytesRead < HEADER_SIZE) {
            // At least 6 bytes were left in the parent, so a shorter header means that the file
            // ended, and the parent is the chunk that lacks bytes.
            ReportFileEnd(*this, parent);
            break;
        }
        if (child.length < HEADER_SIZE) {
            Warn(child, "length below header",
                 Format("declares length %" PRIu32 ", below its 6-byte header; the rest of its parent is skipped",
                        child.length));
            // The next child cannot be found from such a length, and a length of 0 would keep the
            // loop on the spot. The rest is skipped one level up.
            break;
        }
        // Cut to the parent's end, which lies within the file; only a chunk that reaches
        // beyond what its parent declared is at fault itself.
        const uint64_t declaredEnd = child.offset + child.length;
        if (declaredEnd > parentEnd) {
            // Take a parent at offset 0 that declared 1200 bytes and was cut to 1000. A child at
            // 900 declaring 250 ends at 1150, within what the parent declared, and is cut to 100
            // bytes in silence. One declaring 400 ends at 1300 and is reported.
            if (declaredEnd > parent.offset + parent.declaredLength) {
                Warn(child, "beyond parent",
                     Format("declares %" PRIu32 " bytes, beyond its parent's end; it is read up to %" PRIu64,
                            child.length, parentEnd - child.offset));
            }
            child.length = uint32_t(parentEnd - child.offset);
        }
        const uint64_t childEnd = child.offset + child.length;
        // A reader can therefore not run into the next chunk. After a nested walk the limit is
        // that of the last child, so a reader has to take its own fields before it walks its
        // children.
        limit = childEnd;
        Dispatch(*this, child);
        // Readers may stop early on bad input or leave bytes they do not know. Whatever they did,
        // the position is brought to the child's end here, which keeps the walk in step.
        if (!endOfFile && position < childEnd) {
            if (const ChunkRule* rule = FindChunkRule(child.id); rule != nullptr && rule->fieldsOnly) {
                Warn(child, "unread bytes",
                     Format("%" PRIu64 " bytes after its fields are skipped", childEnd - position));
            }
            if (!SkipTo(childEnd)) {
                ReportFileEnd(*this, child);
            }
        }
        // Nested reads count towards the child alone, so its whole length, header included, is
        // added to the parent here.
        parent.bytesRead += child.length;
    }
    // The breaks above all lead here, and the early returns come before the depth is raised, so
    // the count stays balanced.
    --depth;
}

void Model3DS::ReadObjectBlock(Chunk& chunk)
{
    char name[256] = {};
    ReadName(*this, chunk, name);
    // Stored before the walk: a nested object block would append to the list, and back() would
    // then be a different record.
    std::memcpy(objects.back().name, name, sizeof name);
    WalkChunks(chunk);
}

void Model3DS::ReadVertexList(Chunk& chunk)
{
    ObjectRecord* object = LastObjectFor(chunk);
    uint8_t countBytes[2];
    if (object == nullptr || !ReadExact(chunk, countBytes, 2)) {
        SkipChunk(chunk);
        return;
    }
    size_t count = CutCount(*this, chunk, LoadLe16(countBytes), sizeof(Vec3), "vertex count");
    // Reading may lower count when the file ends, so the loop and the stored number use the value
    // after this call.
    Vec3* vertices = ReadArray<Vec3>(*this, chunk, count);
    for (size_t i = 0; i < count; ++i) {
        // The file's y and z trade places: (1, 2, 3) is stored as (1, 3, 2).
        std::swap(vertices[i].y, vertices[i].z);
    }
    Replace(*this, chunk, object->vertices, vertices, "vertex list");
    object->numVertices = int32_t(count);
    SkipChunk(chunk);
}

void Model3DS::ReadFaceList(Chunk& chunk)
{
    ObjectRecord* object = LastObjectFor(chunk);
    uint8_t countBytes[2];
    if (object == nullptr || !ReadExact(chunk, countBytes, 2)) {
        SkipChunk(chunk);
        return;
    }
    // Kept apart from count, which may shrink, to decide at the end whether child chunks can
    // follow the faces.
    const size_t declared = LoadLe16(countBytes);
    size_t count = CutCount(*this, chunk, uint32_t(declared), sizeof(FileFace), "face count");
    Face* faces;
    if (sizeKnown) {
        // The file holds them all: convert block by block through a small buffer.
        faces = new Face[count];
        FileFace block[4096];
        size_t done = 0;
        while (done < count) {
            // Blocks of at most 4096 faces, 32 KiB in the file: 10000 faces are read as 4096, 4096
            // and 1808.
            const size_t want = std::min(count - done, sizeof block / sizeof block[0]);
            const size_t got = ReadField(chunk, block, want * sizeof(FileFace)) / sizeof(FileFace);
            ConvertFaces(block, got, faces + done);
            done += got;
            // Only a file that ends early gives fewer than asked for, since count already fits the
            // chunk. The array is then cut to the whole faces that were read.
            if (got < want) {
                faces = Shrink(faces, done);
                count = done;
                break;
            }
        }
    } else {
        // With an unknown size the file's faces are gathered first, so that the larger Face array
        // is allocated only for faces that exist.
        std::unique_ptr<FileFace[]> fileFaces(ReadArray<FileFace>(*this, chunk, count));
        faces = new Face[count];
        ConvertFaces(fileFaces.get(), count, faces);
    }
    Replace(*this, chunk, object->faces, faces, "face list");
    object->numFaces = int32_t(count);
    // Fewer faces than declared: what is left is part of a face, not a child chunk.
    if (count < declared) {
        SkipChunk(chunk);
        return;
    }
    // The children, material groups and smoothing groups, work on the object's faces and face
    // count, so both are stored before this walk.
    WalkChunks(chunk);
}

void Model3DS::ReadFaceMaterialGroup(Chunk& chunk)
{
    ObjectRecord* object = LastObjectFor(chunk);
    if (object == nullptr) {
        SkipChunk(chunk);
        return;
    }
    char name[256] = {};
    ReadName(*this, chunk, name);
    uint8_t countBytes[2];
    if (!ReadExact(chunk, countBytes, 2)) {
        return;
    }
    size_t count = CutCount(*this, chunk, LoadLe16(countBytes), 2, "face index count");
    std::unique_ptr<uint16_t[]> indices(ReadArray<uint16_t>(*this, chunk, count));
    // The highest index whose name matches wins; no match gives 0.
    int32_t material = 0;
    // Only materials read so far are found; a group that names a later one gets 0. find is used so
    // that an unknown name adds no entry, and a list can be empty after ReadMaterialName has moved
    // its last index away.
    const auto match = materialsByName.find(name);
    if (match != materialsByName.end() && !match->second.empty()) {
        material = match->second.back();
    }
    size_t ignored = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint16_t f = indices[k];
        // An object without faces has a count of 0, so its null array is not touched.
        if (f < object->numFaces) {
            object->faces[f].material = material;
        } else {
            ++ignored;
        }
    }
    if (ignored > 0) {
        Warn(chunk, "face index out of range",
             Format("%zu face indices not below the face count %" PRId32 " are ignored", ignored, object->numFaces));
    }
}

void Model3DS::ReadTexCoords(Chunk& chunk)
{
    ObjectRecord* object = LastObjectFor(chunk);
    uint8_t countBytes[2];
    if (object == nullptr || !ReadExact(chunk, countBytes, 2)) {
        SkipChunk(chunk);
        return;
    }
    size_t count = CutCount(*this, chunk, LoadLe16(countBytes), sizeof(TexCoord), "texture coordinate count");
    TexCoord* texCoords = ReadArray<TexCoord>(*this, chunk, count);
    for (size_t i = 0; i < count; ++i) {
        // Turns the vertical axis over: 0.25 becomes 0.75.
        texCoords[i].v = 1.0f - texCoords[i].v;
    }
    Replace(*this, chunk, object->texCoords, texCoords, "texture coordinate list");
    // Set for an empty list as well, so the flag can be true while numTexCoords is 0. The number
    // also need not match the vertex count.
    object->hasTexCoords = true;
    object->numTexCoords = int32_t(count);
    SkipChunk(chunk);
}

void Model3DS::ReadMaterialName(Chunk& chunk)
{
    Material* material = LastMaterialFor(chunk);
    if (material == nullptr) {
        SkipChunk(chunk);
        return;
    }
    char name[256] = {};
    ReadName(*this, chunk, name);
    // The last material holds the highest index, so it is last in its name's list.
    const int32_t index = numMaterials - 1;
    // Looked up by the old name, so this has to happen before the new name is copied into the
    // record below.
    std::vector<int32_t>& before = materialsByName[material->name];
    if (!before.empty() && before.back() == index) {
        before.pop_back();
    }
    // If material 2 is last in its old name's list, that entry is removed and 2 is appended here.
    // It is the highest index so far, so the new list stays ascending too. A second name chunk
    // moves it once more.
    materialsByName[name].push_back(index);
    std::memcpy(material->name, name, sizeof name);
}

void Model3DS::ReadDiffuseColour(Chunk& chunk)
{
    Material* material = LastMaterialFor(chunk);
    uint8_t nestedHeader[HEADER_SIZE];
    uint8_t rgb[3];
    // The three bytes after the nested chunk's header, whatever its kind.
    if (material != nullptr && ReadExact(chunk, nestedHeader, sizeof nestedHeader) &&
        ReadExact(chunk, rgb, sizeof rgb)) {
        // Reached only when all three bytes were read; a short chunk leaves the colour as it was.
        material->r = rgb[0];
        material->g = rgb[1];
        material->b = rgb[2];
    }
    SkipChunk(chunk);
}

void Model3DS::ReadTextureFileName(Chunk& chunk)
{
    if (quietDepth > 0) {
        // an opacity map's file: the authored mode's alone
        char name[256] = {};
        ReadName(*this, chunk, name);
        // Null when the map has no material to belong to; the name is read all the same and then
        // dropped.
        if (AuthoredMap* map = AuthoredMapBeingRead()) map->file = name;
        return;
    }
    Material* material = LastMaterialFor(chunk);
    if (material == nullptr) {
        SkipChunk(chunk);
        return;
    }
    char name[256] = {};
    ReadName(*this, chunk, name);
    std::memcpy(material->textureFile, name, sizeof name);
    material->hasTexture = true;
}

void Model3DS::ReadFrames(Chunk& chunk)
{
    uint8_t frames[8];
    // The first number is the start frame, the second the end. Both are stored as they come,
    // without comparing them, and only if all 8 bytes are there.
    if (ReadExact(chunk, frames, sizeof frames)) {
        endFrame = int32_t(LoadLe32(frames + 4));
        authored.hasFrames = true;
        authored.startFrame = int32_t(LoadLe32(frames));
        authored.endFrame = endFrame;
    }
}

void Model3DS::ReadNodeHeader(Chunk& chunk)
{
    AuthoredNode* authoredRecord = CurrentAuthoredNode();
    ObjectRecord* node = DescribedNodeFor(*this, chunk);
    if (node != nullptr || authoredRecord != nullptr) {
        char name[256] = {};
        ReadName(*this, chunk, name);
        if (node != nullptr) std::memcpy(node->name, name, sizeof name);
        // Two flag words, then the parent's node id; 0xFFFF is none.
        uint8_t fields[6];
        // ReadField instead of ReadExact: a header that stops after the name gives no "too short"
        // diagnostic. The name is kept, and flags and parent stay as they were.
        const bool complete = ReadField(chunk, fields, sizeof fields) == sizeof fields;
        // Judged by object nodes alone; in a quiet chunk node is null, so the parent of a camera
        // or light does not set the flag.
        if (node != nullptr && complete && LoadLe16(fields + 4) != 0xFFFF) {
            hasHierarchy = true;
        }
        if (authoredRecord != nullptr) {
            authoredRecord->hasHeader = true;
            authoredRecord->name = name;
            if (complete) {
                authoredRecord->flags1 = LoadLe16(fields);
                authoredRecord->flags2 = LoadLe16(fields + 2);
                const uint16_t parent = LoadLe16(fields + 4);
                authoredRecord->parent = parent == 0xFFFF ? -1 : int32_t(parent);
            }
        }
    }
    SkipChunk(chunk);
}

namespace {

// Keeps the file's axis order, unlike ReadVertexList, which swaps y and z.
Vec3 Vec3At(const uint8_t* p) { return Vec3{F32(p), F32(p + 4), F32(p + 8)}; }

}  // namespace

void Model3DS::ReadPivot(Chunk& chunk)
{
    uint8_t pivot[12];
    // Read before the node is looked up, so that a pivot outside any node is consumed and not
    // reported as unread bytes.
    if (ReadExact(chunk, pivot, sizeof pivot)) {
        if (AuthoredNode* node = CurrentAuthoredNode()) {
            node->hasPivot = true;
            node->pivot = Vec3At(pivot);
        }
    }
}

void Model3DS::ReadPositionTrack(Chunk& chunk)
{
    ReadTrack(*this, chunk, 3, &AuthoredNode::position, [&](ObjectRecord& node, const AuthoredKey* keys, size_t n) {
        PositionKey* array = new PositionKey[n];
        for (size_t i = 0; i < n; ++i) {
            const AuthoredKey& key = keys[i];
            // The third value goes to y and the second to z, the same swap as for vertices, so
            // keys and meshes share one set of axes.
            array[i] = PositionKey{DescribedFrame(key), key.value[0], key.value[2], key.value[1]};
        }
        Replace(*this, chunk, node.positionKeys, array, "position track");
        node.numPositionKeys = int32_t(n);
    });
}

void Model3DS::ReadRotationTrack(Chunk& chunk)
{
    ReadTrack(*this, chunk, 4, &AuthoredNode::rotation, [&](ObjectRecord& node, const AuthoredKey* keys, size_t n) {
        RotationKey* array = new RotationKey[n];
        for (size_t i = 0; i < n; ++i) {
            const float a = keys[i].value[0];
            const float x = keys[i].value[1];
            const float y = keys[i].value[2];
            const float z = keys[i].value[3];
            float angle;
            if (i == 0) {
                // A first angle of 2.0 is stored as 0.43.
                angle = a - ANGLE_OFFSET;
            } else {
                // ((Z + Y) + X) * A + previous angle, one float operation at a time.
                float weight = z + y;
                // Added in separate steps because float addition rounds each time, and another
                // grouping could change the last bits of the angle.
                weight = weight + x;
                const float turn = weight * a;
                // Needs the previous entry finished, so the keys must be filled in ascending
                // order. After a first angle of 0.43, a key with angle 0.5 and axis (0, 0, 1) has
                // weight 1 and turn 0.5, which gives 0.93.
                angle = turn + array[i - 1].angle;
            }
            array[i].frame = DescribedFrame(keys[i]);
            array[i].angle = angle;
            // The squares of the axis components, with y and z exchanged: axis (0, 0, 1) gives wx
            // 0, wy 1, wz 0.
            array[i].wx = x * x;
            array[i].wy = z * z;
            array[i].wz = y * y;
        }
        Replace(*this, chunk, node.rotationKeys, array, "rotation track");
        node.numRotationKeys = int32_t(n);
    });
}

void Model3DS::ReadScaleTrack(Chunk& chunk)
{
    ReadTrack(*this, chunk, 3, &AuthoredNode::scale, [&](ObjectRecord& node, const AuthoredKey* keys, size_t n) {
        ScaleKey* array = new ScaleKey[n];
        for (size_t i = 0; i < n; ++i) {
            const AuthoredKey& key = keys[i];
            // The three factors keep the order they have in the file.
            array[i] = ScaleKey{DescribedFrame(key), key.value[0], key.value[1], key.value[2]};
        }
        Replace(*this, chunk, node.scaleKeys, array, "scale track");
        // Shares its storage with hasTexCoords. That works because node records are kept in a list
        // of their own, which ReadTexCoords does not touch.
        node.numScaleKeys = int32_t(n);
    });
}

void Model3DS::ReadFieldOfViewTrack(Chunk& chunk)
{
    // The empty fill is not called: this chunk's rule is quiet, so no described node is looked up
    // and the track goes to the authored node alone.
    ReadTrack(*this, chunk, 1, &AuthoredNode::fieldOfView, [](ObjectRecord&, const AuthoredKey*, size_t) {});
}

void Model3DS::ReadRollTrack(Chunk& chunk)
{
    ReadTrack(*this, chunk, 1, &AuthoredNode::roll, [](ObjectRecord&, const AuthoredKey*, size_t) {});
}

void Model3DS::ReadMeshMatrix(Chunk& chunk)
{
    uint8_t values[48];
    if (LastObjectFor(chunk) == nullptr || !ReadExact(chunk, values, sizeof values)) return;
    AuthoredObject& object = authored.objects.back();
    object.hasMatrix = true;
    // Four rows of three floats, 12 bytes a row: row 3 starts at byte 36.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) object.matrix[row][column] = F32(values + 12 * row + 4 * column);
}

void Model3DS::ReadSmoothingGroups(Chunk& chunk)
{
    // Set before any check, so the list is noted even when no object precedes it or its words are
    // missing.
    hasSmoothingGroups = true;
    ObjectRecord* object = LastObjectFor(chunk);
    if (object == nullptr) return;
    // One 32-bit word per face of the object, no count of its own.
    const size_t faces = object->faces != nullptr ? size_t(std::max(object->numFaces, 0)) : 0;
    // The face list must have been read before, as it supplies the number. With 12 faces and 40
    // bytes left, 10 words are read; words beyond the face count are left for the quiet skip.
    size_t count = std::min<size_t>(faces, size_t(Remaining(chunk) / 4));
    std::unique_ptr<uint32_t[]> words(ReadArray<uint32_t>(*this, chunk, count));
    // Compared after the read, so it covers a chunk that is too small as well as a file that
    // ended.
    if (count < faces) {
        Warn(chunk, "smoothing groups cut",
             Format("smoothing groups for %zu of %zu faces; the others are in none", count, faces));
    }
    authored.objects.back().smoothing.assign(words.get(), words.get() + count);
}

void Model3DS::ReadCamera(Chunk& chunk)
{
    hasCameras = true;
    uint8_t values[32];
    if (LastObjectFor(chunk) == nullptr || !ReadExact(chunk, values, sizeof values)) return;
    AuthoredObject& object = authored.objects.back();
    object.hasCamera = true;
    // Two vectors of 12 bytes, then two floats at bytes 24 and 28. The vectors keep the file's
    // axis order.
    object.camera = AuthoredCamera{Vec3At(values), Vec3At(values + 12), F32(values + 24), F32(values + 28)};
}

void Model3DS::ReadSpecularColour(Chunk& chunk)
{
    AuthoredMaterial* material = LastAuthoredMaterial(*this, chunk);
    // The flag is raised only for a colour read in full, so black from the file can be told from
    // no colour at all.
    if (material != nullptr && ReadColour(*this, chunk, material->specular)) material->hasSpecular = true;
}

void Model3DS::ReadMaterialPercent(Chunk& chunk)
{
    AuthoredMaterial* material = LastAuthoredMaterial(*this, chunk);
    if (material == nullptr) return;
    // The rule table sends four chunk ids here, so the last alternative stands for the
    // self-illumination chunk.
    float* field = chunk.id == CHUNK_SHININESS            ? &material->shininess
                   : chunk.id == CHUNK_SHININESS_STRENGTH ? &material->shininessStrength
                   : chunk.id == CHUNK_TRANSPARENCY       ? &material->transparency
                                                          : &material->selfIllumination;
    // The result is not needed: when no percentage can be read, the field keeps the value it had.
    ReadPercent(*this, chunk, field);
}

void Model3DS::ReadTwoSided(Chunk& chunk)
{
    // The chunk's presence is the setting; its payload is not looked at.
    if (AuthoredMaterial* material = LastAuthoredMaterial(*this, chunk)) material->twoSided = true;
}

void Model3DS::ReadMapTiling(Chunk& chunk)
{
    uint8_t flags[2];
    AuthoredMap* map = AuthoredMapBeingRead();
    if (map != nullptr && ReadExact(chunk, flags, sizeof flags)) map->tiling = LoadLe16(flags);
}

void Model3DS::ReadMapValue(Chunk& chunk)
{
    uint8_t value[4];
    AuthoredMap* map = AuthoredMapBeingRead();
    if (map == nullptr || !ReadExact(chunk, value, sizeof value)) return;
    // Five chunk ids come here, and the last alternative takes the rotation. The pointer into the
    // map holds until the assignment, since nothing in between adds a material.
    float* field = chunk.id == CHUNK_MAP_U_SCALE    ? &map->uScale
                   : chunk.id == CHUNK_MAP_V_SCALE  ? &map->vScale
                   : chunk.id == CHUNK_MAP_U_OFFSET ? &map->uOffset
                   : chunk.id == CHUNK_MAP_V_OFFSET ? &map->vOffset
                                                    : &map->rotation;
    *field = F32(value);
}

void Model3DS::ReadCurrentFrame(Chunk& chunk)
{
    uint8_t frame[4];
    if (ReadExact(chunk, frame, sizeof frame)) {
        authored.hasCurrentFrame = true;
        authored.currentFrame = int32_t(LoadLe32(frame));
    }
}

void Model3DS::ReadNodeId(Chunk& chunk)
{
    uint8_t id[2];
    AuthoredNode* node = CurrentAuthoredNode();
    // The parent field of a node header refers to such ids, not to positions in the node list.
    if (node != nullptr && ReadExact(chunk, id, sizeof id)) node->id = LoadLe16(id);
}

void Model3DS::ReadInstanceName(Chunk& chunk)
{
    AuthoredNode* node = CurrentAuthoredNode();
    if (node == nullptr) return;
    char name[256] = {};
    ReadName(*this, chunk, name);
    node->instance = name;
}

void Model3DS::ReadBounds(Chunk& chunk)
{
    uint8_t values[24];
    AuthoredNode* node = CurrentAuthoredNode();
    if (node == nullptr || !ReadExact(chunk, values, sizeof values)) return;
    node->hasBounds = true;
    // Minimum first, maximum after it, as the file gives them; the two are not compared or
    // reordered.
    node->boundsMin = Vec3At(values);
    node->boundsMax = Vec3At(values + 12);
}

size_t Model3DS::ReadField(Chunk& chunk, void* destination, size_t n)
{
    // A request beyond the chunk's end is cut and not reported here. With 10 bytes left and 14
    // asked for, 10 are read and returned; ReadExact turns that into a diagnostic.
    const size_t ask = size_t(std::min<uint64_t>(n, Remaining(chunk)));
    const size_t got = ReadRaw(*this, destination, ask);
    chunk.bytesRead += uint32_t(got);
    // Compared with ask, not n, so this means that the file ended and not merely the chunk.
    if (got < ask) {
        ReportFileEnd(*this, chunk);
    }
    return got;
}

bool Model3DS::ReadExact(Chunk& chunk, void* destination, size_t n)
{
    const size_t got = ReadField(chunk, destination, n);
    // The two exceptions have been reported already, the file's end by ReadField and the cut by
    // whoever cut the chunk. Bytes that were read stay consumed even when the result is false.
    if (got < n && !endOfFile && !WasCut(chunk)) {
        Warn(chunk, "too short", Format("its %" PRIu32 " bytes are too few for its fields", chunk.length));
    }
    return got == n;
}

bool Model3DS::SkipTo(uint64_t target)
{
    // The position moves forwards only; a target already passed counts as reached.
    if (position >= target) {
        return true;
    }
    // A target beyond the file is not sought, because seeking past the end succeeds without an
    // error; the read loop below finds the end instead. The stream's start is added, as positions
    // count from the file's first byte.
    if (sizeKnown && target <= fileSize && fseeko(file, off_t(streamStart + target), SEEK_SET) == 0) {
        position = target;
        return true;
    }
    char scratch[16384];
    while (position < target) {
        // Reads and discards where seeking is not possible. It goes past limit on purpose, since
        // that may still be the end of an inner chunk.
        const size_t ask = size_t(std::min<uint64_t>(sizeof scratch, target - position));
        const size_t got = std::fread(scratch, 1, ask, file);
        position += got;
        if (got < ask) {
            NoteShortRead(*this);
            return false;
        }
    }
    return true;
}

uint64_t Model3DS::Remaining(const Chunk& chunk) const
{
    // Tested before subtracting, because an unsigned difference below zero would turn into a huge
    // number of bytes.
    return chunk.length > chunk.bytesRead ? chunk.length - chunk.bytesRead : 0;
}

void Model3DS::Warn(const Chunk& chunk, const char* problem, const std::string& text)
{
    // Holds no offset, so the same problem in many chunks folds into one kind; the offset appears
    // only in the line.
    std::string kind = sourceName + "|" + problem;
    std::string line = Format("%s: chunk 0x%04X at offset %" PRIu64 ": %s", sourceName.c_str(), unsigned(chunk.id),
                              chunk.offset, text.c_str());
    if (quietDepth > 0) {
        // Past the cap further reports are dropped, so a damaged file cannot fill memory with
        // them.
        if (authored.quietReports.size() < AuthoredScene::MAX_QUIET_REPORTS) {
            authored.quietReports.emplace_back(std::move(kind), std::move(line));
        }
        return;
    }
    GlobalDiagnostics().Report(kind, line);
}

ObjectRecord* Model3DS::LastObjectFor(const Chunk& chunk)
{
    if (objects.empty()) {
        Warn(chunk, "no record", "no object block precedes it; it is skipped");
        return nullptr;
    }
    // The last object read, not necessarily the one around the chunk: a mesh chunk outside an
    // object block fills it too. The pointer holds only until another object is added.
    return &objects.back();
}

Material* Model3DS::LastMaterialFor(const Chunk& chunk)
{
    if (materials.empty()) {
        Warn(chunk, "no record", "no material block precedes it; it is skipped");
        return nullptr;
    }
    return &materials.back();
}

AuthoredNode* Model3DS::CurrentAuthoredNode()
{
    // Worked out from the index on each call, because adding nodes may move the list. A pointer
    // from here must not be kept across a walk.
    return authoredNode >= 0 && size_t(authoredNode) < authored.nodes.size() ? &authored.nodes[size_t(authoredNode)]
                                                                             : nullptr;
}

ObjectRecord* Model3DS::LastNodeFor(const Chunk& chunk)
{
    if (nodes.empty()) {
        Warn(chunk, "no record", "no object node precedes it; it is skipped");
        return nullptr;
    }
    // Unlike authoredNode, this does not end with the node's block, so later tracks outside a node
    // still reach the last object node.
    return &nodes.back();
}
