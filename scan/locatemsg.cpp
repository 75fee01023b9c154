#include "locatemsg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "candidates.h"
#include "descriptor.h"
#include "grib.h"
#include "messages.h"
#include "platform.h"
#include "unpackbits.h"

namespace edp {

namespace {

std::uint32_t field(const unsigned char* bytes, std::size_t byte_offset, std::int32_t bits) noexcept {
    std::uint32_t value;
    unpackbits(bytes, &value, static_cast<std::int32_t>(byte_offset * 8), bits);
    return value;
}

bool is_trailer(const unsigned char* octets) noexcept {
    return octets[0] == trailer_octet && octets[1] == trailer_octet &&
           octets[2] == trailer_octet && octets[3] == trailer_octet;
}

// No file reaches past this position; a stated length that puts a message's
// end past it is passed over without a seek.
constexpr std::int64_t max_position = std::numeric_limits<std::int64_t>::max();

}  // namespace

namespace detail {

// Where a scan reads from: a stdio stream, or a descriptor read directly
// (the probe of a path opens one, which saves the stream's set-up and
// teardown on each of many small files).
class byte_source {
public:
    explicit byte_source(std::FILE* stream) noexcept : stream_(stream) { std::clearerr(stream); }
    explicit byte_source(os_file file) noexcept : file_(file) {}

    // Up to `size` bytes from the current position: fewer only at the end
    // of the file or when a read failed, which sets `failed` and errno.
    std::size_t read(unsigned char* into, std::size_t size, bool& failed) noexcept {
        if (stream_ == nullptr) return read_file(file_, into, size, failed);
        const std::size_t got = std::fread(into, 1, size, stream_);
        if (got < size && std::ferror(stream_)) failed = true;
        return got;
    }

    bool seek(std::int64_t position) noexcept {
        return stream_ != nullptr ? seek64(stream_, position) : seek_file(file_, position);
    }

private:
    std::FILE* stream_ = nullptr;
    os_file file_ = no_file;
};

// The scan of one stream, message after message. The chunk in hand covers
// file positions chunk_offset_ to chunk_offset_ + count_; the stream normally
// stands at its end, ready for the next chunk. Judging a candidate whose
// octets lie outside the chunk moves the stream, and `moved_` says it must be
// sought back before the next read.
class scanner {
public:
    scanner(const candidate_kernels& kernels, byte_source source, bool at_start) noexcept
        : kernels_(kernels), source_(source), at_start_(at_start) {}

    static constexpr std::size_t window_size = 4096;

    // The next message, searched for from the end of the previous one.
    bool next(message& found) noexcept {
        if (done_ || !find(resume_)) {
            done_ = true;
            return false;
        }
        found = found_;
        resume_ = found_.start + static_cast<std::int64_t>(found_.length);
        return true;
    }

    int error = 0;

private:
    enum class verdict { rejected, accepted, needs_file, failed };

    // Scans from `from` to the first accepted candidate, the end of the file
    // or a failed read.
    bool find(std::int64_t from) noexcept {
        // No position is left to examine when fewer than overlap + 1 bytes
        // remain before a known end of the file.
        if (file_end_ - from <= static_cast<std::int64_t>(overlap)) return false;
        std::size_t first = 0;
        if (count_ > overlap && from >= chunk_offset_ &&
            static_cast<std::uint64_t>(from - chunk_offset_) < count_ - overlap) {
            // Among the positions of the chunk in hand: go on in it.
            first = static_cast<std::size_t>(from - chunk_offset_);
        } else {
            // After a message, the next one usually starts right at its end.
            // Judged alone from a few octets, it costs no chunk; when it
            // fails the chunk scan starts there and judges it again.
            if (from != 0) {
                const verdict v = judge_alone(from);
                if (v == verdict::accepted) return true;
                if (v == verdict::failed) return false;
            }
            if (!read_chunk_at(from)) return false;
        }
        for (;;) {
            if (scan_chunk(first)) return error == 0;
            if (!full_) return false;  // the last read met the end of the file
            first = 0;
            // The next chunk begins `overlap` bytes before this one's end:
            // those bytes are in hand already, and a whole chunk's worth of
            // the file is read after them, from where this chunk ends.
            const std::int64_t end = chunk_offset_ + static_cast<std::int64_t>(count_);
            chunk_offset_ = end - static_cast<std::int64_t>(overlap);
            errno = 0;
            if (moved_ && !source_.seek(end)) {
                fail();
                return false;
            }
            moved_ = false;
            const unsigned char* const previous = chunk_ + count_ - overlap;
            place_chunk();
            std::memmove(chunk_, previous, overlap);
            const std::size_t got = read(chunk_ + overlap, chunk_size);
            count_ = overlap + got;
            if (error != 0) return false;
            met_end_if_short(got);
        }
    }

    // Places the chunk whose first byte is at file position chunk_offset_ so
    // that each byte lies half a cache line away from where it lies within
    // a line of the file's pages. With the reads of whole chunks at the
    // positions a plain read of 32000-byte pieces takes, this is how the
    // system's copy into the chunk and the search that follows it together
    // measured fastest: a tenth faster than the same places in the line, or
    // than reads of 31992 bytes that start at a different place in a line
    // each time.
    void place_chunk() noexcept {
        chunk_ = chunk_lines_ + (static_cast<std::size_t>(chunk_offset_) + line / 2) % line;
    }

    // A read that delivers less than the chunk_size bytes it asked for met
    // the end of the file.
    void met_end_if_short(std::size_t got) noexcept {
        full_ = got == chunk_size;
        if (!full_) file_end_ = chunk_offset_ + static_cast<std::int64_t>(count_);
    }

    bool read_chunk_at(std::int64_t from) noexcept {
        chunk_offset_ = from;
        count_ = 0;
        errno = 0;
        // A stream just opened stands at offset 0 already.
        if (!(at_start_ && from == 0) && !source_.seek(from)) {
            fail();
            return false;
        }
        at_start_ = false;
        moved_ = false;
        place_chunk();
        count_ = read(chunk_, chunk_size);
        if (error != 0) return false;
        met_end_if_short(count_);
        return true;
    }

    // Examines the positions `first` .. count - 9 of the chunk, in increasing
    // order. True when a candidate was accepted or a read failed.
    bool scan_chunk(std::size_t first) noexcept {
        const unsigned char* const chunk = chunk_;
        const std::size_t count = count_;
        const std::size_t limit = count > overlap ? count - overlap : 0;
        const candidate_kernels& k = kernels_;
        // Most chunks hold no candidate at all: one pass settles them. The
        // candidates of the first block that holds any are judged as they
        // are, so that a message at the start of a file (of a small file,
        // say) is accepted without a search for trailers.
        candidate_block found = k.next_block(chunk, first, limit, count, keep_every_candidate);
        if (found.mask == 0) return false;
        if (judge_block(found)) return true;
        for (std::size_t from = found.at + block_positions; from < limit;) {
            const stretch s = next_stretch(from, limit, count);
            for (found = k.next_block(chunk, from, s.end, count, s.horizon); found.mask != 0;
                 found = k.next_block(chunk, found.at + block_positions, s.end, count, s.horizon))
                if (judge_block(found)) return true;
            from = s.end;
        }
        return false;
    }

    // Judges the candidates of a block in order; true when one is accepted
    // or a read failed.
    bool judge_block(candidate_block block) noexcept {
        for (std::uint64_t mask = block.mask; mask != 0; mask &= mask - 1) {
            const std::size_t p = block.at + lowest_bit(mask);
            verdict v = judge_in_chunk(chunk_, count_, p);
            if (v == verdict::needs_file) v = judge_at(chunk_offset_ + static_cast<std::int64_t>(p));
            if (v != verdict::rejected) return true;
        }
        return false;
    }

    // The positions from .. end - 1 that one search covers, and the horizon
    // that closes their candidates (see candidate_kernels::next_block).
    struct stretch {
        std::size_t end;
        std::size_t horizon;
    };

    // A candidate's trailer starts at least 8 octets past it (a length of at
    // least 12). So when the first "7777" at or after from + 8 stands at t,
    // every candidate from `from` on whose stated length ends its message
    // before t + 4 fails: its trailer would start in from + 8 .. t - 1. The
    // search leaves those out. The horizon holds for every candidate from
    // `from` on, but past t - 8 it closes none that a later one would not,
    // so the stretch ends there, unless "7777"s crowd so closely that
    // stretches would be too short to pay for their searches. Without a
    // "7777" ahead, every candidate whose message ends in the chunk fails.
    // This keeps a chunk crowded with false candidates near the speed of
    // reading it, "7777"s or not.
    stretch next_stretch(std::size_t from, std::size_t limit, std::size_t count) const noexcept {
        constexpr auto nearest_trailer = static_cast<std::size_t>(grib1_min_length - trailer_size);  // 8
        constexpr std::size_t shortest = 512;
        const std::size_t t = kernels_.next_trailer(chunk_, from + nearest_trailer, count);
        if (t == count) return {limit, count + 1};
        const std::size_t end = t - nearest_trailer + 1 > from + shortest
                                    ? t - nearest_trailer + 1
                                    : from + shortest;
        return {end < limit ? end : limit, t + trailer_size};
    }

    // Judges the candidate at chunk position p from the chunk alone where its
    // octets lie inside it: the stated length must be possible and "7777"
    // must stand where that length puts the message's end. Fields are taken
    // at constant offsets from the "G", so the bit-field reader folds to
    // plain loads in this, the hottest path of a file full of candidates.
    verdict judge_in_chunk(const unsigned char* chunk, std::size_t count, std::size_t p) noexcept {
        const unsigned char* const g = chunk + p;
        const std::uint32_t magic = field(g, 0, 32);
        const std::uint32_t ed = field(g, edition_offset, 8);
        if (magic != grib_magic || (ed != 1 && ed != 2)) return verdict::rejected;

        std::uint32_t len;
        if (ed == 1) {
            len = field(g, grib1_length_offset, grib1_length_bits);
            // Counted in units of 120 octets: the sections must be walked.
            if (len >= grib1_large_flag) return verdict::needs_file;
            if (len < grib1_min_length) return verdict::rejected;
        } else {
            if (p + grib2_indicator_size > count) return verdict::needs_file;
            // A high half that is not zero states 4 GiB or more.
            if (field(g, grib2_length_offset, 32) != 0) return verdict::needs_file;
            len = field(g, grib2_length_offset + 4, 32);
            if (len < grib2_min_length) return verdict::rejected;
        }
        // In 64 bits the end cannot overflow; it lies past the indicator
        // section, since len is at least the minimum.
        const std::uint64_t end = std::uint64_t{p} + len;
        if (end > count) return verdict::needs_file;
        if (!is_trailer(chunk + (end - trailer_size))) return verdict::rejected;
        accept(chunk_offset_ + static_cast<std::int64_t>(p), ed, len);
        return verdict::accepted;
    }

    // The same judgement for a candidate at file position `pos`, with every
    // octet taken from wherever it lies: the chunk, the window or the file.
    // The next chunk does not examine this position again.
    verdict judge_at(std::int64_t pos) noexcept {
        const auto at = static_cast<std::uint64_t>(pos);
        unsigned char head[grib2_indicator_size];
        if (!octets(at, grib1_indicator_size, head)) return unavailable();
        const std::uint32_t ed = field(head, edition_offset, 8);
        if (field(head, 0, 32) != grib_magic || (ed != 1 && ed != 2)) return verdict::rejected;

        std::uint64_t len;
        if (ed == 1) {
            len = field(head, grib1_length_offset, grib1_length_bits);
            if (len >= grib1_large_flag && !large_length(at, len)) return unavailable();
            if (len < grib1_min_length) return verdict::rejected;
        } else {
            if (!octets(at + grib1_indicator_size, grib2_indicator_size - grib1_indicator_size,
                        head + grib1_indicator_size))
                return unavailable();
            len = std::uint64_t{field(head, grib2_length_offset, 32)} << 32 |
                  field(head, grib2_length_offset + 4, 32);
            if (len < grib2_min_length) return verdict::rejected;
        }
        if (len > static_cast<std::uint64_t>(max_position - pos)) return verdict::rejected;
        unsigned char tail[trailer_size];
        if (!octets(at + len - trailer_size, trailer_size, tail)) return unavailable();
        if (!is_trailer(tail)) return verdict::rejected;
        accept(pos, ed, len);
        return verdict::accepted;
    }

    // The total length of an edition 1 message whose stated length has the
    // top bit set (see grib.h), into `len`; false when an octet it needs is
    // not there.
    bool large_length(std::uint64_t at, std::uint64_t& len) noexcept {
        unsigned char octet[section_length_octets];
        if (!octets(at + grib1_section1_offset, section_length_octets, octet)) return false;
        std::uint64_t section = grib1_section1_offset + field(octet, 0, 24);
        unsigned char flag;
        if (!octets(at + grib1_section_flag_offset, 1, &flag)) return false;
        for (unsigned present : {grib1_has_section2, grib1_has_section3}) {
            if ((flag & present) == 0) continue;
            if (!octets(at + section, section_length_octets, octet)) return false;
            section += field(octet, 0, 24);
        }
        if (!octets(at + section, section_length_octets, octet)) return false;
        const std::uint64_t section4 = field(octet, 0, 24);
        if (section4 < grib1_large_unit) {
            const std::uint64_t units = (len - grib1_large_flag) * grib1_large_unit + trailer_size;
            len = units > section4 ? units - section4 : 0;  // 0 fails the minimum
        }
        return true;
    }

    // Judges the position right after an accepted message, reading only the
    // octets it needs and a head's worth more: a message ending in the
    // window leaves the next one's indicator section there too.
    verdict judge_alone(std::int64_t pos) noexcept {
        small_reads_ = true;
        const verdict v = judge_at(pos);
        small_reads_ = false;
        return v;
    }

    verdict unavailable() const noexcept { return error != 0 ? verdict::failed : verdict::rejected; }

    void accept(std::int64_t pos, std::uint32_t ed, std::uint64_t len) noexcept {
        found_.edition = static_cast<std::int32_t>(ed);
        found_.start = pos;
        found_.length = len;
    }

    // Copies the `size` octets at file position `at` from the chunk or the
    // window where they lie in it, and reads them from the file otherwise.
    // False when they lie past the end of the file or the read failed.
    //
    // A read fills the window, which serves the trailers of neighbouring
    // candidates (a run of them stating one length has trailers as close as
    // they are). A read that meets the end of the file tells where it is, and
    // octets past it are refused without asking the file again, so a run of
    // candidates stating lengths past the end costs no reads. Judging the
    // position after a message, reads are always small: a message's body is
    // not read.
    bool octets(std::uint64_t at, std::size_t size, unsigned char* into) noexcept {
        if (at > static_cast<std::uint64_t>(max_position) - size) return false;
        const auto position = static_cast<std::int64_t>(at);
        const std::int64_t end = position + static_cast<std::int64_t>(size);
        if (position >= chunk_offset_ && end <= chunk_offset_ + static_cast<std::int64_t>(count_)) {
            std::memcpy(into, chunk_ + (position - chunk_offset_), size);
            return true;
        }
        if (window_count_ != 0 && position >= window_offset_ &&
            end <= window_offset_ + static_cast<std::int64_t>(window_count_)) {
            std::memcpy(into, window_ + (position - window_offset_), size);
            return true;
        }
        if (end > file_end_) return false;
        // A lone read takes the octets and a head's worth more: a trailer
        // then brings the indicator section of what follows it. A miss just
        // past the last read is a run, which a whole window serves.
        const bool run = window_count_ != 0 && position >= window_offset_ &&
                         position - window_offset_ < static_cast<std::int64_t>(window_size);
        if (!fill_window(position, run && !small_reads_ ? window_size : size + head_size))
            return false;
        if (window_count_ < size) return false;
        std::memcpy(into, window_, size);
        return true;
    }

    bool fill_window(std::int64_t position, std::size_t want) noexcept {
        at_start_ = false;
        moved_ = true;
        window_count_ = 0;
        errno = 0;
        if (!source_.seek(position)) {
            // A position the system cannot seek to lies past any file it
            // holds: the candidate is passed over, the scan goes on.
            if (errno == EINVAL || errno == EOVERFLOW) return false;
            fail();
            return false;
        }
        const std::size_t got = read(window_, want);
        if (error != 0) return false;
        if (got < want) file_end_ = position + static_cast<std::int64_t>(got);
        window_offset_ = position;
        window_count_ = got;
        return true;
    }

    // A read that tells a failure from the end of the file.
    std::size_t read(unsigned char* into, std::size_t size) noexcept {
        errno = 0;
        bool failed = false;
        const std::size_t got = source_.read(into, size, failed);
        if (failed) fail();
        return got;
    }

    void fail() noexcept {
        if (error == 0) error = errno != 0 ? errno : EIO;
    }

    const candidate_kernels& kernels_;
    byte_source source_;
    message found_;
    std::int64_t resume_ = 0;  // where the next search starts
    bool done_ = false;
    std::int64_t chunk_offset_ = 0;  // file position of chunk_[0]
    std::size_t count_ = 0;          // bytes of the chunk in hand
    bool full_ = false;              // the chunk's read delivered all it asked for
    bool at_start_;  // nothing has read the stream or moved it since it was opened
    bool moved_ = false;
    bool small_reads_ = false;
    std::int64_t window_offset_ = 0;  // file position of window_[0]
    std::size_t window_count_ = 0;    // bytes of the window delivered
    std::int64_t file_end_ = max_position;  // once a read meets it
    // The chunk lies in a larger array, from a cache line on (see
    // place_chunk). The line is found by hand: an over-aligned type would
    // make each scan's allocation an aligned one, which costs glibc's
    // allocator more than the alignment saves on a small file.
    static constexpr std::size_t line = 64;
    unsigned char chunk_space_[overlap + chunk_size + 2 * (line - 1)];
    unsigned char* const chunk_lines_ =
        chunk_space_ + (line - reinterpret_cast<std::uintptr_t>(chunk_space_) % line) % line;
    unsigned char* chunk_ = chunk_lines_;
    unsigned char window_[window_size];
};

// The scanner lives on the C heap, so that the library needs no C++ runtime
// for it; placement new only runs the constructor.
void scanner_deleter::operator()(scanner* s) const noexcept {
    s->~scanner();
    std::free(s);
}

namespace {
scanner* make_scanner(const candidate_kernels& kernels, byte_source source,
                      bool just_opened) noexcept {
    void* memory = std::malloc(sizeof(scanner));
    return memory != nullptr ? new (memory) scanner(kernels, source, just_opened) : nullptr;
}
}  // namespace

}  // namespace detail

message_scan::message_scan(std::FILE* stream) noexcept : message_scan(stream, chosen_kernels()) {}

message_scan::message_scan(std::FILE* stream, const candidate_kernels& kernels) noexcept
    : scan_(detail::make_scanner(kernels, detail::byte_source(stream), false)) {}

message_scan::message_scan(std::FILE* stream, just_opened_t) noexcept
    : message_scan(stream, chosen_kernels(), just_opened) {}

message_scan::message_scan(std::FILE* stream, const candidate_kernels& kernels,
                           just_opened_t) noexcept
    : scan_(detail::make_scanner(kernels, detail::byte_source(stream), true)) {}

message_scan::message_scan(os_file file, just_opened_t) noexcept
    : scan_(detail::make_scanner(chosen_kernels(), detail::byte_source(file), true)) {}

bool message_scan::next(message& found) noexcept { return scan_ && scan_->next(found); }

int message_scan::error() const noexcept { return scan_ ? scan_->error : ENOMEM; }

void locatemsg(std::FILE* stream, std::int64_t* start, std::uint64_t* length,
               std::int32_t* edition) noexcept {
    locatemsg_with(chosen_kernels(), stream, start, length, edition);
}

void locatemsg_with(const candidate_kernels& kernels, std::FILE* stream, std::int64_t* start,
                    std::uint64_t* length, std::int32_t* edition) noexcept {
    *length = 0;
    message_scan scan(stream, kernels);
    message first;
    if (scan.next(first)) {
        *start = first.start;
        *length = first.length;
    }
    *edition = first.edition;
}

}  // namespace edp
