#include "base/FileWatch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// What changes a file's contents or which file a name stands for.
constexpr uint32_t WATCH_EVENTS = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

// The folder and the name of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string* folder, std::string* name)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
        return;
    }
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
}

}  // namespace

FileWatch::FileWatch(uint32_t settleMs) : settleMs_(settleMs) {}

FileWatch::~FileWatch() { Clear(); }

void FileWatch::Clear()
{
    if (fd_ >= 0) ::close(fd_);  // closing drops every watch
    fd_ = -1;
    names_.clear();
    pending_ = false;
}

bool FileWatch::Watch(const std::vector<std::string>& files, std::string* error)
{
    Clear();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        if (error) *error = std::string("cannot watch files: ") + std::strerror(errno);
        return false;
    }
    std::string firstError;
    // a file reached through a symbolic link is watched where it really is as well
    std::vector<std::string> names = files;
    for (const std::string& file : files) {
        char* resolved = ::realpath(file.c_str(), nullptr);
        if (resolved && file != resolved) names.push_back(resolved);
        std::free(resolved);
    }
    for (const std::string& file : names) {
        std::string folder, name;
        SplitPath(file, &folder, &name);
        if (name.empty()) continue;
        // a folder watched twice gives the same descriptor
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), WATCH_EVENTS | IN_ONLYDIR);
        if (wd < 0) {
            if (firstError.empty()) firstError = "cannot watch " + folder + ": " + std::strerror(errno);
            continue;
        }
        names_[wd].insert(name);
    }
    if (names_.empty()) {
        if (error) *error = firstError.empty() ? "no file to watch" : firstError;
        return false;
    }
    return true;
}

void FileWatch::ReadEvents(uint64_t nowMs)
{
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) return;  // EAGAIN: nothing more waits
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (at > got) break;
            if (event.mask & IN_Q_OVERFLOW) {
                // events were lost: any of them may have been ours
                pending_ = true;
                lastChangeMs_ = nowMs;
                continue;
            }
            const auto folder = names_.find(event.wd);
            if (folder == names_.end() || event.len == 0) continue;
            if (folder->second.count(std::string(name, ::strnlen(name, event.len))) == 0) continue;
            pending_ = true;
            lastChangeMs_ = nowMs;
        }
    }
}

bool FileWatch::Poll(uint64_t nowMs)
{
    ReadEvents(nowMs);
    if (!pending_ || nowMs - lastChangeMs_ < settleMs_) return false;
    pending_ = false;
    return true;
}

bool FileWatch::Poll() { return Poll(NowMs()); }

uint32_t FileWatch::WaitMs(uint64_t nowMs) const
{
    if (!pending_) return LOOK_MS;
    const uint64_t settled = lastChangeMs_ + settleMs_;
    return settled <= nowMs ? 0 : static_cast<uint32_t>(std::min<uint64_t>(settled - nowMs, LOOK_MS));
}

uint64_t FileWatch::NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
