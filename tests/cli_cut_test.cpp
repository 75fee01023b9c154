// A file cut short, as an interrupted download leaves it, through the tool
// as a whole process: every mode that lists says each message cut short or
// without its end on standard error, as --check names it, and ends with
// status 3; --check stays the full report; the first message alone (no
// --all) and sound files are as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "tool.h"
#include "section_fixtures.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

using namespace edp::test;

#if !defined(_WIN32) && defined(EDPROBE_TOOL)

bytes field2(unsigned parameter) {
    std::vector<bytes> s = {identification2(), grid2(1000)};
    for (bytes& f : field_sections(parameter, 100)) s.push_back(std::move(f));
    return message2(s);
}

struct cut_case {
    const char* name;
    // Run by sh in the folder, TOOL standing for the program, standard
    // error to the file err.
    const char* command;
    int status;
    const char* err;  // what standard error holds, CUT standing for the cut message's line
};

void PrintTo(const cut_case& c, std::ostream* os) { *os << c.name; }

class CutFile : public ::testing::TestWithParam<cut_case> {};

TEST_P(CutFile, IsNotPassedInSilence) {
    const cut_case& c = GetParam();
    temp_dir dir;
    // Three whole messages of parameters 0, 1, 2, then the fourth (of
    // parameter 3) cut after 100 of its octets.
    const bytes whole = field2(0) + field2(1) + field2(2) + field2(3);
    const std::size_t at = 3 * field2(0).size(), cut = at + 100;
    dir.write("whole.grb2", whole);
    dir.write("cut.grb2", head(whole, cut));
    dir.write("notes.txt", text("no GRIB here\n"));
    const std::string cut_line =
        "truncated offset=" + std::to_string(at) + " length=" + std::to_string(field2(3).size()) +
        " present=100: the file ends " + std::to_string(field2(3).size() - 100) +
        " octets before its stated end";

    std::string command = c.command;
    for (std::size_t p; (p = command.find("TOOL")) != std::string::npos;)
        command.replace(p, 4, EDPROBE_TOOL);
    const std::string line = "cd '" + dir.path().string() + "' && (" + command + ") 2>err";
    const int wait_status = std::system(line.c_str());
    ASSERT_NE(wait_status, -1);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), c.status);
    std::string err = c.err;
    for (std::size_t p; (p = err.find("CUT")) != std::string::npos;) err.replace(p, 3, cut_line);
    EXPECT_EQ(read_whole(dir.path() / "err"), err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CutFile,
    ::testing::Values(
        cut_case{"all", "TOOL --all cut.grb2 >/dev/null", 3, "edprobe: cut.grb2: CUT\n"},
        cut_case{"all_json", "TOOL --all --json cut.grb2 >/dev/null", 3,
                 "edprobe: cut.grb2: CUT\n"},
        cut_case{"fields", "TOOL --fields cut.grb2 >/dev/null", 3, "edprobe: cut.grb2: CUT\n"},
        // The field asked for is in the cut part: nothing written, but said.
        cut_case{"extract_of_the_cut_field",
                 "TOOL -w parameterNumber=3 --extract cut.grb2 >out.grb2 && test ! -s out.grb2",
                 3, "edprobe: cut.grb2: CUT\n"},
        cut_case{"extract_to_files", "TOOL --extract -o 'p{parameterNumber}.grb2' cut.grb2", 3,
                 "edprobe: cut.grb2: CUT\n"},
        cut_case{"from_a_pipe", "cat cut.grb2 | TOOL --all - >/dev/null", 3,
                 "edprobe: -: CUT\n"},
        cut_case{"quiet_still_says_it", "TOOL -q --all cut.grb2", 3, "edprobe: cut.grb2: CUT\n"},
        // --check is the full report, and its status is its own.
        cut_case{"check", "TOOL --check cut.grb2 >/dev/null", 1, ""},
        // Without --all the answer is the first message's edition.
        cut_case{"first_message_only", "TOOL cut.grb2 >/dev/null", 0, ""},
        cut_case{"sound", "TOOL --all whole.grb2 && TOOL --fields whole.grb2", 0, ""},
        // 3 before the 1 of a file without a message; 2 before both.
        cut_case{"incomplete_before_none", "TOOL --all notes.txt cut.grb2 >/dev/null", 3,
                 "edprobe: cut.grb2: CUT\n"},
        cut_case{"trouble_before_incomplete", "TOOL --all cut.grb2 missing >/dev/null", 2,
                 "edprobe: cut.grb2: CUT\nedprobe: missing: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<cut_case>& p) { return std::string(p.param.name); });

#endif

}  // namespace
