#include "stats_output.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "text.h"

namespace edp::cli {

namespace {

// The shortest decimal that reads back as the same double.
std::string shortest(double v) {
    char digits[32];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
    return std::string(digits, r.ptr);
}

std::string json_string(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string place(const field_origin& at, std::int32_t field_number) {
    return std::to_string(at.m.edition) + " message=" + std::to_string(at.number) +
           " field=" + (field_number > 0 ? std::to_string(field_number) : std::string("-")) +
           " start=" + std::to_string(at.m.start) + " length=" + std::to_string(at.m.length);
}

}  // namespace

field_stats stats_of(const double* values, std::size_t count) noexcept {
    field_stats s;
    s.values = count;
    long double sum = 0;
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (std::isnan(v)) {
            ++s.missing;
            continue;
        }
        if (!any || v < s.minimum) s.minimum = v;
        if (!any || v > s.maximum) s.maximum = v;
        any = true;
        sum += v;
    }
    if (any) s.mean = static_cast<double>(sum / static_cast<long double>(count - s.missing));
    return s;
}

std::string stats_text(const field_origin& at, bool null_after_name, std::int32_t field_number,
                       const field_stats* s, const char* problem) {
    std::string line = (null_after_name ? at.file + '\0' : at.file + ": ") + place(at, field_number);
    if (problem != nullptr || s == nullptr)
        return line + " problem: " + (problem != nullptr ? problem : "no values") + "\n";
    line += " values=" + std::to_string(s->values) + " missing=" + std::to_string(s->missing);
    const bool any = s->missing < s->values;
    line += " min=" + (any ? shortest(s->minimum) : std::string("-"));
    line += " max=" + (any ? shortest(s->maximum) : std::string("-"));
    line += " mean=" + (any ? shortest(s->mean) : std::string("-"));
    return line + "\n";
}

std::string stats_json(const field_origin& at, std::int32_t field_number, const field_stats* s,
                       const char* problem) {
    std::string line = "{\"file\":" + json_string(at.file);
    if (!is_utf8(at.file)) line += ",\"file_hex\":" + json_string(hex(at.file));
    line += ",\"message\":" + std::to_string(at.number) + ",\"field\":" +
            (field_number > 0 ? std::to_string(field_number) : std::string("null")) +
            ",\"start\":" + std::to_string(at.m.start) + ",\"length\":" +
            std::to_string(at.m.length) + ",\"edition\":" + std::to_string(at.m.edition);
    const bool counted = problem == nullptr && s != nullptr;
    const bool any = counted && s->missing < s->values;
    line += ",\"values\":" + (counted ? std::to_string(s->values) : std::string("null"));
    line += ",\"missing\":" + (counted ? std::to_string(s->missing) : std::string("null"));
    line += ",\"min\":" + (any ? shortest(s->minimum) : std::string("null"));
    line += ",\"max\":" + (any ? shortest(s->maximum) : std::string("null"));
    line += ",\"mean\":" + (any ? shortest(s->mean) : std::string("null"));
    if (!counted) line += ",\"problem\":" + json_string(problem != nullptr ? problem : "no values");
    return line + "}\n";
}

}  // namespace edp::cli
