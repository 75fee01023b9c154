/*
 * Takes one step of a message scan over a stdio stream and hands out its result.
 */
#include "scan/locatemsg.h"

#include "scan/message_scan.h"

namespace edp {

void locatemsg(std::FILE* stream, std::int64_t* start, std::uint64_t* length,
               std::int32_t* edition) noexcept {
    *length = 0;
    message_scan scan(source::stream(stream));
    message first;
    // With no message, length stays 0 and start is not written.
    if (scan.next(first)) {
        *start = first.start;
        *length = first.length;
    }
    *edition = first.edition;
}

}  // namespace edp
