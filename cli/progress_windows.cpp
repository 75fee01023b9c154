// The progress line erased on Ctrl-C and Ctrl-Break in a console (see
// progress_signals.h); Windows has no SIGPIPE, and the other ends give no
// time to draw.
#include <io.h>
#include <windows.h>

#include "progress_signals.h"

namespace edp::cli::progress_signals {

std::atomic<std::size_t> drawn{0};
std::atomic<bool> ending{false};

namespace {

std::atomic<int> screen{-1};

BOOL WINAPI erase_then_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    ending.store(true);
    const int fd = screen.load();
    std::size_t left = drawn.load();
    if (fd >= 0 && left > 0) {
        static const char spaces[] = "                                                                ";
        _write(fd, "\r", 1);
        while (left > 0) {
            const std::size_t piece = left < sizeof spaces - 1 ? left : sizeof spaces - 1;
            _write(fd, spaces, static_cast<unsigned>(piece));
            left -= piece;
        }
        _write(fd, "\r", 1);
    }
    return FALSE;  // the next handler, the system's, ends the process
}

}  // namespace

void arm(int fd) {
    screen.store(fd);
    ending.store(false);
    SetConsoleCtrlHandler(&erase_then_end, TRUE);
}

void disarm() {
    SetConsoleCtrlHandler(&erase_then_end, FALSE);
    screen.store(-1);
}

}  // namespace edp::cli::progress_signals
