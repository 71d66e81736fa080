// The 3DS reader's stream: opening the file, the one forward pass over it that a load
// makes (model/ChunkRules.cpp walks the chunk tree), and the primitive readers under
// every payload. No read goes past the end of the chunk being read or of the file; a
// short read marks the end of the file, and each problem gives one diagnostic.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "base/Diagnostics.h"
#include "model/ChunkReading.h"
#include "model/Chunks.h"

static_assert(std::endian::native == std::endian::little,
              "the reader takes little-endian arrays from the file as they are");
static_assert(sizeof(Vec3) == 12 && sizeof(TexCoord) == 8, "arrays are read straight into records");

using namespace read3ds;

namespace {

// The stream's buffer: every array passes through it on its way to its record, so
// it is kept small enough to stay in the core's cache (a 1 MiB buffer, refilled from
// the page cache and copied out again through memory, made --info of a 20 MB model
// 45 ms where this makes it 39).
constexpr size_t STREAM_BUFFER_SIZE = size_t(64) << 10;

// Reads up to n bytes, never past the reader's limit; a short read marks the end of the file.
size_t ReadRaw(Model3DS& model, void* destination, size_t n)
{
    ReaderState& reader = model.reader;
    if (reader.position >= reader.limit) {
        return 0;
    }
    n = size_t(std::min<uint64_t>(n, reader.limit - reader.position));
    if (n == 0) {
        return 0;
    }
    const size_t got = std::fread(destination, 1, n, model.file);
    reader.position += got;
    if (got < n) {
        NoteShortRead(model);
    }
    return got;
}

// What a path that is not a regular file names, for its diagnostic.
const char* FileKindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// A fresh cursor at the stream's current position: the file's size when the stream
// can seek, and the name index of the materials already read.
ReaderState StartOf(FILE* stream, const std::vector<Material>& materials, int32_t numMaterials)
{
    ReaderState reader;
    for (int32_t i = 0; i < numMaterials; ++i) {
        reader.materialsByName[materials[i].name].push_back(i);
    }
    const off_t start = ftello(stream);
    if (start >= 0 && fseeko(stream, 0, SEEK_END) == 0) {
        const off_t end = ftello(stream);
        if (fseeko(stream, start, SEEK_SET) == 0 && end >= start) {
            reader.sizeKnown = true;
            reader.streamStart = uint64_t(start);
            reader.fileSize = uint64_t(end - start);
        }
    }
    reader.limit = reader.sizeKnown ? reader.fileSize : UINT64_MAX;
    return reader;
}

// Whether the root's children can be walked, with its one diagnostic when it is at
// fault; cuts a root that overruns the file to the file.
bool CheckRoot(Model3DS& model, Chunk& root)
{
    const ReaderState& reader = model.reader;
    if (root.bytesRead < HEADER_SIZE) {
        if (!reader.readFailed) {
            GlobalDiagnostics().Report(
                model.sourceName + "|no header",
                Format("%s: %s", model.sourceName.c_str(),
                       root.bytesRead == 0 ? "the file is empty" : "the file is too short for a chunk header"));
        }
        return false;
    }
    if (root.length < HEADER_SIZE) {
        model.Warn(root, "length below header",
                   Format("declares length %" PRIu32 ", below its 6-byte header; nothing is read", root.length));
        return false;
    }
    if (reader.sizeKnown && root.length > reader.fileSize) {
        // A root that is not the main chunk and overruns the file: most likely no model at all.
        model.Warn(
            root, "file ends",
            Format("declares %" PRIu32 " bytes but the file ends %" PRIu64 " bytes after its start%s", root.length,
                   reader.fileSize,
                   root.id != CHUNK_MAIN ? "; it does not look like a 3DS file (they start with chunk 0x4D4D)" : ""));
        root.length = uint32_t(reader.fileSize);
    } else if (root.id != CHUNK_MAIN) {
        model.Warn(root, "not main",
                   "the first chunk is not the main chunk; it does not look like a 3DS file (they start with "
                   "chunk 0x4D4D)");
    }
    return true;
}

}  // namespace

namespace read3ds {

void NoteShortRead(Model3DS& model)
{
    ReaderState& reader = model.reader;
    reader.endOfFile = true;
    if (std::ferror(model.file) && !reader.readFailed) {
        const int error = errno;
        reader.readFailed = true;
        GlobalDiagnostics().Report(model.sourceName + "|read error",
                                   Format("%s: read error at offset %" PRIu64 ": %s", model.sourceName.c_str(),
                                          reader.position, std::strerror(error)));
    }
}

void ReportFileEnd(Model3DS& model, const Chunk& chunk)
{
    model.Warn(chunk, "file ends",
               Format("the file ends inside it, after %" PRIu64 " of its %" PRIu32 " bytes",
                      model.reader.position - chunk.offset, chunk.length));
}

void ReadName(Model3DS& model, Chunk& chunk, char* destination)
{
    const int32_t count = model.ReadString(destination);
    chunk.bytesRead += uint32_t(count);
    if (model.reader.stringUnterminated) {
        if (model.reader.endOfFile) {
            ReportFileEnd(model, chunk);
        } else if (!WasCut(chunk)) {
            model.Warn(chunk, "unterminated string", "a string runs to the chunk's end without a zero byte");
        }
    }
    if (model.reader.stringCut) {
        model.Warn(chunk, "long name",
                   Format("a name of %" PRId32 " characters is stored as its first %zu", count - 1, NAME_CAPACITY));
    }
}

size_t CutCount(Model3DS& model, const Chunk& chunk, uint32_t declared, size_t elementSize, const char* what)
{
    const uint64_t holds = model.Remaining(chunk) / elementSize;
    if (declared <= holds) {
        return declared;
    }
    const uint64_t declaredHolds =
        chunk.declaredLength > chunk.bytesRead ? (chunk.declaredLength - chunk.bytesRead) / elementSize : 0;
    if (declared > declaredHolds) {
        model.Warn(chunk, what,
                   Format("%s %" PRIu32 " cut to %" PRIu64 ", what the chunk holds", what, declared, holds));
    }
    return size_t(holds);
}

}  // namespace read3ds

// Only a regular file is read: it is opened without blocking, so that a FIFO with
// no writer or a device gives its one line at once.
bool Model3DS::Load(const char* path)
{
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        stream = fdopen(descriptor, "rb");
        if (stream == nullptr) why = std::strerror(errno);
    }
    if (stream == nullptr) {
        if (descriptor >= 0) close(descriptor);
        GlobalDiagnostics().Report(std::string(path) + "|cannot open",
                                   Format("cannot open '%s': %s", path, why.c_str()));
        return false;
    }
    // No larger than the file, so that a small file costs a small buffer.
    const size_t bufferSize = size_t(std::clamp<off_t>(status.st_size, 1, off_t(STREAM_BUFFER_SIZE)));
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    std::setvbuf(stream, buffer.get(), _IOFBF, bufferSize);
    const bool loaded = LoadStream(stream, path);
    std::fclose(stream);
    return loaded;
}

bool Model3DS::LoadStream(FILE* stream, const char* name)
{
    file = stream;
    sourceName = name;
    reader = StartOf(stream, materials, numMaterials);
    Chunk root = ReadChunkHeader();
    hasMainChunk = root.bytesRead == HEADER_SIZE && root.id == CHUNK_MAIN;
    if (CheckRoot(*this, root)) {
        // Memory that runs out ends the walk, never the program: the records read so far
        // stay, and the load counts as failed.
        try {
            WalkChunks(root);
        } catch (const std::bad_alloc&) {
            reader.outOfMemory = true;
            GlobalDiagnostics().Report(sourceName + "|no memory",
                                       Format("%s: not enough memory to read the model at offset %" PRIu64,
                                              sourceName.c_str(), reader.position));
        }
    }
    file = nullptr;
    return !reader.readFailed && !reader.outOfMemory;
}

Chunk Model3DS::ReadChunkHeader()
{
    Chunk chunk{};
    chunk.offset = reader.position;
    uint8_t bytes[HEADER_SIZE] = {};
    chunk.bytesRead = uint32_t(ReadRaw(*this, bytes, HEADER_SIZE));
    chunk.id = LoadLe16(bytes);
    chunk.length = LoadLe32(bytes + 2);
    chunk.declaredLength = chunk.length;
    return chunk;
}

void Model3DS::SkipChunk(Chunk& chunk)
{
    if (!SkipTo(chunk.offset + chunk.length)) {
        ReportFileEnd(*this, chunk);
    }
    chunk.bytesRead = uint32_t(reader.position - chunk.offset);
}

int32_t Model3DS::ReadString(char* destination)
{
    int32_t count = 0;
    size_t stored = 0;
    reader.stringCut = false;
    reader.stringUnterminated = true;
    while (reader.position < reader.limit) {
        const int c = getc_unlocked(file);
        if (c == EOF) {
            NoteShortRead(*this);
            break;
        }
        ++reader.position;
        ++count;
        if (c == 0) {
            reader.stringUnterminated = false;
            break;
        }
        if (stored < NAME_CAPACITY) {
            destination[stored++] = char(c);
        } else {
            reader.stringCut = true;
        }
    }
    destination[stored] = '\0';
    return count;
}

size_t Model3DS::ReadField(Chunk& chunk, void* destination, size_t n)
{
    const size_t ask = size_t(std::min<uint64_t>(n, Remaining(chunk)));
    const size_t got = ReadRaw(*this, destination, ask);
    chunk.bytesRead += uint32_t(got);
    if (got < ask) {
        ReportFileEnd(*this, chunk);
    }
    return got;
}

bool Model3DS::ReadExact(Chunk& chunk, void* destination, size_t n)
{
    const size_t got = ReadField(chunk, destination, n);
    if (got < n && !reader.endOfFile && !WasCut(chunk)) {
        Warn(chunk, "too short", Format("its %" PRIu32 " bytes are too few for its fields", chunk.length));
    }
    return got == n;
}

bool Model3DS::SkipTo(uint64_t target)
{
    if (reader.position >= target) {
        return true;
    }
    if (reader.sizeKnown && target <= reader.fileSize &&
        fseeko(file, off_t(reader.streamStart + target), SEEK_SET) == 0) {
        reader.position = target;
        return true;
    }
    char scratch[16384];
    while (reader.position < target) {
        const size_t ask = size_t(std::min<uint64_t>(sizeof scratch, target - reader.position));
        const size_t got = std::fread(scratch, 1, ask, file);
        reader.position += got;
        if (got < ask) {
            NoteShortRead(*this);
            return false;
        }
    }
    return true;
}

uint64_t Model3DS::Remaining(const Chunk& chunk) const
{
    return chunk.length > chunk.bytesRead ? chunk.length - chunk.bytesRead : 0;
}

void Model3DS::Warn(const Chunk& chunk, const char* problem, const std::string& text)
{
    std::string kind = sourceName + "|" + problem;
    std::string line = Format("%s: chunk 0x%04X at offset %" PRIu64 ": %s", sourceName.c_str(), unsigned(chunk.id),
                              chunk.offset, text.c_str());
    if (reader.authoredOnlyDepth > 0) {
        if (authored.quietReports.size() < AuthoredScene::MAX_QUIET_REPORTS) {
            authored.quietReports.emplace_back(std::move(kind), std::move(line));
        }
        return;
    }
    GlobalDiagnostics().Report(kind, line);
}
