/*
 * Once write() or flush() has stored an errno in failure_, neither touches the stream again.
 */
#include "output.h"

#include <cerrno>

#include "errors.h"
#include "run.h"

namespace edp::cli {

void output::write(const unsigned char* data, std::size_t size) {
    if (failure_ != 0 || size == 0) return;
    // The line goes above the progress line, when both share a screen.
    const progress::paused shown = screen_ != nullptr ? screen_->pause() : progress::paused(nullptr);
    errno = 0;
    if (std::fwrite(data, 1, size, out_) != size) failed();
    // Flushed while the progress line is still erased, or buffered text would later land on the
    // redrawn one.
    if (screen_ != nullptr) flush();
}

bool output::flush() {
    if (failure_ == 0) {
        errno = 0;
        // ferror catches an earlier error that a successful fflush leaves unreported.
        if (std::fflush(out_) != 0 || std::ferror(out_)) failed();
    }
    return failure_ == 0;
}

// Callers clear errno first, so 0 means stdio gave no reason; EIO keeps failure_ nonzero.
void output::failed() { failure_ = errno != 0 ? errno : EIO; }

int write_error(std::FILE* err, int failure, const std::string& name) {
    if (name.empty())
        std::fprintf(err, "edprobe: write error: %s\n", error_text(failure).c_str());
    else
        std::fprintf(err, "edprobe: %s: write error: %s\n", name.c_str(), error_text(failure).c_str());
    return status_trouble;
}

}  // namespace edp::cli
