// The lines --fields prints: one per field, as text or as a JSON object.
#ifndef EDPROBE_CLI_FIELDS_OUTPUT_H
#define EDPROBE_CLI_FIELDS_OUTPUT_H

#include <cstdint>
#include <string>

#include "fields/fields.h"
#include "scan/message.h"

namespace edp::cli {

// Where a field's line comes from: its file as named, and its message, the
// message's number in the file counting from 1.
struct field_origin {
    const std::string& file;
    std::int64_t number;
    const message& m;
};

// One text line, newline included, of a complete field:
//   FILE: 2 message=1 field=1 start=0 length=191 date=20240315 time=1230
//   parameter=0.0.0 (Temperature, K) surface=103:2 (Specified height level
//   above ground, m) forecast=6 (Hour)
// ("FILE\0" in place of "FILE: " when `null_after_name`), or of a message
// whose walk stopped in field `f` (`f.number`, 0 when before any): its
// place and " problem: REASON". A key the field lacks is "-".
std::string field_text(const field_origin& at, bool null_after_name, const field& f,
                       const char* problem = nullptr);

// One JSON object, newline included: "file" (and "file_hex"), "message",
// "field", "start", "length", "edition", then every key of the edition in
// its order, a number or null, and for a stopped walk the keys all null and
// "problem".
std::string field_json(const field_origin& at, const field& f, const char* problem = nullptr);

}  // namespace edp::cli

#endif
