// The decoder of values: the numbers of one field, from the spans of the
// sections that describe and hold them.
//
// The caller finds the sections (the field walk in fields/ knows where each
// lies) and hands them over as spans; nothing here reads a file, walks a
// message or allocates for the caller. Every function is noexcept, returns
// its errors as values and never reads outside the spans it is given,
// whatever they hold: a section's stated length is checked against its span,
// every count and offset against the section that must hold it.
//
// What is decoded (an input of any other kind is an error naming it):
//   edition 2, data representation templates
//     5.0  simple packing             5.40 JPEG 2000 (OpenJPEG)
//     5.2  complex packing            5.41 PNG (libpng)
//     5.3  complex packing with       5.42 CCSDS (libaec)
//          spatial differencing of    5.50 spectral, simple packing
//          order 1 or 2               5.51 spectral, complex packing
//     5.4  IEEE, 32 and 64 bits       5.61 simple packing with logarithmic
//                                          preprocessing
//     and a constant field (0 bits per value) for each packing that has one;
//     section 6 with indicator 0 (a bitmap follows), 254 (the bitmap defined
//     earlier in the message, which the caller passes) and 255 (none);
//   edition 1, the binary data section: simple grid-point packing, spectral
//     simple and complex packing, the general extended second-order packing
//     (groups of varying widths, spatial differencing of order 0 to 3; a
//     secondary bitmap, boustrophedonic order or a matrix of values is
//     status::unsupported); the bitmap section; the reference value in IBM
//     floating point.
//
// The JPEG 2000, PNG and CCSDS streams are read by their own libraries when
// the build found them (decode/README.md); a build without one gives, for
// its template, status::codec_not_built with a text saying how to build it.
// A stream whose samples are not the field's count is status::codec_failed,
// with one exception the format makes: a CCSDS stream pads its last
// reference sample interval with samples that cannot be told from values,
// so one that holds more samples than the field is read for the field's.
//
// Values come out in the order the message stores them (the grid's scanning
// order, points masked by the bitmap in their places), missing points as a
// quiet NaN, each value computed in double by the format's formula
// (R + X * 2^E) * 10^-D; the float forms round that double to nearest.
#ifndef EDPROBE_DECODE_DECODE_H
#define EDPROBE_DECODE_DECODE_H

#include <cstddef>
#include <cstdint>

namespace edp::decode {

// Octets the caller owns, alive for the call. {nullptr, 0} is an absent
// section.
struct span {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// One edition 2 field: each span a whole section, from its length octets to
// its last octet. section3 gives the number of points; section6 may be
// absent only where the message has none (then no bitmap applies).
// bitmap_in_force is the section 6 (indicator 0) that an indicator of 254
// refers to: the last one before this field in the message; it is read only
// when section6 says 254.
struct grib2_field_sections {
    span section3, section5, section6, section7;
    span bitmap_in_force;
};

// One edition 1 message: each span a whole section. gds and bms are absent
// ({nullptr, 0}) where the message has none. The number of points comes
// from the bitmap section where there is one, else from the grid description
// (regular and reduced grids, spherical harmonics), else from the data
// section's own length.
// `large`: the message is a large one (its length octets flagged, beyond
// 8 MiB in units of 120 octets): its binary data section's length octets
// then state the unused part of its last unit, and bds spans the section to
// the end section.
struct grib1_field_sections {
    span pds, gds, bms, bds;
    bool large = false;
};

enum class status {
    ok = 0,
    buffer_too_small,     // the count is set: call again with that much room
    truncated,            // a section is shorter than what it states or must hold
    malformed,            // a section contradicts itself or another one
    unsupported,          // a template, indicator or option this decoder does not read
    predefined_bitmap,    // section 6 indicator 1-253, or an edition 1 predefined bitmap
    codec_not_built,      // JPEG 2000, PNG or CCSDS without its library in this build
    codec_failed,         // the library refused the stream, or it held the wrong count
    out_of_memory,        // a scratch buffer could not be had
};

// What a call did. `count` is the field's number of points (the values a
// full decode writes) whenever the sections let it be known, also on
// buffer_too_small; `text` is a short English sentence, empty on success,
// naming what failed ("data representation template 5.7 is not decoded").
struct result {
    decode::status status = status::ok;
    std::size_t count = 0;
    char text[160] = {};

    bool ok() const noexcept { return status == status::ok; }
};

// The field's number of points, without decoding: result.count, with
// status ok; or the error that stops its decoding before any value (an
// unknown template, a missing bitmap), so a caller learns early.
result value_count(const grib2_field_sections& field) noexcept;
result value_count(const grib1_field_sections& field) noexcept;

// Decodes the field into out[0 .. count - 1]. With out == nullptr or
// capacity < count, writes nothing and returns buffer_too_small with count
// set. On any other error the contents of out are unspecified (partly
// written); nothing is written past out[count - 1] nor past capacity.
result decode_values(const grib2_field_sections& field, double* out, std::size_t capacity) noexcept;
result decode_values(const grib2_field_sections& field, float* out, std::size_t capacity) noexcept;
result decode_values(const grib1_field_sections& field, double* out, std::size_t capacity) noexcept;
result decode_values(const grib1_field_sections& field, float* out, std::size_t capacity) noexcept;

// The name of a status, for messages and tests: "ok", "buffer too small"...
const char* status_name(status s) noexcept;

}  // namespace edp::decode

#endif
