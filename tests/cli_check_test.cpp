// The tool's --check and --index, run in-process: the lines, the JSON
// objects, the statuses, the sidecars found beside a file, a walk, and a
// pipe through the spool as with --all.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

#include "fixtures.h"
#include "section_fixtures.h"
#include "tool.h"

namespace {

using namespace edp::test;

bytes sound2() {
    return message2({identification2(), grid2(1000), product2(0, 34), representation2(1000),
                     bitmap2(), data2(100)});
}

class CheckTool : public ::testing::Test {
protected:
    temp_dir dir;
    bytes m = sound2();  // 279 octets
    std::string sound = dir.write("sound.grb2", m + m);
    // Junk between the messages, and the last cut short.
    std::string broken = dir.write("broken.grb2", m + text("junk") + m + head(m, 100));
};

TEST_F(CheckTool, LinesInOrderOfOffsetThenTheSummaryAndTheStatus) {
    outcome r = run_tool({"--check", sound});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, sound + ": messages=2 fields=2 message_bytes=558 size=558 problems=0\n");
    r = run_tool({"--check", broken, sound});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, broken + ": gap offset=279 length=4: junk\n" + broken +
                         ": gap offset=562 length=100: a truncated message at 562\n" + broken +
                         ": truncated offset=562 length=279 present=100: the file ends 179 octets "
                         "before its stated end\n" +
                         broken + ": messages=2 fields=2 message_bytes=558 size=662 problems=3\n" +
                         sound + ": messages=2 fields=2 message_bytes=558 size=558 problems=0\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CheckTool, JsonObjectPerProblemAndPerFile) {
    const outcome r = run_tool({"--check", "--json", broken});
    EXPECT_EQ(r.status, 1);
    std::vector<nlohmann::json> lines;
    for (std::size_t from = 0, end; (end = r.out.find('\n', from)) != std::string::npos;
         from = end + 1)
        lines.push_back(nlohmann::json::parse(r.out.substr(from, end - from)));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["kind"], "gap");
    EXPECT_EQ(lines[0]["holds"], nlohmann::json::array({"junk"}));
    EXPECT_EQ(lines[0]["problem"], true);
    EXPECT_EQ(lines[2]["kind"], "truncated");
    EXPECT_EQ(lines[2]["offset"], 562);
    EXPECT_EQ(lines[2]["length"], 279);
    EXPECT_EQ(lines[2]["present"], 100);
    EXPECT_EQ(lines[3]["problems"], 3);
    EXPECT_EQ(lines[3]["messages"], 2);
    EXPECT_EQ(lines[3]["message_bytes"], 558);
}

TEST_F(CheckTool, SidecarBesideTheFileIsCheckedWithItAndNotAsAFile) {
    // Written for the sound file, then the file repacked: junk in front.
    dir.write("sound.grb2.idx",
              text("1:0:d=2024031512:TMP:2 m:anl:\n2:279:d=2024031512:TMP:2 m:anl:\n"));
    outcome r = run_tool({"--check", "-r", dir.path().string()});
    EXPECT_EQ(r.status, 1);  // broken.grb2
    EXPECT_NE(r.out.find("sound.grb2: index=" + sound +
                         ".idx format=noaa lines=2 messages=2 problems=0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("sound.grb2.idx:"), std::string::npos) << r.out;

    dir.write("sound.grb2", text("xx") + m + m);
    r = run_tool({"--check", sound, sound + ".idx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.out,
        sound + ": gap offset=0 length=2: junk\n" + sound +
            ": index_offset line=1 offset=0: no message starts there; the next starts at 2\n" +
            sound +
            ": index_offset line=2 offset=279: no message starts there; the next starts at 281\n" +
            sound + ": index_missing offset=2 length=279: no line gives this message\n" + sound +
            ": index_missing offset=281 length=279: no line gives this message\n" + sound +
            ": index=" + sound + ".idx format=noaa lines=2 messages=0 problems=4\n" + sound +
            ": messages=2 fields=2 message_bytes=558 size=560 problems=5\n");

    // --index names another one; a missing one is an error.
    const std::string ecmwf =
        dir.write("other.index", text("{\"_offset\": 2, \"_length\": 279}\n"
                                      "{\"_offset\": 281, \"_length\": 278}\n"));
    r = run_tool({"--check", "--json", "--index=" + ecmwf, sound});
    // The name as JSON writes it: a Windows path's backslashes are escaped.
    EXPECT_NE(r.out.find("\"index\":" + nlohmann::json(ecmwf).dump() +
                         ",\"kind\":\"index_length\",\"line\":2,\"offset\":281,"
                         "\"length\":279,\"stated\":278"),
              std::string::npos)
        << r.out;
    r = run_tool({"--check", "--index", sound + ".none", sound});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(sound + ".none: "), std::string::npos) << r.err;
}

#if !defined(_WIN32)
// A pipe is spooled as it is read, and the gaps and the truncated message
// are read back from the spool.
TEST_F(CheckTool, PipeAsWithAll) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const bytes content = m + text("junk") + m + head(m, 100);
    std::thread writer([fd = fds[1], &content] {
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    std::FILE* in = ::fdopen(fds[0], "rb");
    const outcome r = run_tool({"--check", "-"}, in);
    std::fclose(in);
    writer.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("-: truncated offset=562 length=279 present=100"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("-: messages=2 fields=2 message_bytes=558 size=662 problems=3\n"),
              std::string::npos)
        << r.out;
}
#endif

TEST_F(CheckTool, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--check", "--fields", "f"}, "--check cannot go with --fields"},
        {{"--check", "--all", "f"}, "--check cannot go with --all"},
        {{"--check", "--index=x.idx", "a", "b"}, "give exactly one"},
        // --index needs --check, which it never turns on by itself
        {{"--index=x.idx", "f"}, "--index needs --check"},
        {{"--fields", "--index", "x.idx", "f"}, "--index needs --check"},
        {{"--index=x.idx", "--extract", "f"}, "--index needs --check"},
        {{"--check", "--index=x.idx", "--extract", "f"}, "--check cannot go with --extract"},
    };
    for (const auto& c : cases) {
        const outcome r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
