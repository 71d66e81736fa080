// A signal that ends a write: SIGINT, SIGTERM and SIGHUP remove the temporary and
// end the process with 128 + the signal's number, the old target untouched; an
// unnamed temporary leaves nothing even after SIGKILL. Shown on a process of the
// test's own (fork) and on the built program writing --animation and --output-dir.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The hidden names in folder: the temporaries a write left.
std::vector<std::string> Leftovers(const fs::path& folder)
{
    std::vector<std::string> hidden;
    for (const std::string& name : Names(folder)) {
        if (name[0] == '.') hidden.push_back(name);
    }
    return hidden;
}

// How a child ended, as one word: "exit N" or "signal N".
std::string Ending(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return "lost";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "other";
}

// Waits until done() holds; false when the child ends first (it is left to be
// waited for) or after 60 s.
template <class Done> bool WaitFor(pid_t child, Done done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class SignalTest : public ::testing::Test {
protected:
    TempFolder temp_;
    const fs::path folder = temp_.Path();
    void Put(const std::string& name, const std::string& text) const { std::ofstream(folder / name) << text; }
};

// The test's own child opens a write over an old file, writes, and gets the signal.
TEST_F(SignalTest, ASignalDuringAWriteRemovesTheTemporaryAndExitsWith128PlusIt)
{
    for (bool named : {false, true}) {
        for (int signal : CLEANUP_SIGNALS) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporary, signal " + std::to_string(signal));
            Put("out.png", "old");
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                AtomicFileUseNamedTemporaries(named);
                AtomicFile file;
                if (!file.Open(folder / "out.png") || !file.Write("partial", 7)) ::_exit(1);
                if (named != !file.TemporaryPath().empty()) ::_exit(2);
                ::raise(signal);
                ::_exit(3);  // not reached
            }
            EXPECT_EQ(Ending(child), "exit " + std::to_string(128 + signal));
            EXPECT_EQ(Names(folder), std::vector<std::string>{"out.png"});
            EXPECT_EQ(ReadFileText(folder / "out.png"), "old");
        }
    }
}

// SIGKILL cannot be caught: only a temporary without a name leaves nothing.
TEST_F(SignalTest, AnUnnamedTemporaryLeavesNothingAfterSigkill)
{
    Put("out.png", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicFile file;
        const char named = file.Open(folder / "out.png") && file.Write("partial", 7) && !file.TemporaryPath().empty();
        if (::write(ready[1], &named, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char named = 1;
    ASSERT_EQ(::read(ready[0], &named, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(child, SIGKILL);
    EXPECT_EQ(Ending(child), "signal 9");
    if (named) GTEST_SKIP() << "the temporary folder's filesystem has no unnamed files";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"out.png"});
    EXPECT_EQ(ReadFileText(folder / "out.png"), "old");
}

// Between writes the signals keep what the process had for them: a handler of its
// own runs, an ignored signal stays ignored.
TEST_F(SignalTest, BetweenWritesAHandlerThatWasThereRunsAndAnIgnoredSignalStaysIgnored)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static volatile sig_atomic_t handled = 0;
        std::signal(SIGTERM, [](int) { handled = 1; });
        std::signal(SIGHUP, SIG_IGN);
        std::string error;
        if (!WriteFileAtomically(folder / "first.png", "x", 1, &error)) ::_exit(1);
        ::raise(SIGTERM);
        ::raise(SIGHUP);
        // an ignored signal is ignored during a write as well
        AtomicFile file;
        if (!file.Open(folder / "second.png") || !file.Write("y", 1)) ::_exit(2);
        ::raise(SIGHUP);
        if (!file.Commit()) ::_exit(3);
        ::_exit(handled ? 0 : 4);
    }
    EXPECT_EQ(Ending(child), "exit 0");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"first.png", "second.png"}));
}

// The built program, headless, in folder (the demo named by its full path).
pid_t StartProgram(const fs::path& folder, const std::vector<std::string>& arguments)
{
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // the run's lines are of no interest here
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    if (quiet == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
    const std::string program = std::string(BINARY_DIR) + "/3dsview";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// Whether process pid has a file of folder open (an unnamed temporary shows as
// "folder/#inode (deleted)").
bool HasFileOpenIn(pid_t pid, const fs::path& folder)
{
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code readError;
        const std::string target = fs::read_symlink(fd.path(), readError).string();
        if (!readError && target.rfind(folder.string() + "/", 0) == 0) return true;
    }
    return false;
}

class ProgramSignalTest : public SignalTest {
protected:
    void SetUp() override
    {
        if (!fs::exists(SourcePath("assets/demo.3ds"))) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    }
};

// --animation writes one file from the first frame to the last: a signal at any
// point of the run is one during the write.
TEST_F(ProgramSignalTest, ASignalDuringAnAnimationLeavesTheOldFileAndNoTemporary)
{
    for (int signal : CLEANUP_SIGNALS) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        Put("loop.png", "old");
        const pid_t child = StartProgram(folder, {"--frames", "100000", "--size", "64x64", "--threads", "1",
                                                  "--animation", "loop.png", SourcePath("assets/demo.3ds")});
        ASSERT_GT(child, 0);
        const bool began = WaitFor(child, [&] { return HasFileOpenIn(child, folder); });
        ::kill(child, signal);
        EXPECT_EQ(Ending(child), "exit " + std::to_string(128 + signal));
        ASSERT_TRUE(began) << "the animation never began";
        EXPECT_EQ(Names(folder), std::vector<std::string>{"loop.png"});
        EXPECT_EQ(ReadFileText(folder / "loop.png"), "old");
    }
}

// --output-dir writes a file a frame: the frames written before the signal are
// whole, and nothing else is left.
TEST_F(ProgramSignalTest, ASignalDuringOutputDirLeavesWholeFramesAndNoTemporary)
{
    for (int signal : CLEANUP_SIGNALS) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const fs::path frames = folder / ("frames-" + std::to_string(signal));
        fs::create_directory(frames);
        const pid_t child = StartProgram(folder, {"--headless", "--frames", "100000", "--size", "64x64", "--threads",
                                                  "1", "--output-dir", frames, SourcePath("assets/demo.3ds")});
        ASSERT_GT(child, 0);
        const bool began = WaitFor(child, [&] { return fs::exists(frames / "frame-00003.png"); });
        ::kill(child, signal);
        EXPECT_EQ(Ending(child), "exit " + std::to_string(128 + signal));
        ASSERT_TRUE(began) << "no frames were written";
        EXPECT_EQ(Leftovers(frames), std::vector<std::string>{});
        for (const std::string& name : Names(frames)) {
            const std::string png = ReadFileText(frames / name);
            // a whole PNG ends with its IEND chunk and that chunk's CRC
            ASSERT_GE(png.size(), 12u) << name;
            EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << name;
        }
    }
}

}  // namespace
