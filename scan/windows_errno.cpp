/*
 * Sorts Windows error codes into a few errno values with one stateless switch; elsewhere than on
 * Windows it compiles to nothing.
 */
#include "scan/windows_errno.h"

#if defined(_WIN32)
#include <windows.h>

#include <cerrno>

namespace edp {

int errno_from_windows(unsigned long code) noexcept {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
            return ENOENT;
        // A file another process holds open or locked gives the same errno as a denied permission,
        // so callers cannot tell them apart.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_PARAMETER:
        // Matches seek64, which also answers EINVAL for a negative position.
        case ERROR_NEGATIVE_SEEK:
            return EINVAL;
        // ERROR_SUCCESS (0) lands here too, so the result is never 0.
        default:
            return EIO;
    }
}

}  // namespace edp
#endif
