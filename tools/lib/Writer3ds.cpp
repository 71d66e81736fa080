/*
 * Turns a scene description into the bytes of a 3DS file, a tree of chunks that each start with an
 * id and their full length. As the length comes before the contents and early bytes may already be
 * in the file, the Size functions work it out first, and the matching Write functions then send
 * the same parts to a Sink. The two sets must be changed together; Sink compares them chunk by
 * chunk. Write3ds runs the whole path: CheckScene, WriteScene, a last flush, close, and removal of
 * the file if something failed. Serialize3ds keeps the bytes in memory instead.
 */
#include "tools/lib/Writer3ds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "model/Chunks.h"

namespace tools {

namespace {

// A 16-bit id and a 32-bit length, as Sink::Begin writes them.
constexpr uint64_t HEADER = 6;
// 16-bit flags, two 32-bit zeros and a 32-bit key count: 2 + 4 + 4 + 4, matching WriteTrackHeader.
constexpr uint64_t TRACK_HEADER = 14;
// The 6 bytes of WriteKeyHeader and three floats; a rotation key has a fourth float for its angle,
// hence 22.
constexpr uint64_t POSITION_KEY = 18;
constexpr uint64_t ROTATION_KEY = 22;
constexpr uint64_t SCALE_KEY = 18;
constexpr const char* KEYFRAMER_NAME = "MAXSCENE";
constexpr size_t FLUSH_SIZE = 4u << 20;
constexpr size_t MAX_NAME = 255;

// Counts the closing zero byte that Sink::Str adds: "box" takes 4 bytes.
uint64_t StringSize(const std::string& s) { return s.size() + 1; }

// Chunk lengths, header included.
uint64_t MaterialSize(const MaterialDesc& m)
{
    // A material named "red" without a texture takes 6 + 10 + 15 = 31 bytes.
    uint64_t size = HEADER;
    size += HEADER + StringSize(m.name);
    // Two headers, because the colour is a chunk of its own inside the diffuse chunk.
    size += HEADER + HEADER + 3;
    // The same test guards the chunk in WriteMaterial. The texture chunk holds two others, a
    // percentage and the file name; "a.bmp" adds 6 + 8 + 12 = 26 bytes.
    if (!m.textureFile.empty()) size += HEADER + (HEADER + 2) + (HEADER + StringSize(m.textureFile));
    return size;
}

uint64_t GroupSize(const MaterialGroup& g)
{
    return HEADER + StringSize(g.material) + 2 + 2 * uint64_t(g.faces.size());
}

uint64_t FaceListSize(const MeshObject& o)
{
    // A face is three vertex indices and its flags, 16 bits each. The material groups count too,
    // since they are nested in the face list.
    uint64_t size = HEADER + 2 + 8 * uint64_t(o.faces.size());
    for (const MaterialGroup& g : o.groups) size += GroupSize(g);
    return size;
}

uint64_t MeshSize(const MeshObject& o)
{
    // A single textured quad with material "red" comes to 6 + 56 + 40 + 54 + 40 = 196 bytes:
    // header, vertices, texture coordinates, matrix and face list.
    uint64_t size = HEADER;
    size += HEADER + 2 + 12 * uint64_t(o.vertices.size());
    if (!o.texCoords.empty()) size += HEADER + 2 + 8 * uint64_t(o.texCoords.size());
    size += HEADER + 48;
    size += FaceListSize(o);
    return size;
}

uint64_t ObjectSize(const MeshObject& o) { return HEADER + StringSize(o.name) + MeshSize(o); }

uint64_t EditorSize(const SceneDesc& s)
{
    uint64_t size = HEADER + (HEADER + 4) + (HEADER + 4);
    for (const MaterialDesc& m : s.materials) size += MaterialSize(m);
    for (const MeshObject& o : s.objects) size += ObjectSize(o);
    return size;
}

uint64_t NodeSize(const NodeDesc& n)
{
    uint64_t size = HEADER;
    size += HEADER + 2;
    size += HEADER + StringSize(n.name) + 6;
    size += HEADER + 12;
    // The flag decides, not the number of keys: a track without keys still takes 20 bytes for its
    // two headers.
    if (n.hasPositionTrack) size += HEADER + TRACK_HEADER + POSITION_KEY * n.positionKeys.size();
    if (n.hasRotationTrack) size += HEADER + TRACK_HEADER + ROTATION_KEY * n.rotationKeys.size();
    if (n.hasScaleTrack) size += HEADER + TRACK_HEADER + SCALE_KEY * n.scaleKeys.size();
    return size;
}

uint64_t KeyframerHeaderSize() { return HEADER + 2 + std::strlen(KEYFRAMER_NAME) + 1 + 4; }

uint64_t KeyframerSize(const SceneDesc& s)
{
    uint64_t size = HEADER + KeyframerHeaderSize() + (HEADER + 8) + (HEADER + 4);
    for (const NodeDesc& n : s.nodes) size += NodeSize(n);
    return size;
}

// Shared by MainSize and WriteScene so that length and contents agree. Nodes bring in the
// keyframer section even if SetFrames was not called.
bool WritesKeyframer(const SceneDesc& s) { return s.hasKeyframer || !s.nodes.empty(); }

uint64_t MainSize(const SceneDesc& s)
{
    uint64_t size = HEADER + (HEADER + 4) + EditorSize(s);
    if (WritesKeyframer(s)) size += KeyframerSize(s);
    return size;
}

// Little-endian byte output into a buffer that is handed to a file whenever it
// grows past FLUSH_SIZE (never, without a file). Chunks are opened with their
// precomputed length and closed with a check that exactly that much was written.
class Sink {
public:
    // The extra 64 KiB leaves room for the buffer to run past FLUSH_SIZE, since the size is tested
    // only when a chunk ends.
    explicit Sink(FILE* file) : file_(file) { buffer_.reserve(file ? FLUSH_SIZE + 65536 : 0); }

    void U8(uint8_t v) { buffer_.push_back(v); }
    void U16(uint16_t v)
    {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }
    void F32(float f)
    {
        uint32_t bits;
        // Copies the bit pattern, so 1.0f goes out as 00 00 80 3F.
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void Vec(const FileVec3& v)
    {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Str(const std::string& s)
    {
        buffer_.insert(buffer_.end(), s.begin(), s.end());
        U8(0);
    }

    void Begin(uint16_t id, uint64_t length)
    {
        // The start is noted before the id is written, because the length includes the header.
        open_.push_back({Offset(), length});
        U16(id);
        U32(uint32_t(length));
    }
    // Closes the innermost open chunk, so calls must nest like brackets. A wrong length is
    // remembered rather than reported here; Consistent gives the verdict at the end.
    void End()
    {
        const Open chunk = open_.back();
        open_.pop_back();
        if (Offset() - chunk.start != chunk.length) consistent_ = false;
        MaybeFlush();
    }

    // A chunk left open counts as a mismatch too.
    bool Consistent() const { return consistent_ && open_.empty(); }
    bool Failed() const { return failed_; }
    bool Flush()
    {
        if (file_ && !buffer_.empty()) {
            if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
            // Counted even if the write failed, so that Offset stays right and a full disk isn't
            // mistaken for a wrong chunk length.
            flushed_ += buffer_.size();
            buffer_.clear();
        }
        return !failed_;
    }
    // Holds the whole output only for a Sink without a file, where nothing is flushed on the way.
    std::vector<uint8_t> Take() { return std::move(buffer_); }

private:
    struct Open {
        uint64_t start;
        uint64_t length;
    };
    // Position in the whole output, not in the buffer, so a chunk that spans a flush is still
    // measured correctly.
    uint64_t Offset() const { return flushed_ + buffer_.size(); }
    void MaybeFlush()
    {
        if (file_ && buffer_.size() >= FLUSH_SIZE) Flush();
    }

    FILE* file_;
    std::vector<uint8_t> buffer_;
    std::vector<Open> open_;
    uint64_t flushed_ = 0;
    bool consistent_ = true;
    bool failed_ = false;
};

void WriteColour(Sink& out, uint8_t r, uint8_t g, uint8_t b)
{
    out.Begin(CHUNK_COLOUR_24, HEADER + 3);
    out.U8(r);
    out.U8(g);
    out.U8(b);
    out.End();
}

void WriteMaterial(Sink& out, const MaterialDesc& m)
{
    out.Begin(CHUNK_MATERIAL, MaterialSize(m));
    out.Begin(CHUNK_MATERIAL_NAME, HEADER + StringSize(m.name));
    out.Str(m.name);
    out.End();
    out.Begin(CHUNK_DIFFUSE, HEADER + HEADER + 3);
    WriteColour(out, m.r, m.g, m.b);
    out.End();
    if (!m.textureFile.empty()) {
        // Stays open around the percentage and file name chunks; the second of the two End calls
        // in a row below closes it.
        out.Begin(CHUNK_TEXTURE_MAP, HEADER + (HEADER + 2) + (HEADER + StringSize(m.textureFile)));
        out.Begin(CHUNK_PERCENT_INT, HEADER + 2);
        out.U16(100);
        out.End();
        out.Begin(CHUNK_MAP_FILE, HEADER + StringSize(m.textureFile));
        out.Str(m.textureFile);
        out.End();
        out.End();
    }
    out.End();
}

void WriteObject(Sink& out, const MeshObject& o)
{
    out.Begin(CHUNK_OBJECT, ObjectSize(o));
    // The name stands directly in the object chunk, ahead of the mesh chunk and without a header
    // of its own.
    out.Str(o.name);
    out.Begin(CHUNK_TRIANGLE_MESH, MeshSize(o));

    out.Begin(CHUNK_VERTEX_LIST, HEADER + 2 + 12 * uint64_t(o.vertices.size()));
    // Counts are stored in 16 bits, here and for texture coordinates, faces and groups; CheckScene
    // keeps them in range.
    out.U16(uint16_t(o.vertices.size()));
    for (const FileVec3& v : o.vertices) out.Vec(v);
    out.End();

    if (!o.texCoords.empty()) {
        out.Begin(CHUNK_TEX_COORDS, HEADER + 2 + 8 * uint64_t(o.texCoords.size()));
        out.U16(uint16_t(o.texCoords.size()));
        for (const FileTexCoord& t : o.texCoords) {
            out.F32(t.u);
            out.F32(t.v);
        }
        out.End();
    }

    // The object's local axes: identity rotation, origin at 0.
    out.Begin(CHUNK_MESH_MATRIX, HEADER + 48);
    const float axes[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (float f : axes) out.F32(f);
    out.End();

    out.Begin(CHUNK_FACE_LIST, FaceListSize(o));
    out.U16(uint16_t(o.faces.size()));
    for (const FileFace& f : o.faces) {
        out.U16(f.a);
        out.U16(f.b);
        out.U16(f.c);
        out.U16(f.flags);
    }
    // Written before the face list is closed, as FaceListSize includes the groups.
    for (const MaterialGroup& g : o.groups) {
        out.Begin(CHUNK_FACE_MATERIAL, GroupSize(g));
        out.Str(g.material);
        out.U16(uint16_t(g.faces.size()));
        for (uint16_t face : g.faces) out.U16(face);
        out.End();
    }
    out.End();

    out.End();
    out.End();
}

void WriteTrackHeader(Sink& out, size_t count)
{
    out.U16(0);  // flags
    out.U32(0);
    out.U32(0);
    out.U32(uint32_t(count));
}

void WriteKeyHeader(Sink& out, int32_t frame)
{
    // The cast keeps the bits of a negative frame: -1 is written as FF FF FF FF.
    out.U32(uint32_t(frame));
    out.U16(0);  // no spline parameters follow
}

void WriteNode(Sink& out, const NodeDesc& n)
{
    out.Begin(CHUNK_OBJECT_NODE, NodeSize(n));
    out.Begin(CHUNK_NODE_ID, HEADER + 2);
    out.U16(n.id);
    out.End();
    out.Begin(CHUNK_NODE_HEADER, HEADER + StringSize(n.name) + 6);
    out.Str(n.name);
    out.U16(0);
    out.U16(0);
    out.U16(0xFFFF);  // no parent
    out.End();
    out.Begin(CHUNK_PIVOT, HEADER + 12);
    out.Vec(n.pivot);
    out.End();
    if (n.hasPositionTrack) {
        out.Begin(CHUNK_POSITION_TRACK, HEADER + TRACK_HEADER + POSITION_KEY * n.positionKeys.size());
        WriteTrackHeader(out, n.positionKeys.size());
        for (const PositionKeyDesc& k : n.positionKeys) {
            WriteKeyHeader(out, k.frame);
            out.Vec({k.x, k.y, k.z});
        }
        out.End();
    }
    if (n.hasRotationTrack) {
        out.Begin(CHUNK_ROTATION_TRACK, HEADER + TRACK_HEADER + ROTATION_KEY * n.rotationKeys.size());
        WriteTrackHeader(out, n.rotationKeys.size());
        for (const RotationKeyDesc& k : n.rotationKeys) {
            WriteKeyHeader(out, k.frame);
            // The angle goes before the axis, unlike the plain vectors of the other two tracks.
            out.F32(k.angle);
            out.Vec({k.axisX, k.axisY, k.axisZ});
        }
        out.End();
    }
    if (n.hasScaleTrack) {
        out.Begin(CHUNK_SCALE_TRACK, HEADER + TRACK_HEADER + SCALE_KEY * n.scaleKeys.size());
        WriteTrackHeader(out, n.scaleKeys.size());
        for (const ScaleKeyDesc& k : n.scaleKeys) {
            WriteKeyHeader(out, k.frame);
            out.Vec({k.sx, k.sy, k.sz});
        }
        out.End();
    }
    out.End();
}

void WriteScene(Sink& out, const SceneDesc& s)
{
    // Lengths of nested chunks are summed again at each level, so MainSize walks the whole scene
    // before the first byte is written.
    out.Begin(CHUNK_MAIN, MainSize(s));
    out.Begin(CHUNK_VERSION, HEADER + 4);
    out.U32(3);
    out.End();

    out.Begin(CHUNK_MESH_DATA, EditorSize(s));
    out.Begin(CHUNK_MESH_VERSION, HEADER + 4);
    out.U32(3);
    out.End();
    out.Begin(CHUNK_MASTER_SCALE, HEADER + 4);
    out.F32(1.0f);
    out.End();
    for (const MaterialDesc& m : s.materials) WriteMaterial(out, m);
    for (const MeshObject& o : s.objects) WriteObject(out, o);
    out.End();

    if (WritesKeyframer(s)) {
        out.Begin(CHUNK_KEYFRAMER, KeyframerSize(s));
        out.Begin(CHUNK_KEYFRAMER_HEADER, KeyframerHeaderSize());
        out.U16(5);
        out.Str(KEYFRAMER_NAME);
        // The length of the frame range: 0 to 100 gives 100.
        out.U32(uint32_t(s.endFrame - s.startFrame));
        out.End();
        out.Begin(CHUNK_FRAMES, HEADER + 8);
        out.U32(uint32_t(s.startFrame));
        out.U32(uint32_t(s.endFrame));
        out.End();
        out.Begin(CHUNK_CURRENT_FRAME, HEADER + 4);
        out.U32(uint32_t(s.startFrame));
        out.End();
        for (const NodeDesc& n : s.nodes) WriteNode(out, n);
        out.End();
    }
    out.End();
}

// Returns an empty string for a usable name, otherwise the message; CheckScene passes it on.
std::string CheckName(const std::string& what, const std::string& name)
{
    if (name.size() > MAX_NAME) return what + " \"" + name.substr(0, 20) + "...\" is longer than 255 bytes";
    // Strings in the file end at their first zero byte, so one inside the name would cut it short
    // and shift what a reader takes to follow.
    if (name.find('\0') != std::string::npos) return what + " contains a zero byte";
    return {};
}

}  // namespace

// Appends a face and lists its index under its material, opening a group at the material's first
// use. Faces given as "a", "b", "a" end up as group a with 0 and 2 and group b with 1. The search
// is linear in the number of groups.
void MeshObject::AddFace(uint16_t a, uint16_t b, uint16_t c, const std::string& material)
{
    // Taken before the push, so it is the new face's own index.
    const uint16_t index = uint16_t(faces.size());
    faces.push_back({a, b, c});
    for (MaterialGroup& g : groups) {
        if (g.material == material) {
            g.faces.push_back(index);
            return;
        }
    }
    groups.push_back({material, {index}});
}

void NodeDesc::SetPositionKeys(std::vector<PositionKeyDesc> keys)
{
    // Set even for an empty list, which then writes a track with a count of 0 instead of no track.
    // The rotation and scale setters do the same.
    hasPositionTrack = true;
    positionKeys = std::move(keys);
}

void NodeDesc::SetRotationKeys(std::vector<RotationKeyDesc> keys)
{
    hasRotationTrack = true;
    rotationKeys = std::move(keys);
}

void NodeDesc::SetScaleKeys(std::vector<ScaleKeyDesc> keys)
{
    hasScaleTrack = true;
    scaleKeys = std::move(keys);
}

void SceneDesc::SetFrames(int32_t start, int32_t end)
{
    // Makes the keyframer section appear even in a scene without nodes.
    hasKeyframer = true;
    startFrame = start;
    endFrame = end;
}

// Returns the first problem found, or an empty string if the scene fits the file's 16-bit counts
// and 32-bit lengths. It only reads the scene, so it can be called at any time before writing.
std::string CheckScene(const SceneDesc& s)
{
    constexpr size_t MAX_COUNT = std::numeric_limits<uint16_t>::max();
    for (const MaterialDesc& m : s.materials) {
        if (std::string e = CheckName("material name", m.name); !e.empty()) return e;
        if (std::string e = CheckName("texture file name", m.textureFile); !e.empty()) return e;
    }
    for (const MeshObject& o : s.objects) {
        if (std::string e = CheckName("object name", o.name); !e.empty()) return e;
        if (o.vertices.size() > MAX_COUNT) return "object " + o.name + " has more than 65535 vertices";
        if (o.faces.size() > MAX_COUNT) return "object " + o.name + " has more than 65535 faces";
        // No coordinates at all is fine, as the chunk is then left out; otherwise there must be
        // one for each vertex, since they share indices.
        if (!o.texCoords.empty() && o.texCoords.size() != o.vertices.size())
            return "object " + o.name + " has texture coordinates for some vertices only";
        for (const FileFace& f : o.faces) {
            // With 4 vertices the highest index allowed is 3, and an object without vertices can
            // have no faces.
            if (f.a >= o.vertices.size() || f.b >= o.vertices.size() || f.c >= o.vertices.size())
                return "object " + o.name + " has a face with a vertex index out of range";
        }
        for (const MaterialGroup& g : o.groups) {
            if (std::string e = CheckName("material group name", g.material); !e.empty()) return e;
            if (g.faces.size() > MAX_COUNT)
                return "object " + o.name + " has a material group of more than 65535 faces";
            for (uint16_t face : g.faces) {
                if (face >= o.faces.size())
                    return "object " + o.name + " has a material group with a face index out of range";
            }
        }
    }
    for (const NodeDesc& n : s.nodes) {
        if (std::string e = CheckName("node name", n.name); !e.empty()) return e;
        // The key count's low half is read as a signed 16-bit number.
        constexpr size_t MAX_KEYS = std::numeric_limits<int16_t>::max();
        if (n.positionKeys.size() > MAX_KEYS || n.rotationKeys.size() > MAX_KEYS || n.scaleKeys.size() > MAX_KEYS)
            return "node " + n.name + " has a track of more than 32767 keys";
    }
    // The sizes are summed in 64 bits, so a scene that is too long shows here instead of wrapping
    // around. The main chunk contains the others, so its length bounds theirs.
    if (MainSize(s) > std::numeric_limits<uint32_t>::max()) return "the file would be longer than 4 GiB";
    return {};
}

// Worked out from the description alone, without producing the bytes.
uint64_t FileLength3ds(const SceneDesc& scene) { return MainSize(scene); }

std::vector<uint8_t> Serialize3ds(const SceneDesc& scene)
{
    // Without a file the Sink doesn't flush, so Take returns the complete output. CheckScene is
    // not run here; a caller that needs its limits enforced calls it first.
    Sink out(nullptr);
    WriteScene(out, scene);
    return out.Take();
}

bool Write3ds(const SceneDesc& scene, const std::string& path, std::string* error)
{
    // Comes before fopen, because opening for writing empties an existing file, and a rejected
    // scene should leave it untouched.
    if (std::string problem = CheckScene(scene); !problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    Sink out(file);
    WriteScene(out, scene);
    // Sends what is left below FLUSH_SIZE. Flush also returns false if an earlier write failed.
    bool ok = out.Flush() && out.Consistent();
    // Closed whatever happened before, and ahead of the removal, since some systems won't delete
    // an open file. Closing can fail as well when stdio writes its last bytes.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        // Tells a failed write apart from Size and Write functions that disagree.
        if (error) *error = out.Consistent() ? "cannot write " + path : "chunk lengths of " + path + " came out wrong";
        // A partial file is not left behind; whatever was at this path before was already emptied
        // by fopen.
        std::remove(path.c_str());
    }
    return ok;
}

}  // namespace tools
