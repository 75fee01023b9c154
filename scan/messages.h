// Every verifiable GRIB message of a stream, in order, without reading the
// messages' bodies.
#ifndef EDPROBE_SCAN_MESSAGES_H
#define EDPROBE_SCAN_MESSAGES_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "probefile.h"

namespace edp {

struct candidate_kernels;

// A file open for reading as the system names it: a POSIX descriptor, or a
// Windows HANDLE (descriptor.h opens, reads and closes one).
enum class os_file : std::intptr_t {};

// Says that a stream handed to a scan was just opened, and nothing has read
// from it or moved it since: it stands at offset 0, and the scan's first
// read needs no seek.
struct just_opened_t {
    explicit just_opened_t() = default;
};
inline constexpr just_opened_t just_opened{};

namespace detail {
class scanner;
struct scanner_deleter {
    void operator()(scanner* s) const noexcept;
};
}  // namespace detail

// The verifiable messages of a stream, in order. The first is the one
// locate() finds; each next one is searched for from the end of the previous
// one (its start plus its length) by the same scan, so a message's body is
// never searched: a "GRIB" inside an accepted message is not a message.
// Once a message is accepted the next search begins by looking at its end
// alone, so a file made only of messages costs a few small reads per
// message, not its size.
//
// The stream must be open for binary reading and seekable; it is scanned
// from offset 0 whatever its position, which is unspecified afterwards. It
// is not closed, and must outlive the scan and not be used by anything else
// meanwhile. Reads are whole chunks and small pieces at absolute positions:
// an unbuffered stream (setvbuf _IONBF) makes each one system call.
//
// Memory is one fixed block (a chunk of 32000 bytes read at a time and the 8
// before them, a 4 KiB window and a few words), allocated by the constructor
// and freed by the destructor, whatever the size of the file. Nothing throws.
class message_scan {
public:
    explicit message_scan(std::FILE* stream) noexcept;
    // The same scan with a given form of the candidate search (tests).
    message_scan(std::FILE* stream, const candidate_kernels& kernels) noexcept;
    // The same scan of a stream just opened (see just_opened_t), which it
    // reads from its position without seeking first: this saves a system
    // call per file when many small files are scanned. Anything else about
    // the stream is as for the first constructor.
    message_scan(std::FILE* stream, just_opened_t) noexcept;
    message_scan(std::FILE* stream, const candidate_kernels& kernels, just_opened_t) noexcept;
    // The same scan of a file just opened as `file`, read with no stream
    // between. The file is not closed.
    message_scan(os_file file, just_opened_t) noexcept;

    message_scan(const message_scan&) = delete;
    message_scan& operator=(const message_scan&) = delete;

    // Fills `found` with the next message and returns true; returns false,
    // leaving `found` as it was, when there is none left or when a read failed
    // (see error()). After false, every later call returns false.
    bool next(message& found) noexcept;

    // 0, or the errno of a read or seek that failed other than by meeting
    // the end of the file (EIO when errno said nothing; ENOMEM when the
    // buffer could not be allocated). Messages returned before the failure
    // stand: each was verified by its own reads.
    int error() const noexcept;

private:
    std::unique_ptr<detail::scanner, detail::scanner_deleter> scan_;
};

}  // namespace edp

#endif
