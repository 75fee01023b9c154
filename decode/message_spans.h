// Where the decoder finds a field's sections: the spans of each field of a
// message held whole in memory, as the field walk (fields/fields.h) meets
// its sections. The one walk of a message's sections serves the keys, the
// check and the values alike.
#ifndef EDPROBE_DECODE_MESSAGE_SPANS_H
#define EDPROBE_DECODE_MESSAGE_SPANS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/decode.h"

namespace edp::decode {

struct message_spans {
    std::int32_t edition = 0;  // 1 or 2; 0 when the bytes are no message
    // Edition 2: one entry per field, in order, each with the sections in
    // force for it and the bitmap an indicator of 254 refers to.
    std::vector<grib2_field_sections> grib2;
    // Edition 1: the message's one field.
    grib1_field_sections grib1;
    // nullptr when the walk reached the end section; otherwise why it
    // stopped (the fields before stand, in `grib2`).
    const char* problem = nullptr;
};

// The spans of each field of the message that fills data[0 .. size - 1]
// (from its "GRIB" to its "7777"). Returns false, with `out.problem` set
// (or edition 0 when the bytes are no message), when the walk over its
// sections stopped; the complete fields before the stop are kept. The
// spans point into `data`. Nothing throws; memory is taken for the vector.
bool spans_of_message(const unsigned char* data, std::size_t size, message_spans& out) noexcept;

// The number of fields spans_of_message found: one for edition 1.
inline std::size_t field_count(const message_spans& m) noexcept {
    return m.edition == 1 ? (m.grib1.bds.data != nullptr ? 1 : 0) : m.grib2.size();
}

}  // namespace edp::decode

#endif
