// The tool's standard output: every write checked, the first failure kept,
// and the progress line moved out of the way when both share a screen.
#ifndef EDPROBE_CLI_OUTPUT_H
#define EDPROBE_CLI_OUTPUT_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "progress.h"

namespace edp::cli {

// Writes to `out`, remembering the first failure; nothing is written after
// one.
class output {
public:
    explicit output(std::FILE* out) : out_(out) {}

    void write(const std::string& text) {
        write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    void write(const unsigned char* data, std::size_t size);
    bool flush();
    bool ok() const { return failure_ == 0; }
    // Marks the output failed with `error`, as a failed write would: a
    // file written in its place, `name`, failed.
    void fail(int error, const std::string& name) {
        if (failure_ != 0) return;
        failure_ = error;
        failed_name_ = name;
    }
    // The errno of the first failure, 0 while none.
    int failure() const { return failure_; }
    // The name of the file whose write failed; empty for standard output.
    const std::string& failed_name() const { return failed_name_; }
    // What is written goes above `p`'s line, when both share a screen.
    void shares_screen_with(progress* p) { screen_ = p->shares_screen() ? p : nullptr; }

private:
    void failed();

    std::FILE* out_;
    int failure_ = 0;
    std::string failed_name_;
    progress* screen_ = nullptr;
};

// "edprobe: write error: REASON" on `err`, or for a file written in the
// place of standard output "edprobe: NAME: write error: REASON"; returns
// status 2.
int write_error(std::FILE* err, int failure, const std::string& name = std::string());

}  // namespace edp::cli

#endif
