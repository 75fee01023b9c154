// Whether each field's bitmap and data sections can hold what the sections
// before them state, found from their lengths and the header keys, without
// decoding: the `data` problems of the check of a file (check.h).
#ifndef EDPROBE_CHECK_DATA_SECTIONS_H
#define EDPROBE_CHECK_DATA_SECTIONS_H

#include <cstdint>
#include <vector>

#include "check/problem.h"
#include "fields/fields.h"
#include "scan/message.h"
#include "scan/source.h"

namespace edp {

// Holds each complete field of `m` (as read_fields, and for edition 1
// read_grib1_sections, gave them in `walked` from the same bytes) to what
// its sections state, and hands `sink` a `data` problem for each fault,
// with `offset` where the section at fault starts, `message` where `m`
// does and `field` the field's number:
//  - edition 2, section 3: numberOfDataPoints against the grid, Ni x Nj
//    (Nx x Ny) for the grids of rows and columns, and for a reduced grid
//    no more than the sum of its points per row (pl; a sub-area of a
//    reduced grid holds fewer than the whole rows it lists). Told once for
//    a section 3 that several fields share.
//  - the bitmap: edition 2's section 6 of indicator 0 must hold a bit for
//    each of numberOfDataPoints, and mark as many points as section 5's
//    numberOfValues; one of indicator 254 is the last such section before
//    it, and must be there; one of 255 leaves numberOfValues to equal
//    numberOfDataPoints. Edition 1's bitmap section must hold a bit for
//    each point of a grid of rows and columns, and no more unused bits
//    than bits; its ones are the count of values. Predefined bitmaps are
//    left alone.
//  - the data section must hold at least what those values take:
//    numberOfValues x bitsPerValue bits for simple packing (edition 2's
//    5.0 and 5.61, edition 1's simple grid-point packing), in IEEE octets
//    for 5.4, all but the first for spectral simple packing (5.50 and
//    edition 1's); for complex packing (5.2, 5.3) the descriptors of its
//    groups, each run padded to an octet, and each value's least width;
//    for 5.51 the unpacked subset and the packed rest. A codec's stream
//    (5.40-5.42) or edition 1's second-order and complex spectral packing
//    has no length to hold it to.
// The detail says it with the figures of the sections: "the data section
// holds 1200 octets where its 1000 values of 12 bits need 1500".
//
// What it reads: each bitmap's octets (section 6 of indicator 0, edition
// 1's bitmap section), in reads of at most buffer's 64 KiB, to count its
// ones; nothing of a data section. A field whose key sets were not read
// (a section past template_section_limit) is held to what is known.
// Returns false when the sink says stop or a read fails (`error` its
// errno); the problems told before stand. Nothing throws.
bool check_data_sections(source& reads, const message& m, const message_fields& walked,
                         std::vector<unsigned char>& buffer, problem_sink sink,
                         int& error) noexcept;

}  // namespace edp

#endif
