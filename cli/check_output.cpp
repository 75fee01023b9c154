#include "check_output.h"

#include <nlohmann/json.hpp>

#include "text.h"

namespace edp::cli {

namespace {

using json = nlohmann::ordered_json;

std::string dump(const json& line) {
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json named(const std::string& file) {
    json line;
    line["file"] = file;
    if (!is_utf8(file)) line["file_hex"] = hex(file);
    return line;
}

std::string prefix(const std::string& file, bool null_after_name) {
    return null_after_name ? file + '\0' : file + ": ";
}

bool of_index(problem_kind kind) {
    return kind != problem_kind::gap && kind != problem_kind::truncated &&
           kind != problem_kind::no_end && kind != problem_kind::sections;
}

}  // namespace

std::string problem_line(const check_origin& at, bool null_after_name, const check_problem& p) {
    return prefix(at.file, null_after_name) + problem_text(p) + "\n";
}

std::string problem_json(const check_origin& at, const check_problem& p) {
    json line = named(at.file);
    if (of_index(p.kind)) line["index"] = at.index;
    line["kind"] = problem_kind_name(p.kind);
    if (p.line > 0) line["line"] = p.line;
    line["offset"] = p.offset;
    switch (p.kind) {
        case problem_kind::gap: {
            line["length"] = p.length;
            json holds = json::array();
            for (std::uint32_t bit = 1; bit != 0 && bit <= p.holds; bit <<= 1)
                if ((p.holds & bit) != 0) holds.push_back(gap_holds_name(bit));
            line["holds"] = holds;
            line["problem"] = !p.benign;
            break;
        }
        case problem_kind::no_end:
        case problem_kind::index_missing:
            line["length"] = p.length;
            break;
        case problem_kind::truncated:
            line["length"] = p.length;
            line["present"] = p.present;
            break;
        case problem_kind::sections:
            line["message"] = p.message;
            line["length"] = p.length;
            break;
        case problem_kind::index_length:
            line["length"] = p.length;
            line["stated"] = p.stated;
            break;
        case problem_kind::index_fields:
            line["message"] = p.message;
            line["fields"] = p.length;
            if (p.stated != 0)
                line["stated"] = p.stated;
            else
                line["stated"] = nullptr;
            break;
        case problem_kind::index_past_end:
            line["size"] = p.present;
            break;
        case problem_kind::index_line:
        case problem_kind::index_offset:
            break;
    }
    line["detail"] = p.detail;
    return dump(line);
}

std::string index_line(const check_origin& at, bool null_after_name, const index_summary& s) {
    return prefix(at.file, null_after_name) + "index=" + at.index +
           " format=" + index_format_name(s.format) + " lines=" + std::to_string(s.lines) +
           " messages=" + std::to_string(s.messages) + " problems=" + std::to_string(s.problems) +
           "\n";
}

std::string index_json(const check_origin& at, const index_summary& s) {
    json line = named(at.file);
    line["index"] = at.index;
    line["format"] = index_format_name(s.format);
    line["lines"] = s.lines;
    line["messages"] = s.messages;
    line["problems"] = s.problems;
    return dump(line);
}

std::string summary_line(const std::string& file, bool null_after_name, const check_summary& s,
                         std::int64_t problems) {
    std::string line = prefix(file, null_after_name) + "messages=" + std::to_string(s.messages) +
                       " fields=" + std::to_string(s.fields) +
                       " message_bytes=" + std::to_string(s.message_bytes);
    if (s.size != unknown_size) line += " size=" + std::to_string(s.size);
    return line + " problems=" + std::to_string(problems) + "\n";
}

std::string summary_json(const std::string& file, const check_summary& s, std::int64_t problems) {
    json line = named(file);
    line["messages"] = s.messages;
    line["fields"] = s.fields;
    line["message_bytes"] = s.message_bytes;
    if (s.size != unknown_size)
        line["size"] = s.size;
    else
        line["size"] = nullptr;
    line["problems"] = problems;
    return dump(line);
}

}  // namespace edp::cli
