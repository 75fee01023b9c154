// The command-line tool, run in-process with its output captured.
#include "run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fixtures.h"
#include "scan/message_scan.h"
#include "text.h"
#include "tool.h"

namespace {

using namespace edp::test;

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

TEST_F(Tool, QuietPrintsNothingAndAnswersByStatus) {
    const struct {
        std::vector<std::string> files;
        int status;
    } cases[] = {{{g1, g2}, 0}, {{g1, none}, 1}, {{none, missing, g1}, 2}};
    for (const auto& c : cases) {
        std::vector<std::string> args = c.files;
        args.insert(args.begin(), "-q");
        const outcome r = run_tool(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.status == 2 ? "edprobe: " + missing + ": No such file or directory\n" : "");
    }
}

TEST_F(Tool, NullEndsEachNameWithANulByte) {
    const std::string nul(1, '\0');
    EXPECT_EQ(run_tool({"-0", g1, none}).out, g1 + nul + "1\n" + none + nul + "0\n");
    // Short options run together.
    EXPECT_EQ(run_tool({"-l0", g2}).out, g2 + nul + "2 start=9 length=64\n");
    EXPECT_EQ(run_tool({"--null", "--all", g2}).out, g2 + nul + "2 start=9 length=64\n");
}

TEST_F(Tool, JsonLinesOnePerFile) {
    const outcome r = run_tool({"--json", g2, none, missing});
    EXPECT_EQ(r.status, 2);
    // Names as JSON strings (Windows names hold backslashes).
    const auto q = [](const std::string& name) { return nlohmann::json(name).dump(); };
    EXPECT_EQ(r.out, "{\"file\":" + q(g2) + ",\"edition\":2,\"start\":9,\"length\":64}\n" +
                         "{\"file\":" + q(none) + ",\"edition\":0}\n" + "{\"file\":" + q(missing) +
                         ",\"error\":\"No such file or directory\"}\n");
    EXPECT_EQ(r.err, "edprobe: " + missing + ": No such file or directory\n");
}

// Every line is valid JSON whatever the name holds, and the name's bytes can
// be had back: as they are when they are UTF-8, from "file_hex" otherwise.
TEST_F(Tool, JsonKeepsEveryNameApart) {
    const std::string dirname = dir.path().string() + "/";
    const std::string names[] = {"quote\"back\\slash", "new\nline\ttab\x01\x1f\x7f", "caf\xc3\xa9",
                                 "bad\xe9", "bad\xea", "\xed\xa0\x80surrogate", "over\xc0\xafl",
                                 "colon: 2.grb"};
    std::vector<std::string> args = {"--json"};
    for (const std::string& n : names) args.push_back(dirname + n);
    const outcome r = run_tool(args);
    std::size_t at = 0;
    std::vector<std::string> seen;
    for (const std::string& n : names) {
        const std::size_t end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << r.out;
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        const nlohmann::json j = nlohmann::json::parse(line);  // throws when not JSON
        const std::string file = j.at("file");
        EXPECT_TRUE(edp::cli::is_utf8(file)) << line;
        if (edp::cli::is_utf8(n)) {
            EXPECT_EQ(file, dirname + n);
            EXPECT_FALSE(j.contains("file_hex")) << line;
        } else {
            EXPECT_EQ(j.at("file_hex"), edp::cli::hex(dirname + n)) << line;
        }
        EXPECT_TRUE(j.contains("error")) << line;
        seen.push_back(line);
    }
    EXPECT_EQ(at, r.out.size());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "two names gave one line";
}

TEST_F(Tool, AllListsEveryMessageOnce) {
    // An outer message whose body holds a whole message (not listed), junk
    // and a truncated candidate, then a last message.
    const bytes outer = indicator2(16 + 40 + 4) + grib1(40) + trailer();
    const bytes file = outer + text("junk") + indicator1(5000) + filler(30) + grib1(30);
    const std::string path = dir.write("many.grb", file);
    const std::size_t last = file.size() - 30;
    const outcome r = run_tool({"--all", path, none});
    // The truncated candidate is said, and the listing incomplete (status
    // 3, before the 1 of a file without a message).
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "edprobe: " + path +
                         ": truncated offset=64 length=5000 present=68: the file ends 4932 octets "
                         "before its stated end\n");
    EXPECT_EQ(r.out, path + ": 2 start=0 length=60\n" + path + ": 1 start=" + std::to_string(last) +
                         " length=30\n" + none + ": 0\n");
    const auto q = [](const std::string& name) { return nlohmann::json(name).dump(); };
    EXPECT_EQ(run_tool({"--all", "--json", path, none}).out,
              "{\"file\":" + q(path) + ",\"edition\":2,\"start\":0,\"length\":60}\n" +
                  "{\"file\":" + q(path) + ",\"edition\":1,\"start\":" + std::to_string(last) +
                  ",\"length\":30}\n" + "{\"file\":" + q(none) + ",\"edition\":0}\n");
    // Without --all, the first only.
    EXPECT_EQ(run_tool({"--json", path}).out,
              "{\"file\":" + q(path) + ",\"edition\":2,\"start\":0,\"length\":60}\n");
    EXPECT_EQ(run_tool({"-a", path, g1}).status, 3);
    EXPECT_EQ(run_tool({"-a", g1}).status, 0);
}

#if !defined(_WIN32)
// A name the shell user might trip on, probed as the file it names.
TEST_F(Tool, OddNamesAreProbedAsGiven) {
    for (const std::string name : {"colon: 2.grb", "new\nline.grb", "bad\xe9.grb"}) {
        const std::string path = dir.write(name, grib1(40));
        EXPECT_EQ(run_tool({"-0", path}).out, path + std::string(1, '\0') + "1\n");
        const nlohmann::json j = nlohmann::json::parse(run_tool({"--json", path}).out);
        EXPECT_EQ(j.at("edition"), 1);
    }
}
#endif

#if defined(__linux__)
TEST_F(Tool, WriteErrorsGiveStatus2) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{g1}, {"--json", g1, missing}, {"--help"}, {"--version"}}) {
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        const temp_dir scratch;
        std::FILE* err = scratch.open_scratch("err");
        std::vector<const char*> argv = {"edprobe"};
        for (const auto& a : args) argv.push_back(a.c_str());
        const int status =
            edp::cli::run(static_cast<int>(argv.size()), argv.data(), stdin, full, err);
        std::fclose(full);
        EXPECT_EQ(status, 2) << args[0];
        const std::string message = slurp(err);
        EXPECT_NE(message.find("edprobe: write error: No space left on device\n"), std::string::npos)
            << message;
    }
}

TEST(ToolReadErrors, UnreadableFileIsAnErrorNotAnAnswer) {
    // Reading /proc/self/mem at offset 0 fails with EIO.
    const outcome r = run_tool({"/proc/self/mem"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "edprobe: /proc/self/mem: Input/output error\n");
    const outcome j = run_tool({"--json", "/proc/self/mem"});
    EXPECT_EQ(j.out, "{\"file\":\"/proc/self/mem\",\"error\":\"Input/output error\"}\n");
}
#endif

// The read system calls this process has made so far (/proc/self/io); -1
// when the system does not count them.
long long reads_so_far() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr) return -1;
    long long reads = -1;
    char name[64];
    long long value;
    while (std::fscanf(f, "%63[^:]: %lld\n", name, &value) == 2)
        if (std::strcmp(name, "syscr") == 0) reads = value;
    std::fclose(f);
    return reads;
}

// The tool scans a file through the same read-ahead as the library: on a
// file crowded with candidates whose trailers lie chunks away, it makes
// about as many reads, not one per candidate (about 500,000 here).
TEST(ToolReads, CrowdedFileCostsNoMoreReadsThanTheLibrarysScan) {
#if defined(_WIN32)
    GTEST_SKIP() << "counts the system's reads through /proc/self/io, which Linux alone keeps "
                    "(under Wine it counts Wine's own, not the program's)";
#endif
    if (reads_so_far() < 0) GTEST_SKIP() << "no /proc/self/io";
    temp_dir dir;
    bytes file(8u << 20);
    std::mt19937 random(1);
    for (std::size_t at = 0; at + 8 <= file.size(); at += 8)
        put(file, at, indicator1(40000 + static_cast<std::uint32_t>(random() % ((8u << 20) - 40000))));
    const std::string path = dir.write("crowded.grb", file);

    long long before = reads_so_far();
    {
        edp::message_scan scan(edp::source::open(path.c_str()));
        edp::message m;
        while (scan.next(m)) {
        }
        ASSERT_EQ(scan.error(), 0);
    }
    const long long library = reads_so_far() - before;
    before = reads_so_far();
    const outcome r = run_tool({"--all", path});
    const long long tool = reads_so_far() - before;
    EXPECT_EQ(r.out, path + ": 0\n");
    EXPECT_LE(tool, 2 * library) << "library " << library << ", tool " << tool;
}

class Walk : public Tool {
protected:
    // tree/a.txt, tree/b.grb, tree/sub/c.grb, tree/sub/d/e.grb
    std::string tree = (dir.path() / "tree").string();
    std::string a = put("tree/a.txt", text("none"));
    std::string b = put("tree/b.grb", grib2(64));
    std::string c = put("tree/sub/c.grb", grib1(40));
    std::string e = put("tree/sub/d/e.grb", grib1(50));

    std::string put(const std::string& relative, const bytes& content) {
        std::filesystem::create_directories((dir.path() / relative).parent_path());
        dir.write(relative, content);
        std::string name = tree + relative.substr(4);  // the name as the walk forms it
#if defined(_WIN32)
        std::replace(name.begin(), name.end(), '/', '\\');
#endif
        return name;
    }
};

TEST_F(Walk, ProbesEveryRegularFileInNameOrder) {
    const outcome r = run_tool({"-r", tree, g1});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, a + ": 0\n" + b + ": 2\n" + c + ": 1\n" + e + ": 1\n" + g1 + ": 1\n");
    EXPECT_EQ(r.err, "");
    // A trailing separator is not doubled.
    EXPECT_EQ(run_tool({"-rq", tree + "/"}).status, 1);
}

// A walk that finds no regular file answers as grep -r does, status 1 for
// nothing found, and says so in a line: a JSON object, or a note on
// standard error.
TEST_F(Walk, NoFileFoundIsStatus1) {
    const std::string empty = (dir.path() / "empty").string();
    std::filesystem::create_directories(dir.path() / "hollow" / "a" / "b");
    const std::string hollow = (dir.path() / "hollow").string();
    const auto q = [](const std::string& name) { return nlohmann::json(name).dump(); };
    for (const std::string& root : {empty, hollow}) {
        std::filesystem::create_directories(root);
        const outcome text = run_tool({"-r", root});
        EXPECT_EQ(text.status, 1) << root;
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, "edprobe: " + root + ": no file in the directory\n");
        const outcome json = run_tool({"--json", "-r", root});
        EXPECT_EQ(json.status, 1) << root;
        EXPECT_EQ(json.out, "{\"file\":" + q(root) + ",\"error\":\"no file in the directory\"}\n");
        EXPECT_EQ(json.err, "");
        const outcome quiet = run_tool({"-rq", root});
        EXPECT_EQ(quiet.status, 1) << root;
        EXPECT_EQ(quiet.out + quiet.err, "");
    }
    // Beside files that hold a message, the empty one still says "none".
    EXPECT_EQ(run_tool({"-rq", empty, g1}).status, 1);
    EXPECT_EQ(run_tool({"-rq", tree}).status, 1);
    EXPECT_EQ(run_tool({"-rq", (dir.path() / "tree" / "sub").string()}).status, 0);
}

TEST_F(Walk, WithoutRecursiveADirectoryIsAnError) {
    const outcome r = run_tool({tree, g1});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, g1 + ": 1\n");
    EXPECT_EQ(r.err, "edprobe: " + tree + ": Is a directory\n");
}

#if !defined(_WIN32)
TEST_F(Walk, LinksInsideAreNotFollowedLinksNamedAre) {
    std::filesystem::create_symlink(c, tree + "/link-to-file.grb");
    std::filesystem::create_directory_symlink(tree + "/sub", tree + "/link-to-dir");
    const std::string named = (dir.path() / "named").string();
    std::filesystem::create_directory_symlink(tree + "/sub", named);
    const outcome r = run_tool({"-r", tree, named});
    EXPECT_EQ(r.out, a + ": 0\n" + b + ": 2\n" + c + ": 1\n" + e + ": 1\n" + named +
                         "/c.grb: 1\n" + named + "/d/e.grb: 1\n");
}

// A tree deeper than any path the system takes whole (PATH_MAX) is walked
// to its bottom: each directory is opened relative to its parent.
TEST(DeepWalk, ReachesTheBottomOfATree2500LevelsDeep) {
    temp_dir dir;
    const std::string root = (dir.path() / "deep").string();
    const int depth = 2500;
    const int top = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    // Made one level at a time, each relative to the one above.
    int bottom = ::dup(top);
    for (int level = 0; level <= depth && bottom >= 0; ++level) {
        const char* name = level == 0 ? "deep" : "d";
        ::mkdirat(bottom, name, 0700);
        const int next = ::openat(bottom, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(bottom);
        bottom = next;
    }
    ASSERT_GE(bottom, 0);
    const bytes message = grib2(64);
    const int file = ::openat(bottom, "f.grb", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::write(file, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    ::close(file);
    ::close(bottom);

    std::string expected = root;
    for (int level = 0; level < depth; ++level) expected += "/d";
    expected += "/f.grb: 2\n";
    const outcome r = run_tool({"-r", root});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
#if defined(EDPROBE_TOOL)
    // The real program too, with far fewer descriptors allowed than levels.
    const std::string command = "ulimit -n 100; " + std::string(EDPROBE_TOOL) + " -r " + root;
    std::FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string printed;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, child)) > 0) printed.append(buf, n);
    EXPECT_EQ(::pclose(child), 0);
    EXPECT_EQ(printed, expected);
#endif

    // rm walks as deep as the tool does (std::filesystem::remove_all, which
    // temp_dir uses, does not).
    EXPECT_EQ(std::system(("rm -rf " + root).c_str()), 0);
    ::close(top);
}

TEST_F(Walk, UnreadableEntriesAreReportedAndTheWalkGoesOn) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads every file and directory";
    const std::string locked_dir = tree + "/sub/d";
    const std::string locked_file = tree + "/b.grb";
    std::filesystem::permissions(locked_dir, std::filesystem::perms::none);
    std::filesystem::permissions(locked_file, std::filesystem::perms::none);
    const outcome r = run_tool({"-r", tree});
    std::filesystem::permissions(locked_dir, std::filesystem::perms::owner_all);
    std::filesystem::permissions(locked_file, std::filesystem::perms::owner_all);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, a + ": 0\n" + c + ": 1\n");
    EXPECT_EQ(r.err, "edprobe: " + locked_file + ": Permission denied\nedprobe: " + locked_dir +
                         ": Permission denied\n");
}
#endif

#if defined(EDPROBE_EXAMPLES) && !defined(_WIN32)
TEST(Examples, ToolAnswers) {
    const std::string dir = EDPROBE_EXAMPLES;
    const outcome r = run_tool({"-l", dir + "/temperature.grb", dir + "/forecast.grb2",
                                dir + "/notes.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir + "/temperature.grb: 1 start=0 length=104\n" + dir +
                         "/forecast.grb2: 2 start=21 length=191\n" + dir + "/notes.txt: 0\n");
}
#endif

#if defined(_WIN32) && defined(EDPROBE_TOOL)
std::wstring wide_name(const std::string& name) {
    const std::u16string w = edp::cli::utf16_from_wtf8(name);
    return std::wstring(w.begin(), w.end());
}

// The real program started through the command interpreter with the wide
// command-line tail `args`: its exit status and the bytes it wrote to
// standard output (and to standard error, with 2>&1 in `args`).
outcome run_program(const std::wstring& args) {
    const std::wstring command = L"\"\"" + wide_name(EDPROBE_TOOL) + L"\" " + args + L"\"";
    std::FILE* child = _wpopen(command.c_str(), L"rb");
    if (child == nullptr) return {-1, "", "_wpopen failed"};
    std::string printed;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, child)) > 0) printed.append(buf, n);
    const int status = _pclose(child);
    return {status, printed, ""};
}

// The real program ends its lines in \n alone, on standard error as on
// standard output, as on every other platform. (CTest's own capture turns
// \r\n into \n, so the bytes are read here.)
TEST_F(Tool, ProgramLinesEndInNewlineAlone) {
    const outcome r =
        run_program(L"\"" + wide_name(g1) + L"\" \"" + wide_name(missing) + L"\" 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, g1 + ": 1\nedprobe: " + missing + ": No such file or directory\n");
}
#endif

// A name outside the ANSI code page, probed by its UTF-8 form: on Windows the
// tool opens it by its wide name.
TEST_F(Tool, NamesOutsideTheAnsiCodePage) {
    const std::string utf8_name = "\xe6\x95\xb0\xe6\x8d\xae.grb";  // 数据.grb
#if defined(_WIN32)
    const std::u16string wide = edp::cli::utf16_from_wtf8(utf8_name);
    const std::filesystem::path path = dir.path() / std::wstring(wide.begin(), wide.end());
    const std::u16string wide_path = path.u16string();
    const std::string name = edp::cli::wtf8_from_utf16(wide_path);
#else
    const std::filesystem::path path = dir.path() / utf8_name;
    const std::string name = path.string();
#endif
    {
        std::ofstream out(path, std::ios::binary);
        const bytes message = grib2(64);
        out.write(reinterpret_cast<const char*>(message.data()),
                  static_cast<std::streamsize>(message.size()));
    }
    const outcome r = run_tool({name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, name + ": 2\n");
#if defined(_WIN32) && defined(EDPROBE_TOOL)
    // The real program, started with a wide command line, prints UTF-8.
    const outcome p = run_program(L"\"" + std::wstring(wide_path.begin(), wide_path.end()) + L"\"");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, name + ": 2\n");
#endif
}

}  // namespace
