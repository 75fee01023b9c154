// The scanner behind message_scan (message_scan.h): the scan of one
// source, message after message. Apart from message_scan.cpp, which alone
// includes it, to keep each file to one job: this one the search and its
// judgements, that one the object's life and its calls.
#ifndef EDPROBE_SCAN_SCANNER_H
#define EDPROBE_SCAN_SCANNER_H

#include "scan/message_scan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "scan/candidates.h"
#include "scan/grib.h"
#include "scan/judge.h"
#include "scan/scan_reads.h"
#include "scan/search_forms.h"
#include "scan/trailer_read_ahead.h"
#include "scan/window.h"

namespace edp::detail {

// The scan of one source, message after message: where each search starts,
// the chunks it goes through, the candidates the search form finds in them,
// each handed to the judge. The chunk in hand covers source positions
// chunk_.offset to chunk_.offset + chunk_.count. A memory source is one
// chunk: the whole buffer, searched in place. Every other source is read a
// chunk at a time into the chunk space, and octets outside the chunk come
// through the window.
class scanner {
public:
    // `buffer`: the window and the first chunk space, null for a memory
    // source.
    scanner(const search_form& form, source from, chunking pieces, unsigned char* buffer) noexcept
        : form_(form),
          reads_(std::move(from)),
          space_(pieces, buffer != nullptr ? buffer + window_size : nullptr),
          window_(buffer),
          ahead_(reads_.from.failed_reads_leave_no_trace()) {
        if (reads_.from.bytes() != nullptr) {
            chunk_.data = reads_.from.bytes();
            chunk_.count = static_cast<std::size_t>(reads_.from.size());
            in_memory_ = true;
        }
    }

    scanner(const scanner&) = delete;
    scanner& operator=(const scanner&) = delete;

    // The next message, searched for from the end of the previous one.
    bool next(message& found) noexcept {
        if (done_ || reads_.error != 0 || !find(resume_)) {
            if (!done_ && reads_.error == 0 && watching()) look_at_tail(resume_);
            done_ = true;
            return false;
        }
        found = found_;
        resume_ = found_.start + static_cast<std::int64_t>(found_.length);
        quiet_until_ = resume_;  // a new stretch between messages
        return true;
    }

    int error() const noexcept { return reads_.error; }

    std::int64_t end() const noexcept {
        return reads_.end_exact ? reads_.end : unknown_size;
    }

    void check_before_pieces(piece_check check) noexcept { check_ = check; }

    void watch_failures(failure_watch watch) noexcept { watch_ = watch; }

private:
    // The caller's test before a chunk is read; false, with the scan's error
    // set, when it says stop.
    bool may_read_piece() noexcept {
        if (check_.check == nullptr) return true;
        const int stop = check_.check(check_.context);
        if (stop != 0) reads_.error = stop;
        return stop == 0;
    }

    // Scans from `from` to the first accepted candidate, the end of the
    // source or a failed read.
    bool find(std::int64_t from) noexcept {
        // No position is left to examine when fewer than overlap + 1 bytes
        // remain before a known end of the source.
        if (reads_.end - from <= static_cast<std::int64_t>(overlap)) return false;
        std::size_t first = 0;
        if (chunk_.count > overlap && from >= chunk_.offset &&
            static_cast<std::uint64_t>(from - chunk_.offset) < chunk_.count - overlap) {
            // Among the positions of the chunk in hand: go on in it.
            first = static_cast<std::size_t>(from - chunk_.offset);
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
            if (scan_chunk(first)) return reads_.error == 0;
            if (!full_) {
                // The chunk ends where the source ends, or where what has
                // arrived of it ends: then the positions from the chunk's
                // last 8 on wait for what comes next, read into the chunk
                // after it.
                const std::size_t examined = chunk_.count > overlap ? chunk_.count - overlap : 0;
                if (reads_.end <= chunk_end()) return false;
                if (first < examined) first = examined;
                if (!read_into_chunk()) return false;
                continue;
            }
            first = 0;
            // The next chunk begins `overlap` bytes before this one's end:
            // those bytes are in hand already, and a whole chunk's worth of
            // the source is read after them, from where this chunk ends.
            const std::int64_t end = chunk_.offset + static_cast<std::int64_t>(chunk_.count);
            unsigned char kept[overlap];
            std::memcpy(kept, chunk_.data + chunk_.count - overlap, overlap);
            space_.take_later_pieces();
            unsigned char* const chunk = place_chunk(end - static_cast<std::int64_t>(overlap));
            std::memcpy(chunk, kept, overlap);
            chunk_.count = overlap;
            room_ = overlap + space_.piece();
            if (!may_read_piece() || !read_into_chunk()) return false;
        }
    }

    std::int64_t chunk_end() const noexcept {
        return chunk_.offset + static_cast<std::int64_t>(chunk_.count);
    }

    // Reads the source on from the chunk's end into the rest of its room.
    // A source that is not arriving fills it unless it ends.
    bool read_into_chunk() noexcept {
        const source::read_result r =
            reads_.read_at(chunk_end(), filled_ + chunk_.count, room_ - chunk_.count);
        chunk_.count += r.count;
        if (r.error != 0) {
            reads_.error = r.error;
            return false;
        }
        full_ = chunk_.count == room_;
        return true;
    }

    // Makes the chunk whose first byte is at source position `offset` the
    // chunk in hand (its bytes still to be read) and returns where it lies.
    unsigned char* place_chunk(std::int64_t offset) noexcept {
        unsigned char* const chunk = space_.place(offset);
        chunk_.data = chunk;
        filled_ = chunk;
        chunk_.offset = offset;
        ahead_.new_chunk();
        return chunk;
    }

    bool read_chunk_at(std::int64_t from) noexcept {
        if (in_memory_) return false;  // the one chunk holds every position
        chunk_.count = 0;
        room_ = space_.piece();
        place_chunk(from);
        return may_read_piece() && read_into_chunk();
    }

    // Examines the positions `first` .. count - 9 of the chunk, in increasing
    // order. True when a candidate was accepted or a read failed.
    bool scan_chunk(std::size_t first) noexcept {
        const unsigned char* const chunk = chunk_.data;
        const std::size_t count = chunk_.count;
        const std::size_t limit = count > overlap ? count - overlap : 0;
        const search_form& k = form_;
        // Most chunks hold no candidate at all: one pass of the search
        // tells. The candidates of the first block that holds any are
        // judged as they are, so that a message at the start of a file (of
        // a small file, say) is accepted without a search for trailers.
        candidate_block found = k.next_block(chunk, first, limit, count, keep_every_candidate);
        if (found.mask == 0) return false;
        if (judge_block(found)) return true;
        for (std::size_t from = found.at + block_positions; from < limit;) {
            stretch s = next_stretch(from, limit, count);
            const bool open = watching() && open_stretch(from, s);
            std::size_t next = s.end;
            for (found = k.next_block(chunk, from, s.end, count, s.horizon); found.mask != 0;
                 found = k.next_block(chunk, found.at + block_positions, s.end, count, s.horizon)) {
                if (judge_block(found)) return true;
                // A failure reported: in its span the search may close
                // candidates again.
                if (open && quiet_at(found.at + block_positions)) {
                    // The search goes on after this block, closing
                    // candidates again; a block reaches past the stretch's
                    // end, whose positions it did not look at.
                    next = found.at + block_positions < s.end ? found.at + block_positions : s.end;
                    break;
                }
            }
            from = next;
        }
        return false;
    }

    // The positions from .. end - 1 that one search covers, and the horizon
    // that closes their candidates (see search_form::next_block).
    struct stretch {
        std::size_t end;
        std::size_t horizon;
    };

    // Judges the candidates of a block in order; true when one is accepted
    // or a read failed.
    bool judge_block(candidate_block block) noexcept {
        for (std::uint64_t mask = block.mask; mask != 0; mask &= mask - 1) {
            const std::size_t p = block.at + lowest_bit(mask);
            verdict v = judge_in_chunk(chunk_, p, found_);
            if (v == verdict::needs_file) {
                v = judge_far(p);
            } else if (v == verdict::rejected && watching()) {
                failed_in_chunk(p);
            }
            if (v != verdict::rejected) return true;
        }
        return false;
    }

    // --- The failed candidates, for a caller that watches them.

    bool watching() const noexcept { return watch_.failed != nullptr; }

    // Reports the failed candidate at `pos`, unless it lies in the span of
    // one reported before it since the last message.
    void failed(std::int64_t pos, std::int32_t edition, std::uint64_t length,
                bool past_end) noexcept {
        if (pos < quiet_until_) return;
        quiet_until_ = past_end ? max_position : pos + static_cast<std::int64_t>(length);
        watch_.failed(watch_.context, {pos, edition, length, past_end});
    }

    void failed(std::int64_t pos, const judged_message& j) noexcept {
        if (j.state == message_state::past_end || j.state == message_state::no_end)
            failed(pos, j.edition, j.length, j.state == message_state::past_end);
    }

    // The candidate at chunk position p, which judge_in_chunk rejected from
    // the chunk alone: a length too short, or no "7777" where it ends.
    void failed_in_chunk(std::size_t p) noexcept {
        const std::int64_t pos = chunk_.offset + static_cast<std::int64_t>(p);
        if (pos < quiet_until_) return;
        const stated_length s = read_stated_length(chunk_.data + p, chunk_.count - p);
        if (s.state == length_state::possible)
            failed(pos, static_cast<std::int32_t>(s.edition), s.length, false);
    }

    // With failures watched, the search leaves out no candidate that must
    // be reported: from the end of the last one reported's span on, it
    // closes none (every candidate it would close fails, and may be one to
    // report); before, the stretch ends where that span does. True when
    // the stretch closes none.
    bool open_stretch(std::size_t from, stretch& s) const noexcept {
        const std::int64_t quiet = quiet_until_ - chunk_.offset;
        if (quiet <= static_cast<std::int64_t>(from)) {
            s.horizon = keep_every_candidate;
            return true;
        }
        if (quiet < static_cast<std::int64_t>(s.end)) s.end = static_cast<std::size_t>(quiet);
        return false;
    }

    // Whether chunk position p lies in the span of the last failed
    // candidate reported.
    bool quiet_at(std::size_t p) const noexcept {
        return quiet_until_ - chunk_.offset > static_cast<std::int64_t>(p);
    }

    // The source's last positions, where the chunk scan looks at none (a
    // message needs more octets than they hold): a "GRIB" there that the
    // end cuts short is a failed candidate.
    //
    // Where the scan ended early, the end it knows may lie past the true one
    // (a read past it told no more); then the positions from `from` on are
    // all the tail, and the read of them tells the true end.
    void look_at_tail(std::int64_t from) noexcept {
        if (reads_.end == max_position) return;
        std::int64_t first = reads_.end - static_cast<std::int64_t>(overlap);
        if (first < from) first = from;
        if (first < quiet_until_) first = quiet_until_;
        if (reads_.end - first < 4) return;
        unsigned char tail[overlap];
        const auto want = static_cast<std::size_t>(reads_.end - first);
        std::size_t n = 0;
        // An arriving source may deliver what it holds in pieces.
        do {
            const source::read_result r =
                reads_.read_at(first + static_cast<std::int64_t>(n), tail + n, want - n);
            if (r.error != 0) {
                reads_.error = r.error;
                return;
            }
            if (r.count == 0) break;
            n += r.count;
        } while (reads_.arriving && n < want);
        for (std::size_t q = 0; q + 4 <= n; ++q) {
            if (field(tail + q, 0, 32) != grib_magic) continue;
            if (q + grib1_indicator_size <= n && announced_edition(tail + q) == 0) continue;
            judged_message j;
            message unused;
            const std::int64_t pos = first + static_cast<std::int64_t>(q);
            if (judge_at(reads_, chunk_, window_, pos, unused, &j) == verdict::failed) return;
            failed(pos, j);
        }
    }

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
        const std::size_t t = form_.next_trailer(chunk_.data, from + nearest_trailer, count);
        if (t == count) return {limit, count + 1};
        const std::size_t end = t - nearest_trailer + 1 > from + shortest
                                    ? t - nearest_trailer + 1
                                    : from + shortest;
        return {end < limit ? end : limit, t + trailer_size};
    }

    // Judges the candidate at chunk position p, whose octets do not all lie
    // in the chunk. A candidate whose trailer was read ahead and is not
    // "7777" is rejected at once; one rejected after a read of its own is
    // counted towards reading the chunk's later trailers ahead.
    verdict judge_far(std::size_t p) noexcept {
        if (ahead_.rejected(p)) {
            // Its trailer, read ahead, lies in the source and is not "7777".
            if (watching()) failed_in_chunk(p);
            return verdict::rejected;
        }
        const std::size_t fills = window_.fills();
        const std::int64_t pos = chunk_.offset + static_cast<std::int64_t>(p);
        judged_message j;
        const verdict v = judge_at(reads_, chunk_, window_, pos, found_, &j);
        if (v == verdict::rejected && watching()) failed(pos, j);
        if (v == verdict::rejected && window_.fills() != fills)
            ahead_.count_far_read(p, chunk_, form_, space_.largest(), reads_);
        return v;
    }

    // Judges the position right after an accepted message, reading only the
    // octets it needs and a head's worth more: a message ending in the
    // window leaves the next one's indicator section there too. The next
    // chunk does not examine this position again.
    verdict judge_alone(std::int64_t pos) noexcept {
        window_.small_reads = true;
        judged_message j;
        const verdict v = judge_at(reads_, chunk_, window_, pos, found_, &j);
        window_.small_reads = false;
        if (v == verdict::rejected && watching()) failed(pos, j);
        return v;
    }

    const search_form& form_;
    scan_reads reads_;
    chunk_space space_;
    window window_;
    trailer_read_ahead ahead_;
    chunk_view chunk_;
    message found_;
    piece_check check_;  // the caller's test before each chunk is read
    failure_watch watch_;  // where failed candidates go, if anywhere
    // Failed candidates before this position lie in the span of one
    // reported (or before where the search started): not reported.
    std::int64_t quiet_until_ = 0;
    std::int64_t resume_ = 0;  // where the next search starts
    bool done_ = false;
    bool in_memory_ = false;  // the chunk is the whole source
    bool full_ = false;       // the chunk holds all its room takes
    std::size_t room_ = 0;    // the bytes the chunk in hand takes: its overlap and its piece
    unsigned char* filled_ = nullptr;  // chunk_.data, where the chunk's reads go
};

}  // namespace edp::detail

#endif
