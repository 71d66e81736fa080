// The files installed beside the program keep up with its table of options: the
// man page describes every option and no other, and the bash completion offers
// every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Options.h"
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
