// --extract -o PATTERN, as the real program does it: each case runs one
// command line in a folder of its own and looks at every file left there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "fixtures.h"
#include "tool.h"
#include "section_fixtures.h"

namespace {

using namespace edp::test;

#if !defined(_WIN32) && defined(EDPROBE_TOOL)

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

std::string field_message(unsigned parameter, std::size_t data) {
    std::vector<bytes> sections = {identification2(), grid2(1000)};
    for (bytes& s : field_sections(parameter, data)) sections.push_back(s);
    return as_text(message2(sections));
}

// in.grb2: parameters 0, 2, 0; in1.grb: an edition 1 message, which has no
// parameterNumber.
const std::string t0 = field_message(0, 100);
const std::string t2 = field_message(2, 100);
const std::string u0 = field_message(0, 120);
const std::string e1 = as_text(message1(product1()));
const std::string in = t0 + t2 + u0;

struct pattern_case {
    const char* name;
    const char* command;  // run by sh in the folder, TOOL the program
    int status;
    const char* err;
    // Every file of the folder after the run, and what it holds; "in.grb2"
    // and "in1.grb" as they were unless named.
    std::map<std::string, std::string> files;
};

void PrintTo(const pattern_case& c, std::ostream* os) { *os << c.name; }

class OutputPattern : public ::testing::TestWithParam<pattern_case> {};

TEST_P(OutputPattern, WritesEachNameWholeOrNotAtAll) {
    const pattern_case& c = GetParam();
    temp_dir dir;
    dir.write("in.grb2", text(in));
    dir.write("in1.grb", text(e1));
    std::string command = c.command;
    for (std::size_t at; (at = command.find("TOOL")) != std::string::npos;)
        command.replace(at, 4, EDPROBE_TOOL);
    const std::string line = "cd '" + dir.path().string() + "' && " + command + " 2>err";
    const int wait_status = std::system(line.c_str());
    ASSERT_NE(wait_status, -1);
    ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status);
    EXPECT_EQ(WEXITSTATUS(wait_status), c.status);
    EXPECT_EQ(read_whole(dir.path() / "err"), c.err);

    std::map<std::string, std::string> expected = {{"in.grb2", in}, {"in1.grb", e1}};
    for (const auto& [name, holds] : c.files) expected[name] = holds;
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = entry.path().lexically_relative(dir.path()).string();
        if (name == "err") continue;
        found[name] = entry.is_symlink()    ? "-> " + std::filesystem::read_symlink(entry).string()
                      : entry.is_directory() ? "(folder)"
                                             : read_whole(entry.path());
    }
    EXPECT_EQ(found.size(), expected.size());
    for (const auto& [name, holds] : expected) {
        ASSERT_EQ(found.count(name), 1u) << name << " is not there";
        EXPECT_TRUE(found[name] == holds) << name << " holds " << found[name].size() << " bytes";
    }
    for (const auto& [name, holds] : found) EXPECT_EQ(expected.count(name), 1u) << name << " was left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputPattern,
    ::testing::Values(
        // Messages of one name appended in order, over every FILE; a key a
        // field lacks is "missing".
        pattern_case{"SplitByKey", "TOOL --extract -o 'out_{parameterNumber}.grb2' in.grb2 in1.grb",
                     0, "", {{"out_0.grb2", t0 + u0}, {"out_2.grb2", t2}, {"out_missing.grb2", e1}}},
        pattern_case{"SelectedThenSplit",
                     "TOOL --extract -w parameterNumber=2 -o 'p{parameterNumber}{{x}}' in.grb2", 0,
                     "", {{"p2{x}", t2}}},
        // A name there already is replaced, its mode kept.
        pattern_case{"ReplacesAndKeepsTheMode",
                     "printf old >out_2 && chmod 600 out_2 && "
                     "TOOL --extract -o 'out_{parameterNumber}' in.grb2 && stat -c %a out_2 >mode",
                     0, "", {{"out_0", t0 + u0}, {"out_2", t2}, {"mode", "600\n"}}},
        // Through a symbolic link, to its target.
        pattern_case{"ThroughALink", "printf old >real && ln -s real link && TOOL --extract -o link in1.grb",
                     0, "", {{"real", e1}, {"link", "-> real"}}},
        // A name that is an input, by its name or another link to it, is
        // not written; the other names are.
        pattern_case{"TheInputByName", "TOOL --extract -o in.grb2 in.grb2", 2,
                     "edprobe: in.grb2: output file is an input\n", {}},
        pattern_case{"AnInputAmongTheNames",
                     "ln in1.grb missing.grb && TOOL --extract -o '{parameterNumber}.grb' in.grb2 in1.grb",
                     2, "edprobe: missing.grb: output file is an input\n",
                     {{"0.grb", t0 + u0}, {"2.grb", t2}, {"missing.grb", e1}}},
        // A file that cannot be made ends the run, and no name is written,
        // not even those done before it.
        pattern_case{"AFailureLeavesEveryNameAsItWas",
                     "mkdir d0 && TOOL --extract -o 'd{parameterNumber}/x.grb2' in.grb2", 2,
                     "edprobe: d2/x.grb2: write error: No such file or directory\n", {{"d0", "(folder)"}}},
        // -o needs --extract; a pattern that cannot be read is refused.
        pattern_case{"NeedsExtract", "TOOL -o x in.grb2", 2,
                     "edprobe: -o needs --extract\nTry 'edprobe --help' for more information.\n", {}},
        pattern_case{"UnknownKey", "TOOL --extract -o '{nokey}' in.grb2", 2,
                     "edprobe: -o: no field has the key 'nokey'\n"
                     "Try 'edprobe --help' for more information.\n",
                     {}}),
    [](const ::testing::TestParamInfo<pattern_case>& p) { return std::string(p.param.name); });

#endif

}  // namespace
