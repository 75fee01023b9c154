// The tool's work on each FILE operand, whatever it is asked to do: the
// operand opened (or walked, with -r), the file standard output writes to
// refused, the file shown in the progress line while it is read, handed to
// the mode (list, fields, extract, check), closed before the next one, and
// what went wrong reported. Every mode goes through this one path, so that
// progress, flushing, errors and closing are the same in all of them.
#ifndef EDPROBE_CLI_DRIVER_H
#define EDPROBE_CLI_DRIVER_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/problem.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "system.h"

namespace edp::cli {

// What a mode says of one file, once it has read it.
struct file_answer {
    bool none = false;       // status 1: no message (--check: or a problem)
    std::string trouble;     // when not empty: why it could not be read (status 2),
                             // said once the file is closed
    std::string trouble_of;  // whose trouble, when not the file's own (a sidecar)
};

// One thing the tool does with each file.
class mode {
public:
    virtual ~mode() = default;
    // Reads `opened`, the file `name`, and writes its answers to the
    // driver's output. `opened` is open and not the output; the driver
    // closes it after.
    virtual file_answer file(const std::string& name, input& opened) = 0;
    // After the last file, before the status is known: what must be done
    // once everything is read (-o renames its files).
    virtual void finish() {}
};

class driver {
public:
    driver(const options& opts, bool show_progress, std::FILE* in, std::FILE* out,
           std::FILE* err);
    driver(const driver&) = delete;
    driver& operator=(const driver&) = delete;

    // The mode every file is handed to; it must outlive the driver's work.
    void use(mode& m) { mode_ = &m; }
    // The FILE operands to come, for the progress line's total.
    void operands(std::size_t count) { progress_.operands(count); }
    // Probes one operand; false once output can no longer be written.
    bool operand(const std::string& name);
    // The exit status, once every operand is done: the display ended, the
    // output flushed.
    int status();
    // The display ended; the errno of the failed output.
    int failure();
    // The file written in the place of standard output whose write failed,
    // empty for standard output itself.
    const std::string& failed_name() const { return out_.failed_name(); }

    // For the modes.
    const options& opts() const { return opts_; }
    output& out() { return out_; }
    progress& shown() { return progress_; }
    // A field whose values could not be decoded (--stats): the run's status
    // says so as it says a file without messages (status_some_none).
    void some_field_failed() { some_none_ = true; }
    // Whether `opened` is the file standard output writes to. The tool
    // never reads it, as cat does not: it would read what it writes, and
    // --extract would find its copies again and copy them on without end.
    // So are the files a mode writes in its place (writes_to).
    bool is_output(const input& opened) const;
    // The files a mode writes, which are never read either.
    void writes_to(std::vector<sys::file_identity> files) { written_ = std::move(files); }
    // Every regular file read or to be read: those opened so far, and the
    // FILE operands given (told by inputs_given).
    const std::vector<sys::file_identity>& inputs() const { return inputs_; }
    void inputs_given(const std::vector<std::string>& names);
    // Reports a file that could not be opened, read or written (status
    // 2); false once output can no longer be written.
    bool trouble(const std::string& name, const std::string& error);
    // Reports, on standard error, a failed candidate (a message cut short
    // or without its end, as --check would name it), so that what a
    // listing gives is not taken for the whole file: status 3. False once
    // output can no longer be written.
    bool incomplete(const std::string& name, const check_problem& problem);

    // The failed candidates of one file's listing, each reported as it is
    // known (listed_failures): watch() the file's scan, tell gap_ends()
    // where each gap ends.
    class failures_of {
    public:
        failures_of(driver& d, const std::string& name)
            : d_(d), name_(name), held_({&told, this}) {}
        void watch(message_scan& scan) { held_.watch(scan); }
        void gap_ends(std::int64_t at) { held_.gap_ends(at); }

    private:
        static bool told(void* self, const check_problem& p) noexcept {
            auto& me = *static_cast<failures_of*>(self);
            return me.d_.incomplete(me.name_, p);
        }
        driver& d_;
        const std::string& name_;
        listed_failures held_;
    };

private:
    bool file(const std::string& name, input& opened);
    bool walk_directory(const std::string& dir);
    bool no_file_found(const std::string& dir);
    bool note(const std::string& name, const std::string& text);
    static void flush_output(void* self);

    options opts_;
    std::FILE* in_;
    output out_;
    std::FILE* err_;
    sys::file_identity output_file_;  // the regular file standard output writes to, if one
    std::vector<sys::file_identity> written_;
    std::vector<sys::file_identity> inputs_;
    mode* mode_ = nullptr;
    bool trouble_ = false;
    bool some_none_ = false;
    bool some_incomplete_ = false;
    progress progress_;
};

}  // namespace edp::cli

#endif
