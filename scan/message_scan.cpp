#include "scan/message_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "scan/candidates.h"
#include "scan/grib.h"
#include "scan/head.h"
#include "scan/search_forms.h"

namespace edp {

namespace {

// No file reaches past this position; a stated length that puts a message's
// end past it is passed over without a read.
constexpr std::int64_t max_position = std::numeric_limits<std::int64_t>::max();

constexpr std::size_t window_size = 4096;

// A chunk lies in a larger array, from a cache line on (see
// scanner::place_chunk). The line is found by hand: an over-aligned type
// would make each scan's allocation an aligned one, which costs glibc's
// allocator more than the alignment saves on a small file.
constexpr std::size_t line = 64;
constexpr std::size_t space_for(std::size_t piece) { return overlap + piece + 2 * (line - 1); }

unsigned char* first_line(unsigned char* space) noexcept {
    return space + (line - reinterpret_cast<std::uintptr_t>(space) % line) % line;
}

// Pieces shorter than this would leave the chunk little room past the
// overlap.
constexpr std::size_t smallest_piece = 64;

// Reading far trailers ahead (see scanner::read_ahead).
// Trailer reads of one chunk's candidates, one by one, before the scan
// reads the trailers of the chunk's other candidates ahead.
constexpr std::size_t ahead_after = 16;
// Candidates stand at least 8 bytes apart: a "GRIB" at fewer bytes after
// another's "G" would put one of its own letters on the other's edition
// octet. So a chunk of n bytes holds at most n / 8 + 1 of them.
constexpr std::size_t most_candidates(std::size_t bytes) { return bytes / 8 + 1; }
// The most one read of trailers takes, and the widest gap between two
// trailers that it bridges: a read of a gap that wide costs about what the
// system call it saves does.
constexpr std::size_t ahead_span = 64 * 1024;
constexpr std::size_t ahead_gap = 16 * 1024;
// A read-ahead sorts keys that hold a trailer's position above a chunk
// position of this many bits; the stated lengths it takes leave the
// trailer's position below 2^40.
constexpr unsigned ahead_position_bits = 24;
constexpr std::uint64_t ahead_longest = std::uint64_t{1} << 38;

chunking usable(chunking asked) noexcept {
    if (asked.first < smallest_piece) asked.first = smallest_piece;
    if (asked.later < asked.first) asked.later = asked.first;
    return asked;
}

}  // namespace

namespace detail {

// The scan of one source, message after message. The chunk in hand covers
// source positions chunk_offset_ to chunk_offset_ + count_. A memory source
// is one chunk: the whole buffer, searched in place. Every other source is
// read a chunk at a time into the buffer that follows the scanner in its
// allocation, and octets outside the chunk come through the window.
class scanner {
public:
    scanner(const search_form& kernels, source from, chunking pieces,
            unsigned char* buffer) noexcept
        : kernels_(kernels), source_(std::move(from)), pieces_(pieces), piece_(pieces.first) {
        error = source_.open_error();
        if (source_.size() != unknown_size) file_end_ = source_.size();
        ahead_off_ = !source_.failed_reads_leave_no_trace();
        if (source_.bytes() != nullptr) {
            chunk_ = source_.bytes();
            count_ = static_cast<std::size_t>(source_.size());
            in_memory_ = true;
        } else {
            window_ = buffer;
            chunk_lines_ = first_line(buffer + window_size);
        }
    }

    scanner(const scanner&) = delete;
    scanner& operator=(const scanner&) = delete;
    ~scanner() {
        std::free(later_space_);
        std::free(ahead_keys_);
    }

    // The next message, searched for from the end of the previous one.
    bool next(message& found) noexcept {
        if (done_ || error != 0 || !find(resume_)) {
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

    // Scans from `from` to the first accepted candidate, the end of the
    // source or a failed read.
    bool find(std::int64_t from) noexcept {
        // No position is left to examine when fewer than overlap + 1 bytes
        // remain before a known end of the source.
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
            if (!full_) return false;  // the last read met the end of the source
            first = 0;
            // The next chunk begins `overlap` bytes before this one's end:
            // those bytes are in hand already, and a whole chunk's worth of
            // the source is read after them, from where this chunk ends.
            const std::int64_t end = chunk_offset_ + static_cast<std::int64_t>(count_);
            chunk_offset_ = end - static_cast<std::int64_t>(overlap);
            unsigned char kept[overlap];
            std::memcpy(kept, chunk_ + count_ - overlap, overlap);
            take_later_pieces();
            unsigned char* const chunk = place_chunk();
            std::memcpy(chunk, kept, overlap);
            const std::size_t got = read(end, chunk + overlap, piece_);
            count_ = overlap + got;
            if (error != 0) return false;
            met_end_if_short(got);
        }
    }

    // Places the chunk whose first byte is at source position chunk_offset_
    // so that each byte lies half a cache line away from where it lies
    // within a line of the file's pages: the system's copy into the chunk
    // and the search that follows it then both work on whole lines.
    unsigned char* place_chunk() noexcept {
        unsigned char* const chunk =
            chunk_lines_ + (static_cast<std::size_t>(chunk_offset_) + line / 2) % line;
        chunk_ = chunk;
        ahead_from_ = ahead_to_ = 0;
        far_reads_ = 0;
        return chunk;
    }

    // A source that fills the first piece is likely to be large: from the
    // next chunk on it is read in the later, larger pieces, for which the
    // space is allocated now. A small source never costs that allocation.
    // Should it fail, the scan goes on in the first pieces.
    void take_later_pieces() noexcept {
        if (piece_ == pieces_.later || later_space_ != nullptr) return;
        later_space_ = static_cast<unsigned char*>(std::malloc(space_for(pieces_.later)));
        if (later_space_ == nullptr) {
            pieces_.later = piece_;
            return;
        }
        chunk_lines_ = first_line(later_space_);
        piece_ = pieces_.later;
    }

    // A read that delivers less than the piece it asked for met the end of
    // the source.
    void met_end_if_short(std::size_t got) noexcept {
        full_ = got == piece_;
        if (!full_) file_end_ = chunk_offset_ + static_cast<std::int64_t>(count_);
    }

    bool read_chunk_at(std::int64_t from) noexcept {
        if (in_memory_) return false;  // the one chunk holds every position
        chunk_offset_ = from;
        count_ = 0;
        unsigned char* const chunk = place_chunk();
        const source::read_result r = source_.read_at(from, chunk, piece_);
        count_ = r.count;
        if (r.error != 0) {
            error = r.error;
            return false;
        }
        met_end_if_short(count_);
        return true;
    }

    // Examines the positions `first` .. count - 9 of the chunk, in increasing
    // order. True when a candidate was accepted or a read failed.
    bool scan_chunk(std::size_t first) noexcept {
        const unsigned char* const chunk = chunk_;
        const std::size_t count = count_;
        const std::size_t limit = count > overlap ? count - overlap : 0;
        const search_form& k = kernels_;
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
            verdict v = judge_in_chunk(p);
            if (v == verdict::needs_file) v = judge_far(p);
            if (v != verdict::rejected) return true;
        }
        return false;
    }

    // The positions from .. end - 1 that one search covers, and the horizon
    // that closes their candidates (see search_form::next_block).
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
    // reading it, "7777"s or not, as long as their stated lengths end them
    // in the chunk.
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
    // must stand where that length puts the message's end. This is the
    // hottest path of a file full of candidates.
    verdict judge_in_chunk(std::size_t p) noexcept {
        const unsigned char* const g = chunk_ + p;
        const std::uint32_t ed = announced_edition(g);
        if (ed == 0) return verdict::rejected;

        std::uint64_t len;
        if (ed == 1) {
            len = grib1_stated_length(g);
            if (grib1_is_large(len)) return verdict::needs_file;  // the sections must be walked
        } else {
            if (p + grib2_indicator_size > count_) return verdict::needs_file;
            len = grib2_length(g);
        }
        if (!length_possible(ed, len)) return verdict::rejected;
        if (len > count_ - p) return verdict::needs_file;
        if (!is_trailer(g + (len - trailer_size))) return verdict::rejected;
        accept(chunk_offset_ + static_cast<std::int64_t>(p), ed, len);
        return verdict::accepted;
    }

    // The same judgement for a candidate at source position `pos`, with
    // every octet taken from wherever it lies: the chunk, the window or the
    // source. The next chunk does not examine this position again.
    verdict judge_at(std::int64_t pos) noexcept {
        const auto at = static_cast<std::uint64_t>(pos);
        unsigned char head[grib2_indicator_size];
        if (!octets(at, grib1_indicator_size, head)) return unavailable();
        const std::uint32_t ed = announced_edition(head);
        if (ed == 0) return verdict::rejected;

        std::uint64_t len;
        if (ed == 1) {
            len = grib1_stated_length(head);
            if (grib1_is_large(len) && !large_length(at, len)) return unavailable();
        } else {
            if (!octets(at + grib1_indicator_size, grib2_indicator_size - grib1_indicator_size,
                        head + grib1_indicator_size))
                return unavailable();
            len = grib2_length(head);
        }
        if (!length_possible(ed, len)) return verdict::rejected;
        if (len > static_cast<std::uint64_t>(max_position - pos)) return verdict::rejected;
        unsigned char tail[trailer_size];
        if (!octets(at + len - trailer_size, trailer_size, tail)) return unavailable();
        if (!is_trailer(tail)) return verdict::rejected;
        accept(pos, ed, len);
        return verdict::accepted;
    }

    // Judges the candidate at chunk position p, whose octets do not all lie
    // in the chunk, as judge_at does. A candidate whose trailer was read
    // ahead and is not "7777" is rejected at once. After ahead_after
    // candidates of the chunk have each cost a read, the trailers of all
    // the chunk's later ones are read ahead.
    verdict judge_far(std::size_t p) noexcept {
        if (p >= ahead_from_ && p < ahead_to_ && marked(p)) return verdict::rejected;
        const std::size_t fills = window_fills_;
        const verdict v = judge_at(chunk_offset_ + static_cast<std::int64_t>(p));
        if (v == verdict::rejected && window_fills_ != fills && p >= ahead_to_ &&
            ++far_reads_ == ahead_after)
            read_ahead(p + 1);
        return v;
    }

    // In a chunk crowded with candidates whose trailers lie past it, each
    // trailer would cost a read of its own, since stated lengths scatter
    // them: a few microseconds of system call per candidate. Instead, the
    // trailers of the chunk's candidates from position `from` on are sorted
    // and read in groups, each one read of trailers that lie close
    // together; the candidates whose trailers are not "7777" are marked
    // rejected. The rest, and any whose trailer a group did not hold, are
    // judged in order as before, so every answer and every error stays what
    // it was: a failed read ahead is disregarded (only sources whose failed
    // reads leave no trace are read ahead) and the in-order judgement then
    // reads for itself. A group reads at most ahead_gap bytes per trailer it
    // serves, so this costs little where it does not pay.
    void read_ahead(std::size_t from) noexcept {
        far_reads_ = 0;
        if (ahead_off_ || count_ > (std::size_t{1} << ahead_position_bits)) return;
        if (ahead_keys_ == nullptr && !make_ahead_space()) return;
        const std::size_t limit = count_ - overlap;
        const search_form& search = kernels_;
        std::size_t n = 0;  // at most most_candidates(count_): within the keys' room
        for (candidate_block b = search.next_block(chunk_, from, limit, count_, keep_every_candidate);
             b.mask != 0; b = search.next_block(chunk_, b.at + block_positions, limit, count_,
                                                keep_every_candidate)) {
            for (std::uint64_t mask = b.mask; mask != 0; mask &= mask - 1) {
                const std::size_t q = b.at + lowest_bit(mask);
                std::uint64_t t;
                if (far_trailer(q, t) && n < ahead_room_)
                    ahead_keys_[n++] = t << ahead_position_bits | q;
            }
        }
        ahead_from_ = from;
        ahead_to_ = limit;
        for (std::size_t w = from / 64; w <= (limit - 1) / 64; ++w) ahead_marks_[w] = 0;
        std::sort(ahead_keys_, ahead_keys_ + n);
        constexpr std::uint64_t position_mask = (std::uint64_t{1} << ahead_position_bits) - 1;
        const auto trailer_of = [this](std::size_t i) {
            return ahead_keys_[i] >> ahead_position_bits;
        };
        for (std::size_t i = 0; i < n;) {
            const std::uint64_t start = trailer_of(i);
            std::size_t j = i + 1;
            while (j < n && trailer_of(j) + trailer_size - start <= ahead_span &&
                   trailer_of(j) - trailer_of(j - 1) <= ahead_gap)
                ++j;
            if (j - i >= 2) {  // a lone trailer is left to its own small read
                const auto size =
                    static_cast<std::size_t>(trailer_of(j - 1) + trailer_size - start);
                const std::int64_t at = chunk_offset_ + static_cast<std::int64_t>(start);
                const source::read_result r = source_.read_at(at, ahead_span_, size);
                if (r.error != 0) {
                    ahead_off_ = true;
                    return;
                }
                if (r.count < size) file_end_ = at + static_cast<std::int64_t>(r.count);
                for (std::size_t k = i; k < j; ++k) {
                    const auto offset = static_cast<std::size_t>(trailer_of(k) - start);
                    if (offset + trailer_size <= r.count && !is_trailer(ahead_span_ + offset))
                        mark(static_cast<std::size_t>(ahead_keys_[k] & position_mask));
                }
            }
            i = j;
        }
    }

    // Where the trailer of the candidate at chunk position q stands,
    // counted from the chunk's first byte, when judge_in_chunk leaves the
    // candidate to the source for its trailer alone and that trailer can
    // lie in the source; false for every other candidate.
    bool far_trailer(std::size_t q, std::uint64_t& t) const noexcept {
        const unsigned char* const g = chunk_ + q;
        const std::uint32_t ed = announced_edition(g);
        std::uint64_t len;
        if (ed == 1) {
            len = grib1_stated_length(g);
            if (grib1_is_large(len)) return false;
        } else if (ed == 2) {
            if (q + grib2_indicator_size > count_) return false;
            len = grib2_length(g);
        } else {
            return false;
        }
        if (!length_possible(ed, len) || len <= count_ - q || len >= ahead_longest) return false;
        if (chunk_offset_ + static_cast<std::int64_t>(q + len) > file_end_) return false;
        t = q + len - trailer_size;
        return true;
    }

    // The space of read-ahead, allocated when a source first needs it: a
    // key and a mark for every candidate and position of the largest chunk,
    // and the groups' reads. Should it fail, the scan goes on without
    // reading ahead.
    bool make_ahead_space() noexcept {
        const std::size_t largest = overlap + pieces_.later;
        const std::size_t keys = most_candidates(largest);
        const std::size_t mark_words = (largest + 63) / 64;
        void* space = std::malloc((keys + mark_words) * sizeof(std::uint64_t) + ahead_span);
        if (space == nullptr) {
            ahead_off_ = true;
            return false;
        }
        ahead_keys_ = static_cast<std::uint64_t*>(space);
        ahead_room_ = keys;
        ahead_marks_ = ahead_keys_ + keys;
        ahead_span_ = reinterpret_cast<unsigned char*>(ahead_marks_ + mark_words);
        return true;
    }

    void mark(std::size_t p) noexcept { ahead_marks_[p / 64] |= std::uint64_t{1} << (p % 64); }
    bool marked(std::size_t p) const noexcept { return (ahead_marks_[p / 64] >> (p % 64) & 1) != 0; }

    // The total length of a large edition 1 message (see grib.h), from its
    // stated length in `len`; false when an octet it needs is not there.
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
        len = grib1_large_total(len, field(octet, 0, 24));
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

    // Copies the `size` octets at source position `at` from the chunk or the
    // window where they lie in it, and reads them from the source otherwise.
    // False when they lie past the end of the source or the read failed.
    //
    // A read fills the window, which serves the trailers of neighbouring
    // candidates (a run of them stating one length has trailers as close as
    // they are). A read that meets the end of the source tells where it is,
    // and octets past it are refused without asking again, so a run of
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
        if (end > file_end_ || in_memory_) return false;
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
        window_count_ = 0;
        ++window_fills_;
        const source::read_result r = source_.read_at(position, window_, want);
        if (r.error != 0) {
            // A position the system cannot seek to lies past any file it
            // holds: the candidate is passed over, the scan goes on.
            if (!r.seek_refused) error = r.error;
            return false;
        }
        if (r.count < want) file_end_ = position + static_cast<std::int64_t>(r.count);
        window_offset_ = position;
        window_count_ = r.count;
        return true;
    }

    // A read into the chunk that tells a failure from the end of the source.
    std::size_t read(std::int64_t at, unsigned char* into, std::size_t size) noexcept {
        const source::read_result r = source_.read_at(at, into, size);
        if (r.error != 0) error = r.error;
        return r.count;
    }

    const search_form& kernels_;
    source source_;
    chunking pieces_;
    std::size_t piece_;  // the bytes each read of a chunk asks for
    unsigned char* later_space_ = nullptr;  // the chunk's space once pieces are the later ones
    message found_;
    std::int64_t resume_ = 0;  // where the next search starts
    bool done_ = false;
    bool in_memory_ = false;          // the chunk is the whole source
    const unsigned char* chunk_ = nullptr;
    std::int64_t chunk_offset_ = 0;  // source position of chunk_[0]
    std::size_t count_ = 0;          // bytes of the chunk in hand
    bool full_ = false;              // the chunk's read delivered all it asked for
    bool small_reads_ = false;
    unsigned char* chunk_lines_ = nullptr;
    unsigned char* window_ = nullptr;
    std::int64_t window_offset_ = 0;  // source position of window_[0]
    std::size_t window_count_ = 0;    // bytes of the window delivered
    std::int64_t file_end_ = max_position;  // once known
    std::size_t window_fills_ = 0;    // reads into the window so far
    // Read-ahead of far trailers: its space (null until needed; keys, then
    // marks, then the groups' reads), the chunk positions its marks cover,
    // and the trailer reads since the chunk's last read-ahead.
    std::uint64_t* ahead_keys_ = nullptr;
    std::size_t ahead_room_ = 0;
    std::uint64_t* ahead_marks_ = nullptr;
    unsigned char* ahead_span_ = nullptr;
    std::size_t ahead_from_ = 0;
    std::size_t ahead_to_ = 0;
    std::size_t far_reads_ = 0;
    bool ahead_off_ = false;  // the source is not read ahead, or a read-ahead failed
};

// The scanner lives on the C heap, so that the library needs no C++ runtime
// for it; placement new only runs the constructor.
void scanner_deleter::operator()(scanner* s) const noexcept {
    s->~scanner();
    std::free(s);
}

}  // namespace detail

namespace {

// One block: the scanner, then (unless the source is in memory) its chunk
// space and window.
detail::scanner* make_scanner(const search_form& kernels, source from,
                              chunking pieces) noexcept {
    constexpr std::size_t head = (sizeof(detail::scanner) + line - 1) / line * line;
    const std::size_t buffers =
        from.bytes() != nullptr ? 0 : window_size + space_for(pieces.first);
    void* memory = std::malloc(head + buffers);
    if (memory == nullptr) return nullptr;
    unsigned char* const buffer = static_cast<unsigned char*>(memory) + head;
    return new (memory) detail::scanner(kernels, std::move(from), pieces, buffer);
}

}  // namespace

message_scan::message_scan(source from, const search_form* form, chunking pieces) noexcept
    : scan_(make_scanner(form != nullptr ? *form : chosen_search_form(), std::move(from),
                         usable(pieces))) {}

message_scan::message_scan(message_scan&&) noexcept = default;
message_scan& message_scan::operator=(message_scan&&) noexcept = default;
message_scan::~message_scan() = default;

bool message_scan::next(message& found) noexcept { return scan_ && scan_->next(found); }

int message_scan::error() const noexcept { return scan_ ? scan_->error : ENOMEM; }

}  // namespace edp
