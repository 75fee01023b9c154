#include "driver.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "list_output.h"
#include "run.h"
#include "walk.h"

namespace edp::cli {

namespace {

// The regular file `stream` writes to, when it writes to one.
sys::file_identity identity_of(std::FILE* stream) {
    const sys_result<int> fd = sys::descriptor_of(stream);
    if (!fd) return {};
    const sys_result<sys::file_identity> identity = sys::identity_of(*fd);
    return identity ? *identity : sys::file_identity{};
}

}  // namespace

driver::driver(const options& opts, bool show_progress, std::FILE* in, std::FILE* out,
               std::FILE* err)
    : opts_(opts), in_(in), out_(out), err_(err), output_file_(identity_of(out)),
      progress_(err, show_progress, sys::is_terminal(out)) {
    out_.shares_screen_with(&progress_);
}

bool driver::operand(const std::string& name) {
    progress_.operand_begins();
    if (name == "-") {
        input stdin_input = take_input(in_, opts_.spool_limit);
        return file(name, stdin_input);
    }
    input opened = open_input(name, opts_.spool_limit);
    if (opened.directory) {
        if (opts_.recursive) return walk_directory(name);
        return trouble(name, error_text(EISDIR));
    }
    return file(name, opened);
}

bool driver::is_output(const input& opened) const {
    if (sys::same_file(opened.identity, output_file_)) return true;
    for (const sys::file_identity& w : written_)
        if (sys::same_file(opened.identity, w)) return true;
    return false;
}

void driver::inputs_given(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::error_code e;
        // Only what is a regular file now: opening a FIFO would wait.
        if (name == "-" || !std::filesystem::is_regular_file(std::filesystem::u8path(name), e))
            continue;
        const sys_result<sys::opened> opened = sys::open_file(name);
        if (!opened) continue;
        const sys::descriptor closes(opened.value().fd);
        if (opened.value().identity.known) inputs_.push_back(opened.value().identity);
    }
}

int driver::status() {
    if (out_.ok()) mode_->finish();
    progress_.finish();
    if (!out_.flush()) return write_error(err_, out_.failure(), out_.failed_name());
    if (trouble_) return status_trouble;
    if (some_incomplete_) return status_incomplete;
    return some_none_ ? status_some_none : status_all_found;
}

int driver::failure() {
    progress_.finish();
    return out_.failure();
}

bool driver::file(const std::string& name, input& opened) {
    file_answer answer;
    {
        // Shown from here to its end, whatever the mode and however it
        // ends, once: a file that cannot be opened is done at once.
        const progress_scope shown(progress_, opened);
        if (opened.error != 0) {
            answer.trouble = error_text(opened.error);
        } else if (is_output(opened)) {
            answer.trouble = input_is_output_text;
        } else {
            if (opened.identity.known) inputs_.push_back(opened.identity);
            // A stream may make the tool wait for its next bytes: what was
            // found before is written out first, so that a pipeline sees
            // each answer as it comes.
            if (opened.spooled) opened.spooled->before_each_read(&driver::flush_output, this);
            answer = mode_->file(name, opened);
        }
    }
    // Closed, unmapped, and a spool's copy gone, before the next FILE; after
    // the progress line's last look at how far it was read.
    opened = input();
    if (!answer.trouble.empty())
        return trouble(answer.trouble_of.empty() ? name : answer.trouble_of, answer.trouble);
    if (answer.none) some_none_ = true;
    return out_.ok();
}

bool driver::walk_directory(const std::string& dir) {
    bool troubled = false;
    walk_calls calls;
    calls.file = [this](const std::string& path, const sys_result<sys::opened>& opened) {
        input taken = take_opened(opened, opts_.spool_limit);
        return file(path, taken);
    };
    calls.trouble = [this, &troubled](const std::string& path, int error) {
        troubled = true;
        return trouble(path, error_text(error));
    };
    calls.listed = [this](std::size_t files, bool complete) { progress_.listed(files, complete); };
    std::size_t files = 0;
    const bool going = walk(dir, calls, files);
    if (files > 0) return going;
    // Nothing found, as grep -r says of an empty tree (status 1), and said
    // in a line, so that a script sees the operand answered.
    some_none_ = true;
    if (!going || troubled) return going;
    return no_file_found(dir);
}

// The note for a directory that held no file at any depth: a JSON object,
// or a line on standard error.
bool driver::no_file_found(const std::string& dir) {
    if (opts_.quiet) return true;
    if (opts_.json) {
        out_.write(error_json(dir, empty_walk_text));
        return out_.ok();
    }
    return note(dir, empty_walk_text);
}

// Reports a file that could not be opened or read; false once output can
// no longer be written.
bool driver::trouble(const std::string& name, const std::string& error) {
    trouble_ = true;
    if (opts_.json && !opts_.quiet) out_.write(error_json(name, error));
    return note(name, error);
}

bool driver::incomplete(const std::string& name, const check_problem& problem) {
    some_incomplete_ = true;
    return note(name, problem_text(problem));
}

// "edprobe: NAME: TEXT" on standard error; false once output can no longer
// be written.
bool driver::note(const std::string& name, const std::string& text) {
    // What went to `out` so far comes before the message.
    if (!out_.flush()) return false;
    const progress::paused shown = progress_.pause();
    std::fprintf(err_, "edprobe: %s: %s\n", name.c_str(), text.c_str());
    return true;
}

void driver::flush_output(void* self) { static_cast<driver*>(self)->out_.flush(); }

}  // namespace edp::cli
