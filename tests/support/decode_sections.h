// The spans of each field's sections in one whole message, for the
// decoder's tests, oracle and benchmark: the field walk's, through
// decode/message_spans.h. A walk that does not reach the end section gives
// no fields (edition 0), so a case is never decoded from half a message.
#ifndef EDPROBE_TESTS_DECODE_SECTIONS_H
#define EDPROBE_TESTS_DECODE_SECTIONS_H

#include <cstddef>
#include <cstdint>

#include "decode/message_spans.h"

namespace edp::test {

using message_fields = decode::message_spans;

inline std::uint64_t be_at(const unsigned char* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The fields of the message that fills data[0 .. size - 1].
inline message_fields walk_message(const unsigned char* data, std::size_t size) {
    message_fields m;
    if (!decode::spans_of_message(data, size, m)) m = message_fields();
    return m;
}

}  // namespace edp::test

#endif
