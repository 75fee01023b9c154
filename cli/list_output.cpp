/*
 * Builds the listing's lines as text or JSON. Answers and errors share one JSON helper, so both
 * open with the same keys for the file's name. A null message stands for none found and gives
 * edition 0 without start or length.
 */
#include "list_output.h"

#include <nlohmann/json.hpp>

#include "text.h"

namespace edp::cli {

namespace {

std::string json_line(const std::string& file, const message* m, const std::string* error) {
    nlohmann::ordered_json line;
    line["file"] = file;
    if (!is_utf8(file)) line["file_hex"] = hex(file);
    if (error != nullptr) {
        line["error"] = *error;
    } else {
        line["edition"] = m != nullptr ? m->edition : 0;
        if (m != nullptr) {
            line["start"] = m->start;
            line["length"] = m->length;
        }
    }
    // The replace handler puts U+FFFD for bytes that are not UTF-8, where the default would throw;
    // file_hex still carries such a name's exact bytes.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string message_line(const options& opts, const std::string& file, const message* m) {
    if (opts.json) return json_line(file, m, nullptr);
    std::string line = opts.null ? file + '\0' : file + ": ";
    if (m == nullptr) {
        line += "0";
    } else {
        line += std::to_string(m->edition);
        if (opts.long_form || opts.all)
            line += " start=" + std::to_string(m->start) + " length=" + std::to_string(m->length);
    }
    return line + "\n";
}

std::string error_json(const std::string& file, const std::string& error) {
    return json_line(file, nullptr, &error);
}

}  // namespace edp::cli
