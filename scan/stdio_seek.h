// 64-bit seeks on a stdio stream, on every platform (os_file.h has the
// rest of what differs between platforms for the scan).
#ifndef EDPROBE_SCAN_STDIO_SEEK_H
#define EDPROBE_SCAN_STDIO_SEEK_H

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "scan/sys_result.h"

#if !defined(_WIN32)
#include <sys/types.h>
static_assert(sizeof(off_t) == 8,
              "build with _FILE_OFFSET_BITS=64 so that files past 2 GiB can be scanned");
#endif

namespace edp {

// Seeks to an absolute position: done, or the errno of the failure (EINVAL
// for a negative position). Positions are 64-bit on every platform, 32-bit
// ones included.
inline sys_status seek64(std::FILE* stream, std::int64_t position) noexcept {
    if (position < 0) return sys_status::failure(EINVAL);
    errno = 0;
#if defined(_WIN32)
    const int failed = _fseeki64(stream, position, SEEK_SET);
#else
    const int failed = fseeko(stream, static_cast<off_t>(position), SEEK_SET);
#endif
    if (failed != 0) return sys_status::failure(errno);
    return done;
}

}  // namespace edp

#endif
