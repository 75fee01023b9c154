#include "probefile.h"

#include <cerrno>
#include <memory>

#include "messages.h"
#include "platform.h"

namespace edp {

namespace {
struct file_closer {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;
}  // namespace

message locate(std::FILE* stream) noexcept {
    message first;
    message_scan(stream).next(first);
    return first;
}

probe_result probefile(const char* path) noexcept {
    probe_result result;
    errno = 0;
    file_handle stream(open_for_scan(path));
    if (!stream) {
        result.open_error = errno != 0 ? errno : ENOENT;
        return result;
    }
    // The scan reads whole chunks and seeks for the rare candidate; a stdio
    // buffer would only split each chunk read in two system calls and copy.
    std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    message_scan scan(stream.get(), just_opened);
    scan.next(result.found);
    result.read_error = scan.error();
    return result;
}

}  // namespace edp
