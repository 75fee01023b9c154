// The message locator: finds the first verifiable GRIB message in a stream.
#ifndef EDPROBE_SCAN_LOCATEMSG_H
#define EDPROBE_SCAN_LOCATEMSG_H

#include <cstdint>
#include <cstdio>

namespace edp {

// Scans `stream` from its first byte for the first GRIB message whose
// indicator section and end section agree:
//  - octets 1-4 read "GRIB" and octet 8 (the edition) is 1 or 2;
//  - the stated total length L (octets 5-7 for edition 1; octets 13-16, the
//    low half of the 64-bit field in octets 9-16, for edition 2) is at least
//    12 (edition 1) or 20 (edition 2);
//  - the four octets at start + L - 4 read "7777".
// Positions are examined in increasing order, from 0 to file size - 9.
//
// Outputs (all pointers must be valid):
//  *length   set to 0 on entry; the accepted message's total length in octets.
//  *start    the accepted message's offset (its "G"); untouched when none is.
//  *edition  always written: 1 or 2, or 0 when no message was accepted.
//
// `stream` must be open for binary reading and seekable; its position on
// entry does not matter and is unspecified on return. The stream is not
// closed. Short reads, read errors and failed seeks never read from an
// unknown position: they reject the candidate at hand or, before a chunk
// read, end the scan. Nothing is thrown; memory use is one buffer: the
// 32000-byte chunk and a 4 KiB window for octets read from elsewhere.
void locatemsg(std::FILE* stream, std::int64_t* start, std::uint32_t* length,
               std::int32_t* edition) noexcept;

struct candidate_kernels;

// The same scan with a given form of the candidate search, so that tests can
// run every form the processor has; locatemsg uses the fastest.
void locatemsg_with(const candidate_kernels& kernels, std::FILE* stream, std::int64_t* start,
                    std::uint32_t* length, std::int32_t* edition) noexcept;

}  // namespace edp

#endif
