/*
 * Words errnos and spool failures for the user, the second form falling back on the first for the
 * system's own errors.
 */
#include "errors.h"

#include <cerrno>
#include <cstring>

namespace edp::cli {

// Error 0 would read as success in a report of failure, so EIO stands in for it.
std::string error_text(int error) { return std::strerror(error != 0 ? error : EIO); }

std::string error_text(const read_failure& failure) {
    switch (failure.what) {
        // The input's own error needs no folder or limit and leaves the switch for the plain errno
        // text at the end.
        case read_failure::cause::input: break;
        case read_failure::cause::spool_folder:
            return failure.folder + ": " + error_text(failure.error);
        case read_failure::cause::spool_folder_not_writable:
            return failure.folder + ": not a writable folder";
        case read_failure::cause::no_spool_folder: return "temporary folder: cannot be found";
        case read_failure::cause::spool_limit:
            return "input larger than the spool limit (" + std::to_string(failure.limit) +
                   " bytes); raise it with --spool-limit or EDPROBE_SPOOL_LIMIT";
    }
    return error_text(failure.error);
}

}  // namespace edp::cli
