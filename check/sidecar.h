// The check of a sidecar index against the file it describes, reading of
// the file only what each line needs.
#ifndef EDPROBE_CHECK_SIDECAR_H
#define EDPROBE_CHECK_SIDECAR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check/problem.h"
#include "scan/source.h"

namespace edp {

// The two usual forms of a sidecar index.
enum class index_format : std::uint8_t {
    guess,  // from the first line that is not blank: '{' is ecmwf, else noaa
    // Lines "N:OFFSET:d=YYYYMMDDHH:...", or "N.M:OFFSET:..." for field M of
    // a message holding several (all of its lines give its offset).
    noaa,
    // JSON Lines, one object per field, whose "_offset" and "_length" are
    // where its message lies.
    ecmwf,
};

// The name of a format: "noaa", "ecmwf" ("guess" for guess).
const char* index_format_name(index_format format) noexcept;

// The usual names of a sidecar beside its file FILE, in the order a check
// holds them to it: FILE.idx (noaa), FILE.index (ecmwf). The one rule of
// pairing, for the tool and the Python module alike: a name is a sidecar
// of FILE when it is FILE followed by one of these suffixes, exactly.
struct sidecar_suffix {
    const char* suffix;
    index_format format;
};
table_of<sidecar_suffix> sidecar_suffixes() noexcept;

// The names of the sidecars that may lie beside `file`, in that order.
std::vector<std::string> sidecar_names(const std::string& file);

// The file whose sidecar `name` is by its name (FILE for FILE.idx), or
// empty when `name` ends in none of the suffixes (or is a suffix alone).
std::string file_of_sidecar(const std::string& name);

// The format a sidecar's name says: noaa for a name ending ".idx", ecmwf
// for ".index", guess for any other (the first line then tells).
index_format format_of_name(const std::string& name) noexcept;

// Why `text` cannot be a sidecar index, or nullptr when it can. An index
// is lines of text: a NUL, or bytes that are not UTF-8, say that something
// else was given (the GRIB file itself, say), which no line of it would
// describe. The reason is one static English phrase, for the tool's error
// and the Python module's ValueError alike.
const char* not_index_text(const char* text, std::size_t size) noexcept;

// What the check of an index found besides its problems.
struct index_summary {
    index_format format = index_format::guess;  // as read (never guess)
    std::int64_t lines = 0;                     // lines that are not blank
    std::int64_t messages = 0;                  // the distinct messages its lines point at
    std::int64_t problems = 0;                  // handed to the sink
    int error = 0;                              // 0, or the errno of a read that failed
    bool stopped = false;                       // the sink said stop
};

// Checks the index `text` (`size` bytes; UTF-8 or ASCII, lines ended by
// "\n" or "\r\n") against the file that `reads` gives, whose size is
// `file_size` when the caller knows it (else unknown_size: it is found
// with a few one-octet reads when a line needs it).
//
// `text` should be text (not_index_text); a UTF-8 byte order mark before
// its first line is passed over. The format, when `guess`, is told by the
// first line that is not blank: '{' is ecmwf, anything else noaa.
//
// Reported, through `sink`:
//  - index_line: a line that is not one of the format (its `offset` is
//    where the line starts in `text`);
//  - index_past_end: a line whose offset is at or past the end of the file;
//  - index_offset: a line whose offset is not the start of a message
//    ("GRIB", edition 1 or 2, a possible length, "7777" at its end), and
//    where the next message the check knows starts;
//  - index_length (ecmwf): a "_length" other than the message's;
//  - index_fields (noaa): a sub-number M where message N holds fewer
//    fields, a plain N for a message of several fields, and the fields of
//    a message that none of its lines lists (reported on its last line);
//  - index_keys: a key that a line pointing at a message states and the
//    message contradicts (index_lines.h): a noaa line's "d=" against the
//    date and hour of the message's first field; an ecmwf line's "date"
//    and "time" against its first field's, its "step" and "levelist"
//    against those of its fields (one of them must hold it). A key whose
//    value cannot be read as one (a step of "30m", a level of "0.5") is
//    not held against anything;
//  - index_missing: each message that no line points at, in the stretches
//    of the file that no message of a line covers (before the first, between
//    two, after the last).
// Line problems come in the order of the lines, then the messages missing
// in the order of the file.
//
// Reads: for each distinct offset, in increasing order, one read of 4 KiB
// from 4 octets before it (the trailer of a message that ends there and
// the head of the one that starts there, and for noaa the sections whose
// fields the sub-numbers count), and one of 4 octets for the trailer of a
// message that ends neither in that block nor where the next distinct
// offset is (whose block is read before the message is judged); then a
// scan (message_scan) of each stretch no line's message covers, reading
// its bytes alone. A file whose index is sound and whose messages lie end
// to end costs one read per distinct offset, and one more for the last
// message's trailer. The fields whose keys the lines are held to are
// read from the same blocks.
// Nothing throws; memory: the lines' offsets and stated keys, a few
// figures of each field of the messages they point at, the start and
// length of each message no line gives, and a few blocks.
index_summary check_index(const char* text, std::size_t size, source& reads, problem_sink sink,
                          std::int64_t file_size = unknown_size,
                          index_format format = index_format::guess) noexcept;

}  // namespace edp

#endif
