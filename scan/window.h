// The window: a small buffer through which a scan reads the octets of a
// candidate that lie outside the chunk in hand (a trailer past the chunk,
// the head of what follows a message).
#ifndef EDPROBE_SCAN_WINDOW_H
#define EDPROBE_SCAN_WINDOW_H

#include <cstddef>
#include <cstdint>

#include "scan/chunk.h"
#include "scan/scan_reads.h"

namespace edp {

constexpr std::size_t window_size = 4096;

class window {
public:
    // A window over `bytes`, window_size of them owned by the caller; null
    // for a memory source, whose one chunk holds every octet.
    explicit window(unsigned char* bytes) noexcept : bytes_(bytes) {}

    // Copies the `size` octets (at most window_size) at source position
    // `at` from the chunk or the window where they lie in it, and reads them
    // from the source otherwise. False when they lie past the end of the
    // source or the read failed (reads.error says which).
    //
    // A read fills the window, which serves the trailers of neighbouring
    // candidates (a run of them stating one length has trailers as close as
    // they are). A read that meets the end of the source tells where it is,
    // and octets past it are refused without asking again, so a run of
    // candidates stating lengths past the end costs no reads. With
    // small_reads set, reads are always small: judging the position after a
    // message, its body is not read.
    bool octets(scan_reads& reads, const chunk_view& chunk, std::uint64_t at, std::size_t size,
                unsigned char* into) noexcept;

    // The reads into the window so far.
    std::size_t fills() const noexcept { return fills_; }

    bool small_reads = false;

private:
    // Reads `want` octets from `position` into the window, of which the
    // first `need` are wanted now.
    bool fill(scan_reads& reads, std::int64_t position, std::size_t want, std::size_t need) noexcept;

    unsigned char* bytes_;
    std::int64_t offset_ = 0;  // source position of bytes_[0]
    std::size_t count_ = 0;    // bytes delivered
    std::size_t fills_ = 0;
};

}  // namespace edp

#endif
