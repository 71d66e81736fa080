#include "base/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Temporaries of one process are told apart by this counter, those of different
// processes by the process id.
std::atomic<uint64_t> g_temporaryCount{0};

// Bytes of the target's name kept in the temporary's, so that a long name still
// leaves room for the rest within the 255-byte limit of a file name.
constexpr size_t NAME_PART = 128;

// Appended bytes handed to the disk at once: large enough that the starts cost
// nothing next to the copies, small enough that the disk works while the rest is
// written (about a tenth of a second's worth of a slow disk).
constexpr uint64_t WRITEBACK_STEP = uint64_t(8) << 20;

// Tries this many names before giving up: a name is taken only when a process
// of the same id left its temporary behind.
constexpr int NAME_TRIES = 100;

std::atomic<bool> g_namedOnly{false};

// ---- what a signal removes ----
//
// The named temporaries of the writes in progress, where the signal handler can
// read them without allocating: a slot is claimed (BUSY) while its path is copied
// and read by the handler only once it is ARMED. A write that finds every slot
// taken goes on unrecorded.
enum SlotState : int { FREE, BUSY, ARMED };
constexpr int SLOTS = 64;
struct TemporarySlot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX];
};
TemporarySlot g_slots[SLOTS];
std::atomic<int> g_writes{0};  // AtomicFiles between Open and Commit or Abandon

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]];
std::once_flag g_handlersInstalled;

// Async-signal-safe: atomics, unlink and _exit only.
void RemoveTemporariesAndExit(int signal)
{
    for (TemporarySlot& slot : g_slots) {
        if (slot.state.load() == ARMED) ::unlink(slot.path);
    }
    ::_exit(128 + signal);
}

void OnCleanupSignal(int signal, siginfo_t* info, void* context)
{
    size_t which = 0;
    while (CLEANUP_SIGNALS[which] != signal) ++which;
    const struct sigaction& previous = g_previous[which];
    // between writes a handler that was there before keeps its signals
    if (g_writes.load() == 0 && previous.sa_handler != SIG_DFL) {
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(signal, info, context);
        } else if (previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
        }
        return;
    }
    RemoveTemporariesAndExit(signal);
}

void InstallHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnCleanupSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]; ++i) {
        // a signal ignored from the start (nohup, a background job) stays ignored
        ::sigaction(CLEANUP_SIGNALS[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(CLEANUP_SIGNALS[i], &action, nullptr);
    }
}

int RecordTemporary(const std::string& path)
{
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = FREE;
        if (!g_slots[i].state.compare_exchange_strong(expected, BUSY)) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(ARMED);
        return i;
    }
    return -1;
}

// Unnamed temporaries are given their name through /proc/self/fd, which every
// process may use (linkat with AT_EMPTY_PATH needs a privilege).
bool UnnamedTemporariesWork()
{
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    return procFds && !g_namedOnly.load();
}

}  // namespace

void AtomicFileUseNamedTemporaries(bool named) { g_namedOnly = named; }

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Open(const std::string& path)
{
    Abandon();
    std::call_once(g_handlersInstalled, InstallHandlers);
    path_ = path;
    error_.clear();
    size_ = 0;
    handedOver_ = 0;
    direct_ = false;
    unnamed_ = false;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return Fail(EISDIR);
        if (!S_ISREG(status.st_mode)) {
            // A device or a pipe is a stream, not a file to replace: written straight.
            direct_ = true;
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) return Fail(errno);
            writing_ = true;
            ++g_writes;
            return true;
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
    folder_ = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") return Fail(EISDIR);
    writing_ = true;
    ++g_writes;
    if (UnnamedTemporariesWork()) {
        // a filesystem without unnamed files, or any other refusal, takes the named way,
        // which gives the reason when there is one
        fd_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
    }
    return OpenNamed(folder_, name_);
}

bool AtomicFile::OpenNamed(const std::string& folder, const std::string& name)
{
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        NameTemporary(folder, name);
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return true;
        const int error = errno;
        ForgetTemporary();
        if (error != EEXIST) return Fail(error);
    }
    return Fail(EEXIST);
}

void AtomicFile::NameTemporary(const std::string& folder, const std::string& name)
{
    const uint64_t count = g_temporaryCount.fetch_add(1);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld-%llu.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(count));
    temporary_ = folder + "." + name.substr(0, NAME_PART) + suffix;
    // recorded before the file exists, so that no moment has it unrecorded
    slot_ = RecordTemporary(temporary_);
}

void AtomicFile::ForgetTemporary()
{
    if (slot_ >= 0) g_slots[slot_].state.store(FREE);
    slot_ = -1;
    temporary_.clear();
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
    StartWriteback();
    return true;
}

bool AtomicFile::Write(const iovec* pieces, size_t count)
{
    if (!Usable()) return false;
    iovec batch[IOV_MAX];
    size_t next = 0, skip = 0;  // the next piece, and its bytes already written
    while (next < count) {
        // a step's worth at most, so that the disk gets each step as it is written
        int n = 0;
        size_t bytes = 0;
        for (size_t k = next; k < count && n < IOV_MAX && bytes < WRITEBACK_STEP; ++k) {
            const size_t from = k == next ? skip : 0;
            const size_t take = std::min<size_t>(pieces[k].iov_len - from, WRITEBACK_STEP - bytes);
            if (take == 0) continue;
            batch[n++] = iovec{static_cast<uint8_t*>(pieces[k].iov_base) + from, take};
            bytes += take;
        }
        if (n == 0) break;
        const ssize_t written = ::writev(fd_, batch, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Fail(written < 0 ? errno : ENOSPC);
        size_ += static_cast<uint64_t>(written);
        // past the pieces written whole, into the one written in part
        for (size_t left = static_cast<size_t>(written); next < count;) {
            const size_t rest = pieces[next].iov_len - skip;
            if (left < rest) {
                skip += left;
                break;
            }
            left -= rest;
            ++next;
            skip = 0;
        }
        StartWriteback();
    }
    return true;
}

void AtomicFile::StartWriteback()
{
    if (direct_ || size_ - handedOver_ < WRITEBACK_STEP) return;
    // only a start: a failure is the flush's to report, at Commit
    ::sync_file_range(fd_, static_cast<off_t>(handedOver_), static_cast<off_t>(size_ - handedOver_),
                      SYNC_FILE_RANGE_WRITE);
    handedOver_ = size_;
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
    if (unnamed_) return CommitUnnamed();
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) return Fail(errno);
    if (!direct_ && std::rename(temporary_.c_str(), path_.c_str()) != 0) return Fail(errno);
    ForgetTemporary();
    Close();
    return true;
}

// A new target is the unnamed file linked under its name, in one step. An existing
// one is replaced by a rename, so the file is linked under a temporary name first
// (the only moment it has one).
bool AtomicFile::CommitUnnamed()
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        Close();
        return true;
    }
    if (errno != EEXIST) return Fail(errno);
    int linked = -1;
    for (int attempt = 0; attempt < NAME_TRIES && linked != 0; ++attempt) {
        NameTemporary(folder_, name_);
        linked = ::linkat(AT_FDCWD, self, AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW);
        if (linked == 0) break;
        const int error = errno;
        ForgetTemporary();
        if (error != EEXIST) return Fail(error);
    }
    if (linked != 0) return Fail(EEXIST);
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) return Fail(errno);
    ForgetTemporary();
    Close();
    return true;
}

void AtomicFile::Abandon()
{
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    ForgetTemporary();
    Close();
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
    if (writing_) --g_writes;
    writing_ = false;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error)
{
    AtomicFile file;
    const bool written = file.Open(path) && file.Write(data, size) && file.Commit();
    if (!written && error != nullptr) *error = file.Error();
    return written;
}
