// Files opened, read and sought with the system's own calls, without a
// stdio stream around them. The platform's headers stay in os_file.cpp.
#ifndef EDPROBE_SCAN_OS_FILE_H
#define EDPROBE_SCAN_OS_FILE_H

#include <cstddef>
#include <cstdint>

#include "scan/source.h"

namespace edp {

// What a failed open gives: -1 is the failed descriptor of POSIX and
// INVALID_HANDLE_VALUE on Windows alike.
constexpr os_file no_file = static_cast<os_file>(-1);

// Opens `path` (8-bit characters, as fopen takes them) for binary reading,
// as fopen(path, "rb") would (on Windows with the same sharing: others may
// read and write the file meanwhile), but bare, and so that child processes
// do not inherit it: a host that starts programs from other threads while a
// call runs does not hand them the file. no_file with errno set on failure.
os_file open_file_for_scan(const char* path) noexcept;

void close_file(os_file file) noexcept;

// Reads up to `size` bytes from the file's position, as fread does on an
// unbuffered stream: until `size` bytes or the end of the file. The bytes
// delivered; `failed` set, with errno, when a read failed.
std::size_t read_file(os_file file, unsigned char* into, std::size_t size, bool& failed) noexcept;

// Seeks to an absolute position; true on success, errno set on failure.
bool seek_file(os_file file, std::int64_t position) noexcept;

}  // namespace edp

#endif
