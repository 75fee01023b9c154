// The tool's inputs: named files, standard input and the directories of a
// recursive walk, each made into a stream that the scan can seek.
#ifndef EDPROBE_CLI_INPUT_H
#define EDPROBE_CLI_INPUT_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace edp::cli {

struct stream_closer {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using stream_handle = std::unique_ptr<std::FILE, stream_closer>;

// An input ready for the scan, or why it is not.
struct input {
    std::FILE* stream = nullptr;  // seekable and binary; null when `error` says why
    stream_handle owned;          // `stream` when the input owns it
    bool just_opened = false;     // `stream` was opened here and stands at offset 0
    bool directory = false;       // the name is a directory; nothing was opened
    std::string error;            // the system's message, e.g. "Permission denied"
};

// Opens the file `name` (UTF-8 on Windows), following symbolic links, not
// inherited by child processes. A regular file (or block device) is scanned
// where it lies; anything else that reads as a stream (a pipe, a FIFO, a
// socket, a character device) is first copied into a temporary file: see
// spool. Opening a FIFO waits for a writer, as reading it with cat does.
input open_input(const std::string& name);

// Standard input as `in` delivers it: scanned where it lies when it is a
// regular file read from its start, spooled otherwise. A stream without a
// descriptor (a test's) is scanned where it lies when it can seek.
input take_input(std::FILE* in);

// Copies `source` to its end into an unlinked temporary file in TMPDIR (on
// Windows the folder GetTempPath names, a file deleted on close), and returns
// that file for the scan. Memory: one 64 KiB buffer. The file is gone when
// the tool ends, however it ends; it needs as much disk as the input holds.
// A read error of `source` or a failed write of the copy (a full disk) is an
// error, never a shorter copy.
input spool(std::FILE* source);

// The entries of a directory for a recursive walk, sorted by name (byte
// order of the UTF-8 names). Symbolic links are `other`: the walk does not
// follow them.
struct dir_entry {
    enum class kind { regular, directory, other };
    std::string name;  // the entry's own name, without the directory's
    kind type = kind::other;
    std::string error;  // why its type could not be read; empty when it could
};
// False with `error` set when the directory cannot be listed (to its end:
// `entries` holds what could be).
bool list_directory(const std::string& dir, std::vector<dir_entry>& entries, std::string& error);

// `dir` and an entry's name joined with the platform's separator.
std::string join(const std::string& dir, const std::string& name);

}  // namespace edp::cli

#endif
