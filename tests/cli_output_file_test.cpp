// The real program never reads the file its standard output writes to,
// however the shell gives it that file: each case runs one command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "fixtures.h"
#include "tool.h"

namespace {

using namespace edp::test;

#if !defined(_WIN32) && defined(EDPROBE_TOOL)

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

const std::string a = as_text(grib1(100) + grib2(64));  // a.grb
const std::string b = as_text(grib2(80));               // b.grb2
const std::string m = as_text(grib1(120));              // tree/m.grb
const std::string z = as_text(grib2(72));               // tree/z.grb2

struct output_case {
    const char* name;
    // Run by sh in the folder, TOOL standing for the program; its standard
    // error goes to the file err.
    const char* command;
    int status;
    const char* refused;  // the input named as the output, or none
    const char* written;  // the file standard output went to
    std::string expected;
};

void PrintTo(const output_case& c, std::ostream* os) { *os << c.name; }

class OutputFile : public ::testing::TestWithParam<output_case> {};

TEST_P(OutputFile, IsNeverReadAndTheOtherInputsAre) {
    const output_case& c = GetParam();
    temp_dir dir;
    dir.write("a.grb", text(a));
    dir.write("b.grb2", text(b));
    std::filesystem::create_directory(dir.path() / "tree");
    dir.write("tree/m.grb", text(m));
    dir.write("tree/z.grb2", text(z));

    std::string command = c.command;
    for (std::size_t at; (at = command.find("TOOL")) != std::string::npos;)
        command.replace(at, 4, EDPROBE_TOOL);
    // A tool that read its own output would grow it without end: the file
    // size limit (in 512-byte blocks) stops it at once.
    const std::string line = "cd '" + dir.path().string() + "' && ulimit -f 64 && " + command;
    const int wait_status = std::system(line.c_str());
    ASSERT_NE(wait_status, -1);
    ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status);

    EXPECT_EQ(WEXITSTATUS(wait_status), c.status);
    const std::string refused =
        c.refused != nullptr ? "edprobe: " + std::string(c.refused) + ": input file is output file\n"
                             : "";
    EXPECT_EQ(read_whole(dir.path() / "err"), refused);
    EXPECT_TRUE(read_whole(dir.path() / c.written) == c.expected)
        << c.written << " holds " << read_whole(dir.path() / c.written).size() << " bytes, not "
        << c.expected.size();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputFile,
    ::testing::Values(
        // The control: a regular file that is no input.
        output_case{"ElsewhereIsWritten", "TOOL --extract a.grb b.grb2 > c.grb 2>err", 0, nullptr,
                    "c.grb", a + b},
        // The shell has emptied it already; the other input is still copied.
        output_case{"TruncatedOutputAmongInputs", "TOOL --extract b.grb2 a.grb > a.grb 2>err", 2,
                    "a.grb", "a.grb", b},
        output_case{"AppendedToItself", "TOOL --extract a.grb >> a.grb 2>err", 2, "a.grb", "a.grb",
                    a},
        // The file is told by what is open, not by its name.
        output_case{"HardLinkToTheOutput",
                    "ln a.grb l.grb && TOOL --extract l.grb b.grb2 >> a.grb 2>err", 2, "l.grb",
                    "a.grb", a + b},
        output_case{"MetInAWalk", "TOOL --extract -r tree > tree/t.grb2 2>err", 2, "tree/t.grb2",
                    "tree/t.grb2", m + z},
        // Standard input read where it lies, and spooled from past its start.
        output_case{"StandardInputIsTheOutput", "TOOL --extract - < a.grb >> a.grb 2>err", 2, "-",
                    "a.grb", a},
        output_case{"StandardInputPastItsStart",
                    "{ dd bs=1 count=1 of=/dev/null 2>/dev/null; TOOL --extract - 2>err; } "
                    "< a.grb >> a.grb",
                    2, "-", "a.grb", a},
        // Every mode refuses it, not only --extract's copies.
        output_case{"ListingAppendedToAnInput", "TOOL -l b.grb2 a.grb >> a.grb 2>err", 2, "a.grb",
                    "a.grb", a + "b.grb2: 2 start=0 length=80\n"},
        // The file's own problems stand; its index is not read, and no
        // summary follows.
        output_case{"CheckedIndexIsTheOutput", "TOOL --check b.grb2 > b.grb2.idx 2>err", 2,
                    "b.grb2.idx", "b.grb2.idx",
                    "b.grb2: sections offset=16 message=0 length=80: not a section number\n"}),
    [](const ::testing::TestParamInfo<output_case>& param) { return std::string(param.param.name); });

#endif

}  // namespace
