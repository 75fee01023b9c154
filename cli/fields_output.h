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
// then " grid=regular_ll 144x73" (gridType and Ni x Nj, Nx x Ny or the
// number of points; "3.N" for a template without a name) and
// " packing=grid_simple 12 bits" (packingType and bitsPerValue),
// ("FILE\0" in place of "FILE: " when `null_after_name`), or of a message
// whose walk stopped in field `f` (`f.number`, 0 when before any): its
// place and " problem: REASON". A key the field lacks is "-".
std::string field_text(const field_origin& at, bool null_after_name, const field& f,
                       const char* problem = nullptr);

// One JSON object, newline included: "file" (and "file_hex"), "message",
// "field", "start", "length", "edition", then every fixed key of the
// edition in its order (field_keys.h), a number or null; the step's keys;
// "gridType", "packingType" (strings or null) and "bitmapPresent" (1, 0 or
// null); then every other key of the field's sections in their order
// (template_keys.h): a number, null for missing, a 32-digit hex string for
// a 16-octet identifier, and for a repeated or list key an array of its
// values; a repeated key that is also a fixed key (the time ranges'
// typeOfStatisticalProcessing...) comes as NAME + "List", the fixed key
// holding the last value; then "sections", the byte map:
// {"3":[offset,length],...} for each section the field has (edition 1: 2,
// 3, 4). For a stopped walk the keys are all null, no section's keys are
// given, "sections" is null, and "problem" ends the object.
std::string field_json(const field_origin& at, const field& f, const char* problem = nullptr);


}  // namespace edp::cli

#endif
