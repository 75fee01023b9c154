// The lines of the listing: one per FILE, or per message with --all, as
// text or as a JSON object; and the JSON line of a FILE that failed.
#ifndef EDPROBE_CLI_LIST_OUTPUT_H
#define EDPROBE_CLI_LIST_OUTPUT_H

#include <string>

#include "options.h"
#include "scan/message.h"

namespace edp::cli {

// One answer line, newline included, of the message `m` of `file`, or of
// none (null): "FILE: 2", "FILE: 2 start=21 length=191" (--long, --all),
// "FILE: 0"; "FILE\0" in place of "FILE: " with --null; with --json,
// {"file":...,"edition":2,"start":21,"length":191} or {...,"edition":0}.
std::string message_line(const options& opts, const std::string& file, const message* m);

// {"file":...,"error":...}: a FILE that could not be opened or read, or
// (with `error` set to empty_walk_text) a walk that found no file.
std::string error_json(const std::string& file, const std::string& error);

}  // namespace edp::cli

#endif
