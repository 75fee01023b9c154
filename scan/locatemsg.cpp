#include "locatemsg.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "candidates.h"
#include "grib.h"
#include "platform.h"
#include "unpackbits.h"

namespace edp {

namespace {

struct free_deleter {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};
using chunk_buffer = std::unique_ptr<unsigned char[], free_deleter>;

std::uint32_t field(const unsigned char* bytes, std::size_t byte_offset, std::int32_t bits) noexcept {
    std::uint32_t value;
    unpackbits(bytes, &value, static_cast<std::int32_t>(byte_offset * 8), bits);
    return value;
}

bool is_trailer(const unsigned char* octets) noexcept {
    return octets[0] == trailer_octet && octets[1] == trailer_octet &&
           octets[2] == trailer_octet && octets[3] == trailer_octet;
}

// One call's scan. The chunk in hand covers file positions chunk_offset to
// chunk_offset + count; the stream normally stands at its end, ready for the
// next chunk. Judging a candidate whose octets lie outside the chunk moves
// the stream, and `moved` says it must be sought back before the next read.
class scanner {
public:
    // `buffer` holds chunk_size bytes for the chunk and window_size for the
    // window.
    scanner(const candidate_kernels& kernels, std::FILE* stream, unsigned char* buffer) noexcept
        : kernels_(kernels), stream_(stream), chunk_(buffer), window_(buffer + chunk_size) {}

    static constexpr std::size_t window_size = 4096;

    // Scans to the first accepted candidate or the end of the file.
    void run() noexcept {
        if (!seek64(stream_, 0)) return;
        count_ = std::fread(chunk_, 1, chunk_size, stream_);
        for (;;) {
            if (scan_chunk()) return;
            if (count_ != chunk_size) return;  // end of file, or a read error
            // The next chunk begins `overlap` bytes before this one's end;
            // those bytes are in hand already, and the file is read on from
            // where this chunk ended.
            chunk_offset_ += static_cast<std::int64_t>(chunk_size - overlap);
            if (moved_ && !seek64(stream_, chunk_offset_ + static_cast<std::int64_t>(overlap)))
                return;
            moved_ = false;
            std::memmove(chunk_, chunk_ + chunk_size - overlap, overlap);
            count_ = overlap + std::fread(chunk_ + overlap, 1, chunk_size - overlap, stream_);
        }
    }

    std::int32_t edition = 0;
    std::int64_t start = 0;
    std::uint32_t length = 0;

private:
    // Examines positions 0 .. count - 9 of the chunk, in increasing order.
    bool scan_chunk() noexcept {
        const unsigned char* const chunk = chunk_;
        const std::size_t count = count_;
        const std::size_t limit = count > overlap ? count - overlap : 0;
        const candidate_kernels& k = kernels_;
        // Most chunks hold no candidate at all: one pass settles them. The
        // candidates of the first block that holds any are judged as they
        // are, so that a message at the start of a file (of a small file,
        // say) is accepted without a search for trailers.
        candidate_block found = k.next_block(chunk, 0, limit, count, keep_every_candidate);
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

    // Judges the candidates of a block in order; true when one is accepted.
    bool judge_block(candidate_block block) noexcept {
        for (std::uint64_t mask = block.mask; mask != 0; mask &= mask - 1) {
            const std::size_t p = block.at + lowest_bit(mask);
            const verdict v = judge_in_chunk(chunk_, count_, p);
            if (v == verdict::rejected) continue;
            if (v == verdict::accepted || judge_from_file(p)) return true;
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
        constexpr std::size_t nearest_trailer = grib1_min_length - trailer_size;  // 8
        constexpr std::size_t shortest = 512;
        const std::size_t t = kernels_.next_trailer(chunk_, from + nearest_trailer, count);
        if (t == count) return {limit, count + 1};
        const std::size_t end = t - nearest_trailer + 1 > from + shortest
                                    ? t - nearest_trailer + 1
                                    : from + shortest;
        return {end < limit ? end : limit, t + trailer_size};
    }

    enum class verdict { rejected, accepted, needs_file };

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
            if (len < grib1_min_length) return verdict::rejected;
        } else {
            if (p + grib2_length_offset + 4 > count) return verdict::needs_file;
            len = field(g, grib2_length_offset, grib2_length_bits);
            if (len < grib2_min_length) return verdict::rejected;
        }
        // In 64 bits the end cannot overflow; it lies past the indicator
        // section, since len is at least the minimum.
        const std::uint64_t end = std::uint64_t{p} + len;
        if (end > count) return verdict::needs_file;
        if (!is_trailer(chunk + (end - trailer_size))) return verdict::rejected;
        accept(p, ed, len);
        return verdict::accepted;
    }

    // The same judgement for a candidate whose edition 2 length or trailer
    // lies past the bytes in hand. Those octets are read from the file: the
    // next chunk does not examine this position again.
    bool judge_from_file(std::size_t p) noexcept {
        const std::uint32_t ed = field(chunk_ + p, edition_offset, 8);
        const bool first = ed == 1;
        unsigned char octets[4];
        if (!octets_at(p + (first ? grib1_length_offset : grib2_length_offset), octets, 4))
            return false;
        const std::uint32_t len =
            field(octets, 0, first ? grib1_length_bits : grib2_length_bits);
        if (len < (first ? grib1_min_length : grib2_min_length)) return false;
        if (!octets_at(std::uint64_t{p} + len - trailer_size, octets, trailer_size)) return false;
        if (!is_trailer(octets)) return false;
        accept(p, ed, len);
        return true;
    }

    // Copies `size` octets at chunk position `at` from the chunk where they
    // lie in it, and from the file otherwise.
    bool octets_at(std::uint64_t at, unsigned char* into, std::size_t size) noexcept {
        if (at + size <= count_) {
            std::memcpy(into, chunk_ + at, size);
            return true;
        }
        return read_at(at, into, size);
    }

    void accept(std::size_t p, std::uint32_t ed, std::uint32_t len) noexcept {
        edition = static_cast<std::int32_t>(ed);
        start = chunk_offset_ + static_cast<std::int64_t>(p);
        length = len;
    }

    // Reads `size` bytes at chunk position `at` from the file itself. The
    // read fills a small window, which serves the trailers of neighbouring
    // candidates (a run of them stating one length has trailers as close as
    // they are). A read that meets the end of the file tells where it is, and
    // octets past it are refused without asking the file again, so a run of
    // candidates stating lengths past the end costs no reads.
    bool read_at(std::uint64_t at, unsigned char* into, std::size_t size) noexcept {
        const std::int64_t position = chunk_offset_ + static_cast<std::int64_t>(at);
        const std::int64_t end = position + static_cast<std::int64_t>(size);
        if (window_count_ != 0 && position >= window_offset_ &&
            end <= window_offset_ + static_cast<std::int64_t>(window_count_)) {
            std::memcpy(into, window_ + (position - window_offset_), size);
            return true;
        }
        if (end > file_end_) return false;
        moved_ = true;
        window_count_ = 0;
        if (!seek64(stream_, position)) return false;
        const std::size_t got = std::fread(window_, 1, window_size, stream_);
        if (got < window_size && std::feof(stream_))
            file_end_ = position + static_cast<std::int64_t>(got);
        window_offset_ = position;
        window_count_ = got;
        if (got < size) return false;
        std::memcpy(into, window_, size);
        return true;
    }

    const candidate_kernels& kernels_;
    std::FILE* stream_;
    unsigned char* chunk_;
    unsigned char* window_;
    std::int64_t chunk_offset_ = 0;  // file position of chunk_[0]
    std::size_t count_ = 0;          // bytes of the chunk delivered
    bool moved_ = false;
    std::int64_t window_offset_ = 0;  // file position of window_[0]
    std::size_t window_count_ = 0;    // bytes of the window delivered
    std::int64_t file_end_ = std::numeric_limits<std::int64_t>::max();  // once a read meets it
};

}  // namespace

void locatemsg(std::FILE* stream, std::int64_t* start, std::uint32_t* length,
               std::int32_t* edition) noexcept {
    locatemsg_with(chosen_kernels(), stream, start, length, edition);
}

void locatemsg_with(const candidate_kernels& kernels, std::FILE* stream, std::int64_t* start,
                    std::uint32_t* length, std::int32_t* edition) noexcept {
    *length = 0;
    chunk_buffer chunk(static_cast<unsigned char*>(std::malloc(chunk_size + scanner::window_size)));
    if (!chunk) {
        *edition = 0;
        return;
    }
    scanner scan(kernels, stream, chunk.get());
    scan.run();
    if (scan.edition != 0) {
        *start = scan.start;
        *length = scan.length;
    }
    *edition = scan.edition;
}

}  // namespace edp
