// The built program run as a user runs it: a shell command line in a folder, with
// no display named, its standard output and error kept.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/Files.h"

struct RunResult {
    int status = -1;  // the exit status; -1 when killed by a signal
    std::string out;
    std::string err;
};

// text as one word for the shell.
inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The built program, as a shell word.
inline std::string ViewerCommand() { return Quote(std::string(BINARY_DIR) + "/3dsview"); }

// Runs command (the program, or another copy of it, perhaps after a wrapper such as
// "prlimit --fsize=N") with arguments (shell words) in directory, with environment
// (VAR=value words) set first. Standard output and error pass through files in scratch.
inline RunResult RunViewer(const std::string& arguments, const std::filesystem::path& directory,
                           const std::filesystem::path& scratch, const std::string& environment = "",
                           const std::string& command = ViewerCommand())
{
    const std::filesystem::path out = scratch / "stdout.txt";
    const std::filesystem::path err = scratch / "stderr.txt";
    const std::string line = "cd " + Quote(directory) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                             environment + " " + command + " " + arguments + " >" + Quote(out) + " 2>" + Quote(err);
    const int raw = std::system(line.c_str());
    RunResult run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFileText(out);
    run.err = ReadFileText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}
