// The scan's sources over bytes in memory, for tests, fuzzers and
// benchmarks: a caller's positioned read that counts its calls, and the
// listing of every message of a source.
#ifndef EDPROBE_TEST_SOURCES_H
#define EDPROBE_TEST_SOURCES_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "scan/message_scan.h"

namespace edp::test {

// Serves a positioned read from `bytes`, as a remote file would: counts the
// calls and the bytes asked for, and fails every read from `fail_from` on.
struct counting_reader {
    const std::vector<unsigned char>* bytes = nullptr;
    std::int64_t fail_from = -1;  // -1: never fails
    std::size_t calls = 0;
    std::uint64_t asked = 0;

    static std::int64_t read(void* context, std::int64_t offset, unsigned char* into,
                             std::size_t size) noexcept {
        auto& self = *static_cast<counting_reader*>(context);
        ++self.calls;
        self.asked += size;
        if (self.fail_from >= 0 && offset + static_cast<std::int64_t>(size) > self.fail_from)
            return -EIO;
        const auto total = static_cast<std::int64_t>(self.bytes->size());
        if (offset >= total) return 0;
        const auto rest = static_cast<std::size_t>(total - offset);
        const std::size_t n = rest < size ? rest : size;
        std::memcpy(into, self.bytes->data() + offset, n);
        return static_cast<std::int64_t>(n);
    }

    // A source over this reader that tells the size, or not.
    source as_source(bool tell_size) {
        return source::reader(read, this,
                              tell_size ? static_cast<std::int64_t>(bytes->size()) : unknown_size);
    }
};

// Serves `bytes` as a stream whose bytes arrive over time (an arriving
// source), as a pipe gives what a writer wrote in pieces: a read delivers
// no more than the rest of the piece it starts in (pieces of `piece`
// bytes, or ending at each of `cuts`), and only bytes that have arrived:
// the first `arrived`. Past them the stream ends; while it is
// `held_open`, a read there would wait for more, and fails with EAGAIN
// instead, so that a scan that needs more than has arrived ends with that
// error.
struct arriving_reader {
    explicit arriving_reader(const std::vector<unsigned char>& all, std::size_t piece_size = 1)
        : bytes(&all), piece(piece_size) {}

    const std::vector<unsigned char>* bytes;
    std::size_t piece;
    std::vector<std::size_t> cuts;  // increasing; when given, `piece` is not used
    std::size_t arrived = std::numeric_limits<std::size_t>::max();
    bool held_open = false;
    std::size_t calls = 0;

    static std::int64_t read(void* context, std::int64_t offset, unsigned char* into,
                             std::size_t size) noexcept {
        auto& self = *static_cast<arriving_reader*>(context);
        ++self.calls;
        const std::size_t have = std::min(self.arrived, self.bytes->size());
        if (static_cast<std::uint64_t>(offset) >= have) return self.held_open ? -EAGAIN : 0;
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t n = std::min({size, have - at, self.piece_end(at) - at});
        std::memcpy(into, self.bytes->data() + at, n);
        return static_cast<std::int64_t>(n);
    }

    std::size_t piece_end(std::size_t at) const {
        if (cuts.empty()) return (at / piece + 1) * piece;
        const auto next = std::upper_bound(cuts.begin(), cuts.end(), at);
        return next == cuts.end() ? std::numeric_limits<std::size_t>::max() : *next;
    }

    source as_source() { return source::arriving(read, this); }
};

// Where the pieces of `size` bytes end when a writer writes them in
// pieces of 1 to `longest` bytes, drawn from `seed`.
inline std::vector<std::size_t> random_cuts(std::size_t size, std::size_t longest,
                                            std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < size;) {
        at += 1 + gen() % longest;
        cuts.push_back(at);
    }
    return cuts;
}

// The first message of `from`, or edition 0 (start 0) when there is none.
inline message first_of(source from, const search_form* form = nullptr,
                        chunking pieces = {}) {
    message first;
    message_scan(std::move(from), form, pieces).next(first);
    return first;
}

// Chunk sizes that the equality tests and the fuzzer scan with besides the
// default, so that any answer that depends on where chunks end shows: the
// first size in every chunk (where the tests place their cases at chunk
// edges), and small odd sizes with many edges.
inline const chunking other_chunkings[] = {{chunk_size, chunk_size}, {100, 4099}, {64, 64}};

// The default chunking, then the others.
inline std::vector<chunking> all_chunkings() {
    std::vector<chunking> all{chunking{}};
    all.insert(all.end(), std::begin(other_chunkings), std::end(other_chunkings));
    return all;
}

// Every message of `from` in order, and the scan's error at the end.
struct listing_result {
    std::vector<message> messages;
    int error = 0;
};

inline listing_result list_all(source from, const search_form* form = nullptr,
                               chunking pieces = {}) {
    listing_result result;
    message_scan scan(std::move(from), form, pieces);
    for (message m; scan.next(m);) result.messages.push_back(m);
    result.error = scan.error();
    return result;
}

}  // namespace edp::test

#endif
