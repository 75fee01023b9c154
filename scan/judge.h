// The judge of a candidate: whether the "GRIB" at a position starts a
// message, that is whether its stated length is possible and ends on a
// "7777" within the source.
#ifndef EDPROBE_SCAN_JUDGE_H
#define EDPROBE_SCAN_JUDGE_H

#include <cstddef>
#include <cstdint>

#include "scan/chunk.h"
#include "scan/grib.h"
#include "scan/head.h"
#include "scan/judge_message.h"
#include "scan/message.h"
#include "scan/scan_reads.h"
#include "scan/window.h"

namespace edp {

enum class verdict {
    rejected,    // not a message
    accepted,    // a message, now in `found`
    needs_file,  // the chunk alone cannot tell: judge_at can
    failed,      // a read failed (reads.error)
};

// Judges the candidate at chunk position p from the chunk alone where its
// octets all lie in it (the chunk's last 8 positions excepted, p + 8 <=
// chunk.count); needs_file when some lie outside it, or the large-message
// rule applies. Inline: the scan calls it for every candidate.
inline verdict judge_in_chunk(const chunk_view& chunk, std::size_t p, message& found) noexcept {
    const unsigned char* const g = chunk.data + p;
    const stated_length s = read_stated_length(g, chunk.count - p);
    switch (s.state) {
        case length_state::not_grib:
        case length_state::impossible:
            return verdict::rejected;
        case length_state::large:  // the sections must be walked
        case length_state::short_head:
            return verdict::needs_file;
        case length_state::possible:
            break;
    }
    if (s.length > chunk.count - p) return verdict::needs_file;
    if (!is_trailer(g + (s.length - trailer_size))) return verdict::rejected;
    found = {static_cast<std::int32_t>(s.edition), chunk.offset + static_cast<std::int64_t>(p),
             s.length};
    return verdict::accepted;
}

// The same judgement for a candidate at source position `pos`, with every
// octet taken from wherever it lies: the chunk, the window or the source
// (judge_message in judge_message.h, each of its answers but a message
// rejected). `judged`, when given, takes the judgement itself, for a scan
// that reports the candidates that fail (message_scan::watch_failures).
verdict judge_at(scan_reads& reads, const chunk_view& chunk, window& through, std::int64_t pos,
                 message& found, judged_message* judged = nullptr) noexcept;

}  // namespace edp

#endif
