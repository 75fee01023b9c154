// The message locator: finds the first verifiable GRIB message in a stream.
#ifndef EDPROBE_SCAN_LOCATEMSG_H
#define EDPROBE_SCAN_LOCATEMSG_H

#include <cstdint>
#include <cstdio>

namespace edp {

// Scans `stream` from its first byte for the first GRIB message whose
// indicator section and end section agree:
//  - octets 1-4 read "GRIB" and octet 8 (the edition) is 1 or 2;
//  - the total length L is at least 12 (edition 1) or 20 (edition 2);
//  - the four octets at start + L - 4 read "7777".
// Positions are examined in increasing order, from 0 to file size - 9.
//
// The total length:
//  - edition 2: octets 9-16, all 64 bits. A message of 4 GiB or more is
//    found; a candidate whose octets 9-12 are not zero is judged by a length
//    of at least 4 GiB, and one whose end would lie past any possible file
//    (start + L beyond 2^63 - 1) is passed over without a seek.
//  - edition 1: octets 5-7, 24 bits, read by the large-message convention
//    when their top bit is set (see grib.h). A candidate that needs an octet
//    past the end of the file for this is passed over.
//
// Outputs (all pointers must be valid):
//  *length   set to 0 on entry; the accepted message's total length in octets.
//  *start    the accepted message's offset (its "G"); untouched when none is.
//  *edition  always written: 1 or 2, or 0 when no message was accepted.
//
// `stream` must be open for binary reading and seekable; its position on
// entry does not matter and is unspecified on return. The stream is not
// closed. Short reads never read from an unknown position; a read or seek
// that fails other than at the end of the file ends the scan with no
// message (message_scan in message_scan.h tells the error). Nothing is
// thrown; memory use is message_scan's.
void locatemsg(std::FILE* stream, std::int64_t* start, std::uint64_t* length,
               std::int32_t* edition) noexcept;

}  // namespace edp

#endif
