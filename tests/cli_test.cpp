// The command-line tool, run in-process with its output captured.
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using namespace edp::test;

struct outcome {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

outcome run_tool(std::vector<std::string> args) {
    args.insert(args.begin(), "edprobe");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = edp::cli::run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, slurp(out), slurp(err)};
}

class Tool : public ::testing::Test {
protected:
    temp_dir dir;
    std::string g1 = dir.write("a.grb", grib1(100));
    std::string g2 = dir.write("b.grb2", text("HEADER\r\r\n") + grib2(64));
    std::string none = dir.write("notes.txt", text("nothing here\n"));
    std::string missing = (dir.path() / "missing.grb").string();
};

TEST_F(Tool, PrintsOneLinePerFileAndStatus0WhenAllHoldAMessage) {
    const outcome r = run_tool({g1, g2});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, g1 + ": 1\n" + g2 + ": 2\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Tool, LongFormAddsStartAndLength) {
    const outcome r = run_tool({"--long", g2, none});
    EXPECT_EQ(r.out, g2 + ": 2 start=9 length=64\n" + none + ": 0\n");
    EXPECT_EQ(run_tool({"-l", g1}).out, g1 + ": 1 start=0 length=100\n");
}

TEST_F(Tool, Status1WhenSomeFileHoldsNone) {
    const outcome r = run_tool({g1, none});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, g1 + ": 1\n" + none + ": 0\n");
}

TEST_F(Tool, UnopenableFileIsReportedAndTheRestProbed) {
    const outcome r = run_tool({missing, none, g2});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, none + ": 0\n" + g2 + ": 2\n");
    EXPECT_EQ(r.err, "edprobe: " + missing + ": No such file or directory\n");
}

TEST_F(Tool, DirectoryIsReportedAsSuch) {
    const outcome r = run_tool({dir.path().string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir.path().string() + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Tool, UsageErrorsGiveStatus2) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--bogus", g1}, {"-x"}}) {
        const outcome r = run_tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
}

TEST_F(Tool, HelpAndVersion) {
    const outcome help = run_tool({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: edprobe [OPTIONS] FILE..."), std::string::npos);
    EXPECT_EQ(run_tool({"--help"}).out, help.out);
    const outcome version = run_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("edprobe ", 0), 0u) << version.out;
}

TEST_F(Tool, DoubleDashEndsOptions) {
    // After "--", "-l" names a file (none exists in the working directory).
    const outcome r = run_tool({"--", "-l"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "edprobe: -l: No such file or directory\n");
}

}  // namespace
