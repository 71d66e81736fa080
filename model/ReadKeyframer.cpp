// The 3DS reader's keyframer payloads: the frame range, node headers, pivots and the
// key tracks. A track goes whole to the authored node being read and, for an object
// node, its first keys to the classic node record as the classic reader reads them.
#include <cinttypes>
#include <cstring>

#include "model/ChunkReading.h"
#include "model/Chunks.h"

using namespace read3ds;

namespace {

constexpr float ANGLE_OFFSET = 1.57f;

// Reads up to count keys of a track, each with the spline fields its flags announce,
// appending them to keys; stops where the chunk ends.
void ReadKeys(Model3DS& model, Chunk& chunk, int valueCount, size_t count, std::vector<AuthoredKey>& keys)
{
    const size_t smallest = HEADER_SIZE + 4 * size_t(valueCount);
    // From a stream of unknown size the chunk's length is only declared: the keys
    // grow with what arrives.
    const uint64_t room = model.reader.sizeKnown ? model.Remaining(chunk) / smallest : 1024;
    keys.reserve(keys.size() + size_t(std::min<uint64_t>(count, room)));
    for (size_t i = 0; i < count; ++i) {
        uint8_t head[6];
        if (model.ReadField(chunk, head, sizeof head) < sizeof head) {
            break;
        }
        // Flag bits 0x01..0x10: tension, continuity, bias, ease-to, ease-from follow.
        const uint16_t flags = LoadLe16(head + 4);
        const size_t splineBytes = 4 * size_t(std::popcount(unsigned(flags & 0x1F)));
        uint8_t values[20 + 16];
        const size_t want = splineBytes + 4 * size_t(valueCount);
        if (model.ReadField(chunk, values, want) < want) {
            break;
        }
        AuthoredKey key;
        key.frame = int32_t(LoadLe32(head));
        key.flags = flags;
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

// Reads a track's header and its keys. The classic records take the first
// `classicKeys` of them: as many as the count's low half, read as a signed number,
// says. The authored track takes as many as the whole 32-bit count says; those the
// classic reader would not read are read for the authored view alone, and what the
// classic reader reports of them is reported. False (and nothing read) when the
// header does not fit the chunk.
bool ReadTrackKeys(Model3DS& model, Chunk& chunk, int valueCount, AuthoredTrack& track, size_t& classicKeys)
{
    uint8_t header[14];
    if (!model.ReadExact(chunk, header, sizeof header)) {
        return false;
    }
    track.present = true;
    track.flags = LoadLe16(header);
    std::vector<AuthoredKey>& keys = track.keys;
    const int16_t declared = int16_t(LoadLe16(header + 10));
    const uint32_t declaredAll = LoadLe32(header + 10);
    classicKeys = 0;
    if (declared < 0) {
        ++model.reader.authoredOnlyDepth;
        ReadKeys(model, chunk, valueCount, declaredAll, keys);
        --model.reader.authoredOnlyDepth;
        model.Warn(chunk, "negative key count", Format("key count %d is negative, read as no keys", int(declared)));
        model.SkipChunk(chunk);
        return true;
    }
    const size_t count = CutCount(model, chunk, uint32_t(declared), HEADER_SIZE + 4 * size_t(valueCount), "key count");
    ReadKeys(model, chunk, valueCount, count, keys);
    classicKeys = keys.size();
    if (keys.size() < count && !model.reader.endOfFile && !WasCut(chunk)) {
        model.Warn(chunk, "track cut",
                   Format("the track ends inside key %zu of %zu; the keys before it are kept", keys.size(), count));
    }
    const uint64_t end = chunk.offset + chunk.length;
    if (declaredAll > uint32_t(declared) && keys.size() == count && !model.reader.endOfFile &&
        model.reader.position < end) {
        // To the classic reader the rest is bytes after the track's fields.
        model.Warn(chunk, "unread bytes",
                   Format("%" PRIu64 " bytes after its fields are skipped", end - model.reader.position));
        ++model.reader.authoredOnlyDepth;
        ReadKeys(model, chunk, valueCount, declaredAll - count, keys);
        --model.reader.authoredOnlyDepth;
        model.SkipChunk(chunk);
    }
    return true;
}

// The classic node a track or node chunk fills (null inside chunks read for the
// authored view alone, whose nodes are its alone), with the classic no-record diagnostic.
ObjectRecord* ClassicNodeFor(Model3DS& model, const Chunk& chunk)
{
    return model.reader.authoredOnlyDepth == 0 ? model.LastNodeFor(chunk) : nullptr;
}

// Reads a track into the authored node being read and, outside chunks read for the
// authored view alone, its first keys into the classic node by fill.
template <class Fill>
void ReadTrack(Model3DS& model, Chunk& chunk, int valueCount, AuthoredTrack AuthoredNode::*member, Fill fill)
{
    AuthoredNode* authored = model.CurrentAuthoredNode();
    ObjectRecord* node = ClassicNodeFor(model, chunk);
    AuthoredTrack track;
    size_t classicKeys = 0;
    if ((node == nullptr && authored == nullptr) || (model.reader.authoredOnlyDepth == 0 && node == nullptr) ||
        !ReadTrackKeys(model, chunk, valueCount, track, classicKeys)) {
        model.SkipChunk(chunk);
        return;
    }
    if (node != nullptr) {
        fill(*node, track.keys.data(), classicKeys);
    }
    if (authored != nullptr) {
        authored->*member = std::move(track);
    }
}

// The frame as the classic records keep it: the low 16 bits, signed.
int32_t ClassicFrame(const AuthoredKey& key) { return int16_t(uint16_t(uint32_t(key.frame) & 0xFFFF)); }

// The classic keys of three components of the first n keys: positions with the
// file's second and third components exchanged, as for vertices; scales in the file's order.
template <class Key> Key* ClassicTripleKeys(const AuthoredKey* keys, size_t n, bool exchange)
{
    const int second = exchange ? 2 : 1;
    const int third = exchange ? 1 : 2;
    Key* array = new Key[n];
    for (size_t i = 0; i < n; ++i) {
        const AuthoredKey& key = keys[i];
        array[i] = Key{ClassicFrame(key), key.value[0], key.value[second], key.value[third]};
    }
    return array;
}

// The classic rotation keys of the first n keys: an angle accumulated from key to key
// and the squares of the axis components as weights.
RotationKey* ClassicRotationKeys(const AuthoredKey* keys, size_t n)
{
    RotationKey* array = new RotationKey[n];
    for (size_t i = 0; i < n; ++i) {
        const float a = keys[i].value[0];
        const float x = keys[i].value[1];
        const float y = keys[i].value[2];
        const float z = keys[i].value[3];
        float angle;
        if (i == 0) {
            angle = a - ANGLE_OFFSET;
        } else {
            // ((Z + Y) + X) * A + previous angle, one float operation at a time.
            float weight = z + y;
            weight = weight + x;
            const float turn = weight * a;
            angle = turn + array[i - 1].angle;
        }
        array[i].frame = ClassicFrame(keys[i]);
        array[i].angle = angle;
        array[i].wx = x * x;
        array[i].wy = z * z;
        array[i].wz = y * y;
    }
    return array;
}

// A track the classic records do not keep.
void KeepNone(ObjectRecord&, const AuthoredKey*, size_t) {}

// The node header's fields for the authored view: two flag words, then the parent's
// node id (0xFFFF for none), when the header holds them.
void SetAuthoredHeader(AuthoredNode& node, const char* name, const uint8_t* fields, bool complete)
{
    node.hasHeader = true;
    node.name = name;
    if (complete) {
        node.flags1 = LoadLe16(fields);
        node.flags2 = LoadLe16(fields + 2);
        const uint16_t parent = LoadLe16(fields + 4);
        node.parent = parent == 0xFFFF ? -1 : int32_t(parent);
    }
}

}  // namespace

void Model3DS::ReadFrames(Chunk& chunk)
{
    uint8_t frames[8];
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
    ObjectRecord* node = ClassicNodeFor(*this, chunk);
    if (node != nullptr || authoredRecord != nullptr) {
        char name[256] = {};
        ReadName(*this, chunk, name);
        if (node != nullptr) std::memcpy(node->name, name, sizeof name);
        // Two flag words, then the parent's node id; 0xFFFF is none.
        uint8_t fields[6];
        const bool complete = ReadField(chunk, fields, sizeof fields) == sizeof fields;
        if (node != nullptr && complete && LoadLe16(fields + 4) != 0xFFFF) {
            hasHierarchy = true;
        }
        if (authoredRecord != nullptr) SetAuthoredHeader(*authoredRecord, name, fields, complete);
    }
    SkipChunk(chunk);
}

void Model3DS::ReadPivot(Chunk& chunk)
{
    uint8_t pivot[12];
    AuthoredNode* node = CurrentAuthoredNode();
    if (ReadExact(chunk, pivot, sizeof pivot) && node != nullptr) {
        node->hasPivot = true;
        node->pivot = Vec3At(pivot);
    }
}

void Model3DS::ReadPositionTrack(Chunk& chunk)
{
    ReadTrack(*this, chunk, 3, &AuthoredNode::position, [&](ObjectRecord& node, const AuthoredKey* keys, size_t n) {
        Replace(*this, chunk, node.positionKeys, ClassicTripleKeys<PositionKey>(keys, n, true), "position track");
        node.numPositionKeys = int32_t(n);
    });
}

void Model3DS::ReadRotationTrack(Chunk& chunk)
{
    ReadTrack(*this, chunk, 4, &AuthoredNode::rotation, [&](ObjectRecord& node, const AuthoredKey* keys, size_t n) {
        Replace(*this, chunk, node.rotationKeys, ClassicRotationKeys(keys, n), "rotation track");
        node.numRotationKeys = int32_t(n);
    });
}

void Model3DS::ReadScaleTrack(Chunk& chunk)
{
    ReadTrack(*this, chunk, 3, &AuthoredNode::scale, [&](ObjectRecord& node, const AuthoredKey* keys, size_t n) {
        Replace(*this, chunk, node.scaleKeys, ClassicTripleKeys<ScaleKey>(keys, n, false), "scale track");
        node.numScaleKeys = int32_t(n);
    });
}

void Model3DS::ReadFieldOfViewTrack(Chunk& chunk) { ReadTrack(*this, chunk, 1, &AuthoredNode::fieldOfView, KeepNone); }

void Model3DS::ReadRollTrack(Chunk& chunk) { ReadTrack(*this, chunk, 1, &AuthoredNode::roll, KeepNone); }

void Model3DS::ReadColourTrack(Chunk& chunk) { ReadTrack(*this, chunk, 3, &AuthoredNode::colour, KeepNone); }

void Model3DS::ReadHotspotTrack(Chunk& chunk) { ReadTrack(*this, chunk, 1, &AuthoredNode::hotspot, KeepNone); }

void Model3DS::ReadFalloffTrack(Chunk& chunk) { ReadTrack(*this, chunk, 1, &AuthoredNode::falloff, KeepNone); }
