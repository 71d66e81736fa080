// The O key's file chooser: the desktop's own dialog (zenity, or kdialog, found on
// the PATH), run as a process of its own with an argument list (never through a
// shell) while the window goes on; its answer is read when it ends.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The dialog program's argument list, the program's path first: zenity's or
// kdialog's, the first found in path (a PATH value); empty when neither is there.
std::vector<std::string> ChooserCommand(const std::string& path);

class FileChooser {
public:
    FileChooser() = default;
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;
    ~FileChooser();

    // Starts the dialog of command; false when it cannot be started or one is open.
    bool Start(const std::vector<std::string>& command);
    bool Running() const { return pid_ > 0; }
    // Once the dialog has ended: the file chosen ("" when none was); nullopt while it runs.
    std::optional<std::string> Poll();

private:
    pid_t pid_ = -1;
    int output_ = -1;  // the read end of the dialog's standard output
    std::string answer_;
    void Read();
};
