// The tool's --check and --index, run in-process: the lines, the JSON
// objects, the statuses, the sidecars found beside a file, a walk, and a
// pipe through the spool as with --all; and the text and the JSON of every
// kind of problem held to the one table of kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

#include "check/problem.h"
#include "check_output.h"
#include "fixtures.h"
#include "section_fixtures.h"
#include "tool.h"

namespace {

using namespace edp::test;

bytes sound2() {
    return message2({identification2(), sized_grid2(1000), product2(0, 34), representation2(1000),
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

// Count frames before WMO headings and an edition 1 file padded to units
// of 120 octets are sound: listed as gaps that are no problem, status 0.
TEST_F(CheckTool, CountFramesAndPaddingAreNoProblem) {
    const bytes heading = text("\r\r\nLTUZ98 KWBN 191449\r\r\n");
    const std::string framed =
        dir.write("framed.bin", count_framed(heading, m) + count_framed(heading, m));
    bytes pds = product1();
    pds[7] = 0;  // no grid section
    const bytes m1 = message1(pds, 100);
    const std::string padded = dir.write("padded.grb", padded_to_120(m1) + padded_to_120(m1));
    // Zeros a unit long: set aside for a download that did not come.
    const std::string spare = dir.write("spare.grb", padded_to_120(m1, 120));
    const outcome r = run_tool({"--check", "--json", framed, padded, spare});
    EXPECT_EQ(r.status, 1);
    std::vector<nlohmann::json> gaps;
    for (std::size_t from = 0, end; (end = r.out.find('\n', from)) != std::string::npos;
         from = end + 1) {
        const nlohmann::json j = nlohmann::json::parse(r.out.substr(from, end - from));
        if (j.value("kind", "") == "gap") gaps.push_back(j);
        if (j.contains("problems")) {
            EXPECT_EQ(j["problems"], j["file"] == spare ? 1 : 0) << j.dump();
        }
    }
    ASSERT_EQ(gaps.size(), 5u) << r.out;
    for (int i : {0, 1})
        EXPECT_EQ(gaps[i]["holds"], nlohmann::json::array({"wmo_heading", "count_frame"}));
    for (int i : {2, 3}) EXPECT_EQ(gaps[i]["holds"], nlohmann::json::array({"padding"}));
    for (int i : {0, 1, 2, 3}) EXPECT_EQ(gaps[i]["problem"], false) << gaps[i].dump();
    EXPECT_EQ(gaps[4]["holds"], nlohmann::json::array({"zeros"}));
    EXPECT_EQ(gaps[4]["problem"], true);
    const outcome text_run = run_tool({"--check", padded});
    EXPECT_EQ(text_run.status, 0);
    EXPECT_NE(text_run.out.find(": padding to a multiple of 120 octets (no problem)\n"),
              std::string::npos)
        << text_run.out;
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

// What a sidecar is follows one rule (check/sidecar.h), the one the
// Python module follows: its format from its name's suffix (.idx NOAA,
// .index ECMWF), else from its first line; bytes that are not text refused
// with an error naming it; a folder under a sidecar's name said.
TEST_F(CheckTool, SidecarFormatTextAndFolderByTheOneRule) {
    // The GRIB file given as its own index: an error, no line read.
    outcome r = run_tool({"--check", "--index=" + sound, sound});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("index_line"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(sound + ": not a sidecar index"), std::string::npos) << r.err;

    // NOAA lines in a .index: read as the ECMWF lines its name says, each
    // line's offset where it starts in the sidecar.
    const std::string noaa = "1:0:d=2024031512:TMP:2 m:anl:\n";
    dir.write("sound.grb2.index", text(noaa + noaa));
    r = run_tool({"--check", sound});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(": index_line line=2 offset=" + std::to_string(noaa.size()) +
                         ": not a JSON object"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("format=ecmwf lines=2"), std::string::npos) << r.out;
    std::filesystem::remove(dir.path() / "sound.grb2.index");

    // Another name: the first line tells.
    const std::string other =
        dir.write("lines.txt", text("{\"_offset\": 0, \"_length\": 279, \"date\": 20240315}\n"
                                    "{\"_offset\": 279, \"_length\": 279, \"date\": 20240315}\n"));
    r = run_tool({"--check", "--index=" + other, sound});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("format=ecmwf lines=2 messages=2 problems=0"), std::string::npos) << r.out;

    // A folder under the sidecar's name: an error for it, status 2.
    std::filesystem::create_directory(dir.path() / "sound.grb2.idx");
    r = run_tool({"--check", sound});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(sound + ".idx: "), std::string::npos) << r.err;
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

// Every member of a problem set to a value of its own, so that a figure
// that reads another member's shows.
edp::check_problem every_member_set(edp::problem_kind kind) {
    edp::check_problem p;
    p.kind = kind;
    p.offset = 101;
    p.length = 102;
    p.present = 103;
    p.message = 104;
    p.stated = 105;
    p.line = 106;
    p.holds = edp::holds_junk | edp::holds_bufr;
    p.fields = 108;
    p.size = 109;
    p.message_number = 110;
    p.sub_number = 111;
    p.key = "date";
    p.index_value = "20240101";
    p.message_value = "20111008";
    p.field = 112;
    p.detail = "what it is";
    return p;
}

// What each figure reads of every_member_set(), as JSON.
nlohmann::json value_of(edp::figure id) {
    switch (id) {
        case edp::figure::offset: return 101;
        case edp::figure::length: return 102;
        case edp::figure::present: return 103;
        case edp::figure::message: return 104;
        case edp::figure::stated: return 105;
        case edp::figure::line: return 106;
        case edp::figure::holds: return nlohmann::json::array({"junk", "bufr"});
        case edp::figure::fields: return 108;
        case edp::figure::size: return 109;
        case edp::figure::message_number: return 110;
        case edp::figure::sub_number: return 111;
        case edp::figure::key: return "date";
        case edp::figure::index_value: return "20240101";
        case edp::figure::message_value: return "20111008";
        case edp::figure::field: return 112;
    }
    return nullptr;
}

// The NAME=VALUE pairs of a problem's text, between its kind and ": ".
std::vector<std::pair<std::string, std::string>> text_figures(const std::string& text,
                                                              const std::string& kind) {
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_EQ(text.compare(0, kind.size(), kind), 0) << text;
    std::size_t at = kind.size();
    while (at < text.size() && text[at] == ' ') {
        const std::size_t eq = text.find('=', at), end = text.find_first_of(" :", eq);
        if (eq == std::string::npos) break;
        out.emplace_back(text.substr(at + 1, eq - at - 1), text.substr(eq + 1, end - eq - 1));
        at = end;
    }
    EXPECT_EQ(text.compare(at, std::string::npos, ": what it is"), 0) << text;
    return out;
}

TEST(ProblemTable, TextJsonAndTheTableNameTheSameFiguresForEveryKind) {
    const std::string file = "f.grb2", index = "f.grb2.idx";
    const edp::cli::check_origin at{file, index};
    std::vector<std::string> kinds;
    for (const edp::problem_kind_definition& k : edp::problem_kinds()) {
        SCOPED_TRACE(k.name);
        kinds.emplace_back(k.name);
        EXPECT_STREQ(edp::problem_kind_name(k.kind), k.name);
        const edp::check_problem p = every_member_set(k.kind);
        const auto text = text_figures(edp::problem_text(p), k.name);
        const auto json = nlohmann::ordered_json::parse(edp::cli::problem_json(at, p));

        // The JSON: the file, the index for a kind of the index, the kind,
        // the figures in the table's order, "problem" for a kind that may
        // be benign, the detail.
        std::vector<std::string> keys = {"file"};
        if (k.of_index) keys.push_back("index");
        keys.push_back("kind");
        std::vector<std::pair<std::string, std::string>> want_text;
        for (edp::figure id : k.figures) {
            const edp::figure_definition& f = edp::definition_of(id);
            keys.push_back(f.name);
            EXPECT_EQ(nlohmann::json(json[f.name]), value_of(id)) << f.name;
            // The text gives every figure but what a gap holds, which its
            // detail says in words.
            if (f.form != edp::figure_form::names)
                want_text.emplace_back(f.name, f.form == edp::figure_form::text
                                                   ? value_of(id).get<std::string>()
                                                   : value_of(id).dump());
        }
        if (k.may_be_benign) keys.push_back("problem");
        keys.push_back("detail");
        std::vector<std::string> got_keys;
        for (const auto& item : json.items()) got_keys.push_back(item.key());
        EXPECT_EQ(got_keys, keys);
        EXPECT_EQ(text, want_text);
        if (k.of_index) {
            EXPECT_EQ(json["index"], index);
        }
        if (k.may_be_benign) {
            EXPECT_EQ(json["problem"], true);
        }

        // A figure the kind sets only at times (a sub-number 0: the line
        // gives none) is left out of the text and null in the JSON.
        edp::check_problem bare;
        bare.kind = k.kind;
        bare.detail = "what it is";
        const auto bare_text = text_figures(edp::problem_text(bare), k.name);
        const auto bare_json = nlohmann::json::parse(edp::cli::problem_json(at, bare));
        for (edp::figure id : k.figures) {
            const edp::figure_definition& f = edp::definition_of(id);
            if (!f.of(bare).absent) continue;
            EXPECT_TRUE(bare_json[f.name].is_null()) << f.name;
            for (const auto& [name, value] : bare_text) EXPECT_NE(name, f.name) << value;
        }
    }
    // One row per kind, in the order of the enum, each name once.
    ASSERT_EQ(kinds.size(), static_cast<std::size_t>(edp::problem_kind::data) + 1);
    std::vector<std::string> sorted = kinds;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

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
