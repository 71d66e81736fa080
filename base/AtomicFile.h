// Files written whole or not at all. Every file the program writes goes through
// here: the bytes go to a temporary file in the target's folder (named after the
// target, the process and a counter, so that concurrent writers never share one),
// and only a complete write that was flushed to the disk and closed is renamed
// over the target. A failure at any step removes the temporary and leaves
// whatever the target held before. A target that is a symbolic link has the file
// it names replaced; one that is a device or a pipe (/dev/stdout) is written
// straight, as a stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // A file that was opened and not committed is abandoned.
    ~AtomicFile();

    // Creates the temporary for path; false (see Error) when it cannot be made.
    bool Open(const std::string& path);
    // Appends. After the first failure every call fails and Commit abandons.
    bool Write(const void* data, size_t size);
    // Overwrites size bytes at offset, within what was written so far.
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Flushes to the disk, closes and renames over the target.
    bool Commit();
    // Removes the temporary; the target is left as it was.
    void Abandon();

    bool IsOpen() const { return fd_ >= 0; }
    // The reason the first failure gave ("No space left on device"); empty until one.
    const std::string& Error() const { return error_; }
    const std::string& TemporaryPath() const { return temporary_; }

private:
    bool Usable();
    bool Fail(int error);
    void Close();

    std::string path_;
    std::string temporary_;
    std::string error_;
    int fd_ = -1;
    uint64_t size_ = 0;
    bool direct_ = false;  // writing into a device or pipe itself
};

// The bytes as the whole of path; false with the reason in error.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error);
