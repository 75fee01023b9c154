#include "probefile.h"

#include <cerrno>

#include "descriptor.h"
#include "messages.h"

namespace edp {

message locate(std::FILE* stream) noexcept {
    message first;
    message_scan(stream).next(first);
    return first;
}

probe_result probefile(const char* path) noexcept {
    probe_result result;
    errno = 0;
    // Opened bare: the scan reads whole chunks and seeks for the rare
    // candidate, so a stdio stream would add nothing but its set-up and
    // teardown, a measurable part of probing a small file.
    const os_file file = open_file_for_scan(path);
    if (file == no_file) {
        result.open_error = errno != 0 ? errno : ENOENT;
        return result;
    }
    {
        message_scan scan(file, just_opened);
        scan.next(result.found);
        result.read_error = scan.error();
    }
    close_file(file);
    return result;
}

}  // namespace edp
