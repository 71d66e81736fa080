// The Linux entry: reads the options and hands over to the run they choose.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "app/App.h"
#include "app/Options.h"
#include "app/Run.h"
#include "base/Diagnostics.h"
#include "export/GltfExport.h"

namespace {

// Large blocks (vertex buffers, the device's per-frame arrays) start on 2 MiB
// boundaries and are marked for transparent huge pages, so that first touching a
// large model's hundreds of megabytes costs one page fault per 2 MiB rather than
// one per 4 KiB. Small blocks are plain malloc; every block is freed by free.
// Sanitizer builds keep their own allocator, which tracks new and delete.
#if defined(__SANITIZE_ADDRESS__)
#define VIEWER_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define VIEWER_OWN_NEW 0
#endif
#endif
#if !defined(VIEWER_OWN_NEW)
#define VIEWER_OWN_NEW 1
#endif

#if VIEWER_OWN_NEW
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
// Free heap memory a short run keeps rather than gives back to the system.
constexpr std::size_t KEPT_FREE_HEAP = std::size_t(1) << 30;
// What a thread's malloc arena starts with and the main heap grows by (see Run).
constexpr std::size_t ARENA_STEP = std::size_t(4) << 20;

void* AllocateBlock(std::size_t size)
{
    if (size < HUGE_PAGE) return std::malloc(size != 0 ? size : 1);
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, size) != 0) return nullptr;
    madvise(block, size & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);  // only advice: failure changes nothing
    return block;
}
#endif

int Run(const Options& options);

}  // namespace

#if VIEWER_OWN_NEW
void* operator new(std::size_t size)
{
    for (;;) {
        if (void* block = AllocateBlock(size)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
#endif

// The last boundary: memory or threads the system refuses where no layer below
// could carry on end the run with one line and status 1, never with an abort.
int main(int argc, char** argv)
try {
    // Past a file size limit a write fails (and its file is left as it was) instead
    // of the signal ending the program halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "%s: %s\n%s\n", PROGRAM_NAME, error.c_str(), USAGE_LINE);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n%s", USAGE_LINE, OptionsHelp().c_str());
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", PROGRAM_NAME, VIEWER_VERSION);
        return 0;
    }
    HoldDiagnostics(options.quiet);
    const int status = Run(options);
    if (status != 0) PrintHeldDiagnostics();
    return status;
} catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory to run; stopped\n", PROGRAM_NAME);
    return 1;
} catch (const std::system_error& error) {
    std::fprintf(stderr, "%s: the system refused a resource (%s); stopped\n", PROGRAM_NAME, error.what());
    return 1;
}

namespace {

int Run(const Options& options)
{
    if (!options.exportPath.empty()) {
#if VIEWER_OWN_NEW
        // The export's arrays of each object (several threads' 100-500 kB lists, one
        // object after another) come from the heap and go back to it, not each from a
        // mapping of its own, nor from heap pages given back to the system when they
        // are freed and faulted in again for the next object (the run ends soon after);
        // the arenas grow in steps of ARENA_STEP, as a rendering run's do.
        mallopt(M_MMAP_THRESHOLD, int(HUGE_PAGE));
        mallopt(M_TRIM_THRESHOLD, int(KEPT_FREE_HEAP));
        mallopt(M_TOP_PAD, int(ARENA_STEP));
#endif
        const int status = RunExport(ExportOptions{options.model, options.exportPath, options.quiet});
        PrintDiagnostics(PROGRAM_NAME);
        return status;
    }
    if (options.info || options.json) {
#if VIEWER_OWN_NEW
        // The summary's arrays (a model's hundreds of 100-300 kB lists) come from the
        // heap, not each from a mapping of its own that is unmapped again at the end
        // (glibc maps blocks from 128 kB until a freed one raises that bar). Only
        // here: a rendering run gives its large freed blocks back to the system.
        mallopt(M_MMAP_THRESHOLD, int(HUGE_PAGE));
#endif
        return RunSummary(options);
    }
#if VIEWER_OWN_NEW
    // A thread's malloc arena grows by what each allocation lacks, one mprotect at a
    // time: the render workers' first frame made some 400, each holding the address
    // space's lock against the other threads' page faults. Arenas start with (and the
    // main heap grows in) steps of ARENA_STEP instead. Setting the pad stops glibc's
    // sliding mmap threshold, so the threshold is set too: blocks from 2 MiB are
    // still mapped, and given back when freed.
    mallopt(M_TOP_PAD, int(ARENA_STEP));
    mallopt(M_MMAP_THRESHOLD, int(HUGE_PAGE));
#endif
    return RunWindow(options);
}

}  // namespace
