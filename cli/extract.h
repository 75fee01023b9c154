// --extract: the bytes of a message copied as they lie.
#ifndef EDPROBE_CLI_EXTRACT_H
#define EDPROBE_CLI_EXTRACT_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "system.h"

#include "scan/message.h"
#include "scan/source.h"

namespace edp::cli {

// Hands the `m.length` octets of `m`, read from `from`, to `write` in
// pieces of at most 64 KiB, in order; stops when `write` returns false.
// 0, or the errno of a read that failed, or EIO for one that came short
// (the source ended inside a message the scan verified: it changed).
int copy_message(source& from, const message& m,
                 const std::function<bool(const unsigned char*, std::size_t)>& write);

// -o PATTERN: a file name in which each {KEY} stands for the value of the
// key KEY (a name of field_key_names, as --fields --json prints it) in the
// message's first selected field, "missing" when the field lacks it. "{{"
// and "}}" stand for "{" and "}".
struct output_pattern {
    struct part {
        std::string text;  // a part of the name as written, or
        bool is_key = false;
        field_key key{};  // the key whose value stands here
    };
    std::vector<part> parts;

    bool has_keys() const;
    // The name for a message whose first selected field is `f`; every key
    // "missing" when null (the message's walk found no field).
    std::string name_for(const field* f) const;
};

// `text` as a pattern; false with `error` saying what is wrong: an empty
// pattern, a "{" not closed, a lone "}", a key no field has.
bool parse_output_pattern(const std::string& text, output_pattern& into, std::string& error);

// The files -o writes. Each name is written to a temporary file in its
// folder (".NAME.edprobe-N", made so that no file already there is
// touched), the messages given that name appended in order, and renamed
// over NAME by commit() once the run is done: no NAME is ever seen half
// written, and a run that fails leaves every NAME as it was. A name that
// is a symbolic link is written through it, to its target; one that names
// a regular file already there replaces it (keeping its permissions; other
// hard links to it keep the old bytes). The destructor removes every
// temporary file not renamed.
class output_files {
public:
    output_files() = default;
    output_files(const output_files&) = delete;
    output_files& operator=(const output_files&) = delete;
    ~output_files();

    // The next message goes to `name`: 0, or the errno of why its
    // temporary file cannot be made.
    int start(const std::string& name);
    // Appends to the message started: 0, or the errno of a failed write.
    int write(const unsigned char* data, std::size_t size);
    // The message started is taken out again (a read failed inside it).
    void drop_message();

    // What is written to, each the temporary file of a name.
    std::vector<sys::file_identity> identities() const;
    // Whether `name`, as start() resolves it, is a file with one of the
    // identities `of`.
    static bool names_one_of(const std::string& name, const std::vector<sys::file_identity>& of);

    // Renames each temporary file over its name, in the order the names
    // came, except those `refused` says to leave (their temporary files
    // are removed). False at the first failure, with the name and the
    // errno; the rest are then removed.
    bool commit(const std::function<bool(const std::string& name)>& refused,
                std::string& failed_name, int& error);

private:
    struct target {
        std::string name;       // as the pattern made it
        std::string resolved;   // through a symbolic link, to its target
        std::string temporary;  // the file written
        std::FILE* file = nullptr;
        std::uint64_t size = 0;  // written so far
        std::uint64_t message_start = 0;
    };
    std::vector<target> targets_;
    target* current_ = nullptr;
};

}  // namespace edp::cli

#endif
