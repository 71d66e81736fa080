#include "base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Temporaries of one process are told apart by this counter, those of different
// processes by the process id.
std::atomic<uint64_t> g_temporaryCount{0};

// Bytes of the target's name kept in the temporary's, so that a long name still
// leaves room for the rest within the 255-byte limit of a file name.
constexpr size_t NAME_PART = 128;

// Tries this many names before giving up: a name is taken only when a process
// of the same id left its temporary behind.
constexpr int NAME_TRIES = 100;

}  // namespace

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Open(const std::string& path)
{
    Abandon();
    path_ = path;
    error_.clear();
    size_ = 0;
    direct_ = false;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return Fail(EISDIR);
        if (!S_ISREG(status.st_mode)) {
            // A device or a pipe is a stream, not a file to replace: written straight.
            direct_ = true;
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            return fd_ >= 0 || Fail(errno);
        }
        // Through a symbolic link the file it names is replaced, and the link stays.
        if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (resolved == nullptr) return Fail(errno);
            path_ = resolved;
            std::free(resolved);
        }
    }
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Fail(EISDIR);
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        const uint64_t count = g_temporaryCount.fetch_add(1);
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld-%llu.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(count));
        temporary_ = folder + "." + name.substr(0, NAME_PART) + suffix;
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;
    }
    const int error = errno;
    temporary_.clear();
    return Fail(error);
}

bool AtomicFile::Write(const void* data, size_t size)
{
    if (!Usable()) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Fail(written < 0 ? errno : ENOSPC);
        bytes += written;
        size -= static_cast<size_t>(written);
        size_ += static_cast<uint64_t>(written);
    }
    return true;
}

bool AtomicFile::WriteAt(uint64_t offset, const void* data, size_t size)
{
    if (!Usable()) return false;
    if (offset > size_ || size > size_ - offset) return Fail(EINVAL);
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Fail(written < 0 ? errno : ENOSPC);
        bytes += written;
        size -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

bool AtomicFile::Commit()
{
    if (!Usable()) return false;
    // The data reaches the disk before the name does, so that a crash leaves the
    // old file or the new one. Special files that cannot be synchronised say EINVAL.
    if (::fsync(fd_) != 0 && errno != EINVAL) return Fail(errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) return Fail(errno);
    if (direct_) return true;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) return Fail(errno);
    temporary_.clear();
    return true;
}

void AtomicFile::Abandon()
{
    Close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool AtomicFile::Usable()
{
    if (fd_ >= 0) return true;
    if (error_.empty()) Fail(EBADF);  // never opened, or already committed
    return false;
}

bool AtomicFile::Fail(int error)
{
    if (error_.empty()) error_ = std::strerror(error);
    Abandon();
    return false;
}

void AtomicFile::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error)
{
    AtomicFile file;
    const bool written = file.Open(path) && file.Write(data, size) && file.Commit();
    if (!written && error != nullptr) *error = file.Error();
    return written;
}
