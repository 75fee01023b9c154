#include "decode/message_spans.h"

#include "fields/fields.h"
#include "scan/source.h"

namespace edp::decode {

namespace {

span at_offset(const unsigned char* data, std::size_t size, const section_span& s) {
    const auto offset = static_cast<std::uint64_t>(s.offset);
    if (offset > size || s.length > size - offset) return {};  // the walk checked it: never here
    return {data + offset, static_cast<std::size_t>(s.length)};
}

}  // namespace

bool spans_of_message(const unsigned char* data, std::size_t size, message_spans& out) noexcept {
    out = message_spans();
    if (size < 8) return false;
    source bytes = source::memory(data, size);
    message m;
    m.edition = data[7];
    m.start = 0;
    m.length = size;
    if (m.edition != 1 && m.edition != 2) return false;
    message_fields walked;
    bool whole = read_fields(bytes, m, walked);
    if (whole && m.edition == 1) whole = read_grib1_sections(bytes, m, walked);
    out.edition = m.edition;
    out.problem = walked.problem;
    if (m.edition == 1) {
        // Sections 1 to 4 of edition 1: the product definition, the grid
        // description, the bitmap and the binary data section.
        grib1_field_sections f;
        for (const section_span& s : walked.sections) {
            const span in = at_offset(data, size, s);
            switch (s.number) {
                case 1: f.pds = in; break;
                case 2: f.gds = in; break;
                case 3: f.bms = in; break;
                case 4: f.bds = in; break;
                default: break;
            }
        }
        f.large = (static_cast<unsigned>(data[4]) & 0x80u) != 0;
        if (whole) out.grib1 = f;
        return whole;
    }
    // Edition 2: a field is complete at its section 7, with the sections 3
    // to 6 last met before it; a section 6 of indicator 0 is the bitmap
    // that a later indicator of 254 refers to.
    grib2_field_sections current;
    span last_bitmap;
    for (const section_span& s : walked.sections) {
        const span in = at_offset(data, size, s);
        switch (s.number) {
            case 3: current.section3 = in; break;
            case 5: current.section5 = in; break;
            case 6:
                current.section6 = in;
                if (in.size >= 6 && in.data[5] == 0) last_bitmap = in;
                break;
            case 7:
                current.section7 = in;
                current.bitmap_in_force = last_bitmap;
                if (out.grib2.size() < walked.fields.size()) out.grib2.push_back(current);
                break;
            default: break;
        }
    }
    return whole;
}

}  // namespace edp::decode
