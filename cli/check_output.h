// The lines --check prints: one per problem and one per file, as text or
// as JSON objects.
#ifndef EDPROBE_CLI_CHECK_OUTPUT_H
#define EDPROBE_CLI_CHECK_OUTPUT_H

#include <string>

#include "check/check.h"
#include "check/sidecar.h"

namespace edp::cli {

// The name of a checked file, and of the sidecar index checked with it
// (empty when none).
struct check_origin {
    const std::string& file;
    const std::string& index;
};

// One line, newline included, of a problem:
//   FILE: gap offset=0 length=21: a WMO bulletin heading
//   FILE: index_offset line=3 offset=1234: no message starts there
// ("FILE\0" in place of "FILE: " when `null_after_name`), or a JSON object
// of every figure the kind uses: "file" (and "file_hex"), "index" for a
// problem of the index, "kind", "offset", ..., "detail".
std::string problem_line(const check_origin& at, bool null_after_name, const check_problem& p);
std::string problem_json(const check_origin& at, const check_problem& p);

// The line, newline included, of a sidecar index checked:
//   FILE: index=FILE.idx format=noaa lines=12 messages=12 problems=0
std::string index_line(const check_origin& at, bool null_after_name, const index_summary& s);
std::string index_json(const check_origin& at, const index_summary& s);

// The last line of a file:
//   FILE: messages=12 fields=12 message_bytes=191000 size=191000 problems=0
// "size" is left out when the check did not learn it; `problems` counts
// the index's too.
std::string summary_line(const std::string& file, bool null_after_name, const check_summary& s,
                         std::int64_t problems);
std::string summary_json(const std::string& file, const check_summary& s, std::int64_t problems);

}  // namespace edp::cli

#endif
