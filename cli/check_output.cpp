/*
 * Turns problems, index results and file totals into finished lines, each as text or as a JSON
 * object. Every text line starts with the same prefix and every JSON line with the same file keys,
 * so a reader can tell which file it belongs to. The figures of a problem come from the definition
 * of its kind rather than from code per kind. Nothing is written here: the strings go back to the
 * caller.
 */
#include "check_output.h"

#include <nlohmann/json.hpp>

#include "text.h"

namespace edp::cli {

namespace {

using json = nlohmann::ordered_json;

// The indent of -1 keeps the object on one line. The replace handler puts U+FFFD where a string is
// not UTF-8; the default handler would throw, and file names can hold such bytes.
std::string dump(const json& line) {
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// For a name that is not UTF-8, "file" loses bytes in dump, so the hex form carries the exact
// name.
json named(const std::string& file) {
    json line;
    line["file"] = file;
    if (!is_utf8(file)) line["file_hex"] = hex(file);
    return line;
}

// The NUL becomes part of the string, so the line must be written by its size, not as a C string.
std::string prefix(const std::string& file, bool null_after_name) {
    return null_after_name ? file + '\0' : file + ": ";
}

// An absent figure becomes null, so its key still appears and objects of one kind keep the same
// keys.
json figure_json(const figure_definition& fig, const figure_value& v) {
    if (v.absent) return nullptr;
    switch (fig.form) {
        case figure_form::number:
            return v.is_signed ? json(v.signed_number) : json(v.unsigned_number);
        case figure_form::names: {
            json names = json::array();
            for (const char* name : gap_holds_names(v.names)) names.push_back(name);
            return names;
        }
        case figure_form::text: return v.text != nullptr ? json(*v.text) : json(nullptr);
    }
    return nullptr;
}

}  // namespace

std::string problem_line(const check_origin& at, bool null_after_name, const check_problem& p) {
    return prefix(at.file, null_after_name) + problem_text(p) + "\n";
}

std::string problem_json(const check_origin& at, const check_problem& p) {
    const problem_kind_definition& kind = definition_of(p.kind);
    json line = named(at.file);
    if (kind.of_index) line["index"] = at.index;
    line["kind"] = kind.name;
    for (figure id : kind.figures) {
        const figure_definition& fig = definition_of(id);
        line[fig.name] = figure_json(fig, fig.of(p));
    }
    // Kinds that can be harmless say which they are: a benign one gives false. Other kinds leave
    // the key out.
    if (kind.may_be_benign) line["problem"] = !p.benign;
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
    // Unlike the text line, which drops an unknown size, the object keeps the key with null.
    if (s.size != unknown_size)
        line["size"] = s.size;
    else
        line["size"] = nullptr;
    line["problems"] = problems;
    return dump(line);
}

}  // namespace edp::cli
