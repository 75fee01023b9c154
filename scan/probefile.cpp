#include "scan/probefile.h"

#include <cerrno>

#include "scan/message_scan.h"
#include "scan/os_file.h"

namespace edp {

probe_result probefile(const char* path) noexcept {
    probe_result result;
    const sys_result<os_file> opened = open_file_to_probe(path);
    if (!opened) {
        // A directory names something that is there but holds no message,
        // on Windows as where the system opens it.
        if (opened.error() != EISDIR) result.open_error = opened.error();
        return result;
    }
    // Only what can seek and ends is read: a FIFO, a socket or a device
    // such as /dev/zero could block or never end, and holds no message
    // that the probe could verify by seeking to its end.
    const sys_result<file_kind> kind = kind_of_file(*opened);
    if (!kind) {
        result.read_error = kind.error();
    } else if (*kind == file_kind::seekable) {
        message_scan scan(source::file(*opened, just_opened));
        scan.next(result.found);
        result.read_error = scan.error();
    }
    close_file(*opened);
    return result;
}

}  // namespace edp
