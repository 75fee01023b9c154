// The field reader's reads of one message, served from one read of its
// head.
#ifndef EDPROBE_SCAN_HEAD_READS_H
#define EDPROBE_SCAN_HEAD_READS_H

#include <cstddef>
#include <cstdint>

#include "scan/message.h"
#include "scan/source.h"

namespace edp {

// The field reader asks for a few pieces of a message, each a few hundred
// bytes, in order from its start (scan/fields.h): five reads for a field
// of an ordinary message. Read one by one they cost more than the scan
// that found the message. Here a piece that is not in hand brings the next
// `block` bytes of the message with it (never past the message's end), so
// that an ordinary message's head comes in one read.
class head_reads {
public:
    static constexpr std::size_t block = 4096;

    // Reads through `under`, which must outlive this and the source that
    // as_source() gives.
    explicit head_reads(source& under) : under_(under) {}
    head_reads(const head_reads&) = delete;
    head_reads& operator=(const head_reads&) = delete;

    // Says which message the next reads are of; what is in hand is let go.
    void start(const message& m) {
        end_ = m.start + static_cast<std::int64_t>(m.length);
        have_ = 0;
    }

    // The reads as a source, for read_fields. Valid while this lives.
    source as_source() { return source::reader(&read_callback, this); }

private:
    static std::int64_t read_callback(void* self, std::int64_t offset, unsigned char* into,
                                      std::size_t size) noexcept;
    std::int64_t read(std::int64_t offset, unsigned char* into, std::size_t size) noexcept;

    source& under_;
    std::int64_t end_ = 0;   // of the message
    std::int64_t at_ = 0;    // where the bytes in hand start
    std::size_t have_ = 0;
    unsigned char buffer_[block];
};

}  // namespace edp

#endif
