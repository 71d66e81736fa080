// Watches a few files for changes on disk (a model and its textures), for live
// reload. Each file's folder is watched with inotify, so that a file replaced by a
// rename (an editor's safe save), deleted and written anew, or not there yet is
// still seen; events for other names in those folders are ignored. A file reached
// through a symbolic link is watched in the link's folder and in its target's.
//
// A burst of writes is one change: Poll reports it once, after the watched files
// have had no event for the settle time. Poll never blocks; the window's message
// loop calls it once a frame (or waits on Descriptor() for readability).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class FileWatch {
public:
    static constexpr uint32_t DEFAULT_SETTLE_MS = 100;
    // How often a caller that cannot wait on Descriptor() looks for a new change.
    static constexpr uint32_t LOOK_MS = 10;

    explicit FileWatch(uint32_t settleMs = DEFAULT_SETTLE_MS);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches these files from now on, in place of those before (and forgets a
    // change not yet reported). False with a short reason when inotify cannot be
    // had or no folder of the files can be watched; folders that can be watched
    // still are.
    bool Watch(const std::vector<std::string>& files, std::string* error);
    // Stops watching.
    void Clear();

    // True once for each settled burst of changes: reads the events waiting, and
    // reports when one of the watched files changed and the last such event was at
    // least the settle time ago. nowMs is a steady clock in milliseconds (the tests
    // give their own); the other form reads the steady clock.
    bool Poll(uint64_t nowMs);
    bool Poll();
    // How long such a caller may wait before its next Poll: LOOK_MS, or less when a
    // pending change settles sooner. (Events are stamped when read, so the caller
    // looks that often while a change settles too.)
    uint32_t WaitMs(uint64_t nowMs) const;
    // A change seen and not yet reported.
    bool Pending() const { return pending_; }
    // The inotify descriptor (readable when events wait), or -1.
    int Descriptor() const { return fd_; }

    static uint64_t NowMs();

private:
    void ReadEvents(uint64_t nowMs);

    uint32_t settleMs_;
    int fd_ = -1;
    std::map<int, std::set<std::string>> names_;  // per watch descriptor: the watched names in its folder
    bool pending_ = false;
    uint64_t lastChangeMs_ = 0;
};
