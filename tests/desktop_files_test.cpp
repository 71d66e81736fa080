// The files installed beside the program keep up with its tables: the man page
// describes every option and every key and mouse action of the window and no other,
// and the bash completion offers every option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/Viewer.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

namespace {

std::set<std::string> ProgramOptions()
{
    const std::vector<std::string> names = OptionNames();
    return std::set<std::string>(names.begin(), names.end());
}

// The man page's sections by name, each its lines.
std::vector<std::pair<std::string, std::vector<std::string>>> ManSections()
{
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::istringstream in(ReadFileText(SourcePath("docs/3dsview.1")));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            std::string name = line.substr(4);
            name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
            sections.push_back({name, {}});
        } else if (!sections.empty()) {
            sections.back().second.push_back(line);
        }
    }
    return sections;
}

TEST(DesktopFiles, ManPageDescribesEveryOptionAndNoOther)
{
    std::set<std::string> described;
    bool found = false;
    for (const auto& [name, lines] : ManSections()) {
        if (name != "OPTIONS") continue;
        found = true;
        // Each option is a tagged paragraph: ".TP", then the line naming it.
        const std::regex option(R"((^|[\s"])(--?[a-z][a-z-]*))");
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] != ".TP") continue;
            std::string tag = lines[i + 1];
            for (size_t at; (at = tag.find("\\-")) != std::string::npos;) tag.replace(at, 2, "-");
            for (std::sregex_iterator it(tag.begin(), tag.end(), option), end; it != end; ++it) {
                described.insert((*it)[2]);
            }
        }
    }
    ASSERT_TRUE(found) << "no OPTIONS section";
    EXPECT_EQ(described, ProgramOptions());
}

TEST(DesktopFiles, ManPageHasTheSectionsOfACommand)
{
    std::vector<std::string> names;
    for (const auto& section : ManSections()) names.push_back(section.first);
    for (const char* wanted :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "WINDOW", "EXIT STATUS", "FILES", "EXAMPLES"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
    }
}

// A tag's words as groff shows them: ".B a b" joins its words with spaces, ".BR x ", " y"
// its arguments without; "\-" is a dash.
std::string TagText(std::string line)
{
    for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    std::vector<std::string> words;
    size_t at = line.find(' ');
    while (at != std::string::npos && at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        const bool quoted = line[at] == '"';
        const size_t end = quoted ? line.find('"', at + 1) : line.find(' ', at);
        words.push_back(line.substr(at + quoted, (end == std::string::npos ? line.size() : end) - at - quoted));
        at = end == std::string::npos ? end : end + quoted;
    }
    const bool alternating = line.size() > 2 && line[0] == '.' && line[2] != ' ';
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) text += (i > 0 && !alternating ? " " : "") + words[i];
    return text;
}

// Names in a list such as "Escape, Q, Ctrl+Q".
std::vector<std::string> Names(const std::string& list)
{
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        const size_t comma = list.find(", ", start);
        names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return names;
        start = comma + 2;
    }
}

// Every key and mouse action of the window's table is described in the man page.
TEST(DesktopFiles, ManPageDescribesEveryWindowControl)
{
    std::set<std::string> described;
    for (const auto& [name, lines] : ManSections()) {
        if (name != "WINDOW") continue;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] != ".TP") continue;
            for (const std::string& key : Names(TagText(lines[i + 1]))) described.insert(key);
        }
    }
    std::set<std::string> controls;
    for (const ControlRow& row : WindowControls()) {
        for (const std::string& key : Names(row.keys)) controls.insert(key);
    }
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(described, controls);
}

// The completion reads the options from the program's --help: completing "-" and
// "--" offers exactly the program's options.
TEST(DesktopFiles, CompletionOffersEveryOption)
{
    TempFolder folder;
    const std::string script = folder.File("complete.sh");
    std::FILE* out = std::fopen(script.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fprintf(out,
                 "source %s\n"
                 "COMP_WORDS=(%s \"$1\"); COMP_CWORD=1; COMPREPLY=(); _3dsview\n"
                 "printf '%%s\\n' \"${COMPREPLY[@]}\"\n",
                 Quote(SourcePath("data/3dsview.bash-completion")).c_str(), ViewerCommand().c_str());
    std::fclose(out);
    for (const char* word : {"-", "--"}) {
        SCOPED_TRACE(word);
        const RunResult run = RunViewer(word, folder.Path(), folder.Path(), "", "bash " + Quote(script));
        ASSERT_EQ(run.status, 0) << run.err;
        std::set<std::string> offered;
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);) offered.insert(line);
        std::set<std::string> expected;
        for (const std::string& name : ProgramOptions()) {
            if (name.rfind(word, 0) == 0) expected.insert(name);
        }
        EXPECT_EQ(offered, expected);
    }
}

}  // namespace
