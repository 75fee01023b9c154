// The field reader's reads of one message, served from one read of its
// head; and the scan's small reads, served from the same bytes.
#ifndef EDPROBE_FIELDS_HEAD_READS_H
#define EDPROBE_FIELDS_HEAD_READS_H

#include <cstddef>
#include <cstdint>

#include "scan/message.h"
#include "scan/source.h"

namespace edp {

// The field reader asks for a few pieces of a message, each a few hundred
// bytes, in order from its start (fields.h): five reads for a field
// of an ordinary message. Read one by one they cost more than the scan
// that found the message. Here a piece that is not in hand brings the next
// `block` bytes of the message with it (never past the message's end), so
// that an ordinary message's head comes in one read.
//
// The scan that finds the messages reads 20 bytes at each message's end
// (its trailer and the indicator section of what follows), and does so for
// the next message before it hands this one out. Read through
// as_scan_source(), such a small read brings `block` bytes with it, which
// hold the next message's head. The scan's last two blocks are kept, and
// the field reader's own in a third, so that the block holding a message's
// head stays until its fields are read. A file of back-to-back messages
// then costs one read per message, as listing it does, instead of three.
class head_reads {
public:
    static constexpr std::size_t block = 4096;

    // Reads through `under`, which must outlive this and the sources that
    // as_source() and as_scan_source() give.
    explicit head_reads(source& under) : under_(under) {}
    head_reads(const head_reads&) = delete;
    head_reads& operator=(const head_reads&) = delete;

    // Says which message the field reader's next reads are of. What is in
    // hand stays: the scan's last read may hold the message's head.
    void start(const message& m) { end_ = m.start + static_cast<std::int64_t>(m.length); }

    // The reads as a source, for read_fields. Valid while this lives.
    source as_source() { return source::reader(&read_callback, this); }

    // The reads of the scan that finds the messages, as a source over the
    // same bytes as `under`: a read of at most `block` bytes brings the
    // next `block` bytes of the file, a larger one (a chunk the scan
    // searches) goes straight through. `size` is the source's when the
    // caller knows it (see source::reader). Valid while this lives.
    source as_scan_source(std::int64_t size = unknown_size) {
        return source::reader(&scan_callback, this, size);
    }

private:
    struct piece {
        std::int64_t at = 0;  // where its bytes start
        std::size_t have = 0;
        std::uint64_t read_at = 0;  // when it was read: of the scan's, the older is replaced
        unsigned char bytes[block];
    };

    static std::int64_t read_callback(void* self, std::int64_t offset, unsigned char* into,
                                      std::size_t size) noexcept;
    static std::int64_t scan_callback(void* self, std::int64_t offset, unsigned char* into,
                                      std::size_t size) noexcept;
    std::int64_t read(std::int64_t offset, unsigned char* into, std::size_t size) noexcept;
    std::int64_t scan_read(std::int64_t offset, unsigned char* into, std::size_t size) noexcept;
    // The piece that holds [offset, offset + size), or nullptr.
    const piece* in_hand(std::int64_t offset, std::size_t size) const noexcept;
    // Reads up to `want` (at most `block`) bytes at `offset` into `p` and
    // copies up to `size` of them to `into`: the count copied, or a negative
    // errno.
    std::int64_t fill(piece& p, std::int64_t offset, std::size_t want, unsigned char* into,
                      std::size_t size) noexcept;
    // A read of more than a block, straight into `into`.
    std::int64_t direct(std::int64_t offset, unsigned char* into, std::size_t size) noexcept;

    source& under_;
    std::int64_t end_ = 0;  // of the message
    std::uint64_t reads_ = 0;
    piece pieces_[3];  // the scan's two, then the field reader's
};

}  // namespace edp

#endif
