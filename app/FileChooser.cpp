#include "app/FileChooser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace {

// program's path in path (":"-separated folders), or "".
std::string Find(const std::string& program, const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        const std::string folder = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace

std::vector<std::string> ChooserCommand(const std::string& path)
{
    if (const std::string zenity = Find("zenity", path); !zenity.empty()) {
        return {zenity, "--file-selection", "--title=Open a 3DS model", "--file-filter=3DS models | *.3ds *.3DS",
                "--file-filter=All files | *"};
    }
    if (const std::string kdialog = Find("kdialog", path); !kdialog.empty()) {
        return {kdialog, "--title", "Open a 3DS model", "--getopenfilename", ".", "*.3ds *.3DS|3DS models"};
    }
    return {};
}

FileChooser::~FileChooser()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
}

bool FileChooser::Start(const std::vector<std::string>& command)
{
    if (pid_ > 0 || command.empty()) return false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, command[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        return false;
    }
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    pid_ = pid;
    output_ = ends[0];
    answer_.clear();
    return true;
}

void FileChooser::Read()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got > 0) {
            answer_.append(buffer, size_t(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // nothing more now (EAGAIN) or ever (0)
        }
    }
}

std::optional<std::string> FileChooser::Poll()
{
    if (pid_ <= 0) return std::nullopt;
    Read();
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    Read();
    close(output_);
    output_ = -1;
    pid_ = -1;
    // One path on one line; a cancelled dialog ends with a non-zero status.
    std::string path = answer_.substr(0, answer_.find('\n'));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) path.clear();
    return path;
}
