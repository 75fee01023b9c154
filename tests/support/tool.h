// Runs the command-line tool in-process with its output captured.
#ifndef EDPROBE_TESTS_TOOL_H
#define EDPROBE_TESTS_TOOL_H

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"

namespace edp::test {

struct outcome {
    int status;
    std::string out;
    std::string err;
};

// The whole content of a scratch stream, which is then closed.
inline std::string slurp(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// The whole content of the file at `path`, or `missing` when it cannot
// be opened.
inline std::string read_whole(const std::string& path, const std::string& missing = "(missing)") {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    return f != nullptr ? slurp(f) : missing;
}

// `edprobe ARGS...` with `in` as standard input (none when null).
inline outcome run_tool(std::vector<std::string> args, std::FILE* in = nullptr) {
    args.insert(args.begin(), "edprobe");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // The captured streams are files of a folder of this process's own.
    const temp_dir dir;
    std::FILE* out = dir.open_scratch("out");
    std::FILE* err = dir.open_scratch("err");
    const int status =
        edp::cli::run(static_cast<int>(argv.size()), argv.data(), in ? in : stdin, out, err);
    return {status, slurp(out), slurp(err)};  // a braced list is read left to right
}

}  // namespace edp::test

#endif
