// The progress line erased on SIGINT, SIGTERM, SIGHUP and SIGPIPE (see
// progress_signals.h).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "progress_signals.h"

namespace edp::cli::progress_signals {

std::atomic<std::size_t> drawn{0};
std::atomic<bool> ending{false};

namespace {

constexpr int guarded[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction before[std::size(guarded)];
bool armed[std::size(guarded)];
std::atomic<int> screen{-1};

void write_all(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Only calls that are safe in a signal handler: write, raise.
extern "C" void erase_then_end(int signal_number) {
    ending.store(true);
    const int fd = screen.load();
    std::size_t left = drawn.load();
    if (fd >= 0 && left > 0) {
        static const char spaces[] = "                                                                ";
        write_all(fd, "\r", 1);
        while (left > 0) {
            const std::size_t piece = left < sizeof spaces - 1 ? left : sizeof spaces - 1;
            write_all(fd, spaces, piece);
            left -= piece;
        }
        write_all(fd, "\r", 1);
    }
    // SA_RESETHAND gave the signal its default action back; raised again,
    // it is held until this handler returns, then ends the process.
    ::raise(signal_number);
}

}  // namespace

void arm(int fd) {
    screen.store(fd);
    ending.store(false);
    for (std::size_t i = 0; i < std::size(guarded); ++i) {
        armed[i] = false;
        if (::sigaction(guarded[i], nullptr, &before[i]) != 0) continue;
        if ((before[i].sa_flags & SA_SIGINFO) != 0 || before[i].sa_handler != SIG_DFL) continue;
        struct sigaction erase = {};
        erase.sa_handler = &erase_then_end;
        sigemptyset(&erase.sa_mask);
        erase.sa_flags = SA_RESETHAND;
        armed[i] = ::sigaction(guarded[i], &erase, nullptr) == 0;
    }
}

void disarm() {
    for (std::size_t i = 0; i < std::size(guarded); ++i)
        if (armed[i]) {
            ::sigaction(guarded[i], &before[i], nullptr);
            armed[i] = false;
        }
    screen.store(-1);
}

}  // namespace edp::cli::progress_signals
