// Files written whole or not at all. Every file the program writes goes through
// here: the bytes go to a temporary file in the target's folder, and only a
// complete write that was flushed to the disk is given the target's name. Where
// the filesystem offers it the temporary has no name (O_TMPFILE) until the write
// is complete, so that nothing is left behind whatever ends the process; elsewhere
// it is named after the target, the process and a counter, so that concurrent
// writers never share one. A failure at any step removes the temporary and leaves
// whatever the target held before. A target that is a symbolic link has the file
// it names replaced; one that is a device or a pipe (/dev/stdout) is written
// straight, as a stream. A large file is handed to the disk as it grows (every
// 8 MiB), so that the flush at Commit waits for the last part only.
//
// From the first Open on, SIGINT, SIGTERM and SIGHUP end the process with status
// 128 + the signal's number after removing every named temporary of the writes in
// progress; the targets keep what they held. A handler that was installed for one
// of them before (the window's) still gets the signals that come between writes.
#pragma once
#include <sys/uio.h>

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
    // Appends the pieces one after another, from where they are, in as few system
    // calls as the system takes (at most IOV_MAX pieces each). The array is not
    // changed.
    bool Write(const iovec* pieces, size_t count);
    // Overwrites size bytes at offset, within what was written so far.
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Flushes to the disk, closes and renames over the target.
    bool Commit();
    // Removes the temporary; the target is left as it was.
    void Abandon();

    bool IsOpen() const { return fd_ >= 0; }
    // The reason the first failure gave ("No space left on device"); empty until one.
    const std::string& Error() const { return error_; }
    // The named temporary; empty while the temporary has no name.
    const std::string& TemporaryPath() const { return temporary_; }

private:
    bool OpenNamed(const std::string& folder, const std::string& name);
    bool CommitUnnamed();
    // The next name for a temporary of this target, recorded for the signal handler.
    void NameTemporary(const std::string& folder, const std::string& name);
    void ForgetTemporary();
    bool Usable();
    // Starts the disk's write of what was appended since the last start, once that
    // is a step's worth.
    void StartWriteback();
    bool Fail(int error);
    void Close();

    std::string path_;
    std::string temporary_;
    std::string error_;
    std::string folder_;  // the target's folder, with its slash; empty for the current one
    std::string name_;    // the target's name in it
    int fd_ = -1;
    int slot_ = -1;  // where the signal handler finds temporary_; -1 when it is not recorded
    uint64_t size_ = 0;
    uint64_t handedOver_ = 0;  // bytes whose write to the disk was started
    bool direct_ = false;      // writing into a device or pipe itself
    bool unnamed_ = false;     // the temporary has no name until Commit
    bool writing_ = false;     // counted among the writes in progress
};

// For tests: true makes every later Open use a named temporary, as on a filesystem
// without unnamed ones.
void AtomicFileUseNamedTemporaries(bool named);

// The bytes as the whole of path; false with the reason in error.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error);
