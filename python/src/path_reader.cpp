// A path's file read at positions, for the core's positioned-read source,
// with a check for Ctrl-C between pieces.
#include <cerrno>

#include "binding.h"
#include "os_file.h"

namespace edprobe_python {

path_reader::path_reader()
    : file_(edp::no_file),
      main_thread_(PyThread_get_thread_ident() == main_thread_ident()),
      next_check_(std::chrono::steady_clock::now() + check_interval) {}

path_reader::~path_reader() {
    if (file_ != edp::no_file) edp::close_file(file_);
}

int path_reader::open(const char* path) noexcept {
    errno = 0;
    file_ = edp::open_file_for_scan(path);
    if (file_ == edp::no_file) return errno != 0 ? errno : ENOENT;
    return 0;
}

bool path_reader::interrupted() noexcept {
    if (!main_thread_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_check_) return false;
    next_check_ = now + check_interval;
    const PyGILState_STATE gil = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    if (raised) error_.take();
    PyGILState_Release(gil);
    return raised;
}

std::int64_t path_reader::read_at(void* context, std::int64_t offset, unsigned char* into,
                                  std::size_t size) noexcept {
    auto* self = static_cast<path_reader*>(context);
    if (self->interrupted()) return -EINTR;
    errno = 0;
    if (offset != self->position_ && !edp::seek_file(self->file_, offset)) {
        self->position_ = -1;
        // A position the system refuses lies past any file it holds: the
        // file ends before it, as the core's own reads of a file take it.
        if (errno == EINVAL || errno == EOVERFLOW) return 0;
        return errno != 0 ? -errno : -EIO;
    }
    bool failed = false;
    const std::size_t got = edp::read_file(self->file_, into, size, failed);
    if (failed) {
        self->position_ = -1;
        return errno != 0 ? -errno : -EIO;
    }
    self->position_ = offset + static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
}

}  // namespace edprobe_python
