// The recursive walk of -r: every regular file under a directory, in name
// order, at any depth.
#ifndef EDPROBE_CLI_WALK_H
#define EDPROBE_CLI_WALK_H

#include <cstddef>
#include <functional>
#include <string>

#include "system.h"

namespace edp::cli {

// What the walk does with what it meets. Each returns false to stop the
// walk (output can no longer be written).
struct walk_calls {
    // A regular file, named as the walk forms it (the root, the separator,
    // the names below), opened or with the errno of why not.
    std::function<bool(const std::string& path, const sys_result<sys::opened>& file)> file;
    // An entry that could not be read: a directory that cannot be opened or
    // listed, an entry whose type cannot be read.
    std::function<bool(const std::string& path, int error)> trouble;
    // Optional: after each folder is listed, the regular files the listings
    // have shown so far, and whether every folder is listed (the count is
    // then the walk's whole).
    std::function<void(std::size_t files, bool complete)> listed;
};

// At most this many directories are held open at once; deeper, the walk
// lets go of the oldest and takes it back (as ".." of its child, checked to
// be the same directory) on its way up.
constexpr std::size_t walk_open_directories = 64;

// Walks the directory `root`: the entries of each directory sorted by name
// (byte order), files probed through `calls.file`, subdirectories entered
// as they come. Symbolic links inside are not followed; other kinds of file
// are skipped. Every directory and file is opened relative to its open
// parent, so no name passed to the system grows with the depth. `files`
// counts the regular files met. False once a call returned false.
bool walk(const std::string& root, const walk_calls& calls, std::size_t& files);

}  // namespace edp::cli

#endif
