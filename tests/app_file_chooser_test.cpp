// The O key's file chooser: which dialog program is found on the PATH, and that it
// runs with an argument list (no shell reads its words) while the caller goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/FileChooser.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

void Script(const fs::path& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

TEST(FileChooser, ZenityBeforeKdialogAndNoneWithoutEither)
{
    TempFolder folder;
    const fs::path a = folder.Path() / "a", b = folder.Path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    const std::string path = a.string() + ":" + b.string();
    EXPECT_TRUE(ChooserCommand(path).empty());
    Script(b / "kdialog", "exit 0");
    ASSERT_FALSE(ChooserCommand(path).empty());
    EXPECT_EQ(ChooserCommand(path)[0], (b / "kdialog").string());
    Script(b / "zenity", "exit 0");
    EXPECT_EQ(ChooserCommand(path)[0], (b / "zenity").string());
    // Not executable: not a chooser.
    fs::permissions(b / "zenity", fs::perms::owner_read);
    EXPECT_EQ(ChooserCommand(path)[0], (b / "kdialog").string());
}

// The answer of a dialog that prints its arguments back: each word arrives whole,
// spaces, quotes and dollars untouched; a dialog that fails answers nothing.
TEST(FileChooser, TheAnswerOfADialogRunWithAnArgumentList)
{
    TempFolder folder;
    const fs::path echo = folder.Path() / "echo-args";
    Script(echo, "sleep 0.2; printf '%s|%s\\n' \"$1\" \"$2\"");
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start({echo.string(), "a b's $HOME", "`x`"}));
    EXPECT_TRUE(chooser.Running());
    EXPECT_FALSE(chooser.Start({echo.string()})) << "one dialog at a time";
    std::optional<std::string> answer;
    for (int i = 0; i < 500 && !answer; ++i) {
        answer = chooser.Poll();
        if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "a b's $HOME|`x`");
    EXPECT_FALSE(chooser.Running());

    const fs::path cancel = folder.Path() / "cancel";
    Script(cancel, "echo /some/file.3ds; exit 1");
    ASSERT_TRUE(chooser.Start({cancel.string()}));
    answer.reset();
    for (int i = 0; i < 500 && !answer; ++i) {
        answer = chooser.Poll();
        if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "");
}

}  // namespace
