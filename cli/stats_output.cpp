/*
 * Reduces one field's values to counts, extremes and mean, and writes them as a text line or a
 * JSON line. stats_of fills a field_stats from the raw doubles; stats_text and stats_json take a
 * pointer to one, or a problem text that stands in for the figures. Both writers treat a null
 * pointer as a problem too, and test missing < values before they show a minimum, maximum or mean,
 * since these stay 0 when no point is present.
 */
#include "stats_output.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "text.h"

namespace edp::cli {

namespace {

// The shortest decimal that reads back as the same double.
std::string shortest(double v) {
    // The shortest form of a double takes at most 24 characters, as -2.2250738585072014e-308 does,
    // so the call cannot run out of room and its error code is not looked at.
    char digits[32];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
    return std::string(digits, r.ptr);
}

std::string json_string(const std::string& text) {
    // By default dump throws on bytes that are not UTF-8; with replace they become U+FFFD, so any
    // file name can be written.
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
    std::size_t first = 0;  // the first point present sets the extremes
    while (first < count && std::isnan(values[first])) ++first;
    // Also taken when count is 0, giving 0 values and 0 missing. Past this point at least one
    // value is present, so the division for the mean never divides by zero.
    if (first == count) {
        s.missing = count;
        return s;
    }
    // Four lanes of sums and extremes, so that no addition waits on the one
    // before: a single running sum is bound by the adder's latency. The
    // sum goes by blocks, each block's added to the total with a
    // compensation (Neumaier's), so millions of values lose no more than a
    // few additions would.
    constexpr std::size_t lanes = 4;
    // A multiple of lanes, so only the last block can leave points for the one-by-one loop.
    constexpr std::size_t block = 1024;
    double low[lanes], high[lanes];
    std::size_t present[lanes] = {};
    // Each lane starts from a real value of the field, so a lane that meets only missing points
    // still merges correctly. For 1, NaN, 3, 5 the lows end as 1, 1, 1, 1 and the highs as 1, 1,
    // 3, 5; the sum 9 over 3 points gives a mean of 3.
    for (std::size_t k = 0; k < lanes; ++k) low[k] = high[k] = values[first];
    double sum = 0, compensation = 0;
    for (std::size_t from = first; from < count; from += block) {
        const std::size_t to = from + block < count ? from + block : count;
        double part[lanes] = {};
        std::size_t i = from;
        for (; i + lanes <= to; i += lanes) {
            for (std::size_t k = 0; k < lanes; ++k) {
                const double v = values[i + k];
                const bool here = v == v;  // NaN: a missing point
                part[k] += here ? v : 0.0;
                present[k] += here;
                low[k] = here && v < low[k] ? v : low[k];
                high[k] = here && v > high[k] ? v : high[k];
            }
        }
        // The tail goes to lane 0: with 1030 points and none missing at the front, the last block
        // has 6, four taken above and two here.
        for (; i < to; ++i) {
            const double v = values[i];
            if (v != v) continue;
            part[0] += v;
            ++present[0];
            low[0] = v < low[0] ? v : low[0];
            high[0] = v > high[0] ? v : high[0];
        }
        const double block_sum = (part[0] + part[1]) + (part[2] + part[3]);
        const double t = sum + block_sum;
        // Recovers what rounding dropped from t, which needs the larger operand first: with sum
        // 1e16 and block_sum 1, t stays 1e16 and (sum - t) + block_sum keeps the 1. Compiler
        // options that reorder floating-point arithmetic would cancel this term.
        compensation += std::fabs(sum) >= std::fabs(block_sum) ? (sum - t) + block_sum
                                                               : (block_sum - t) + sum;
        sum = t;
    }
    std::size_t counted = 0;
    s.minimum = low[0];
    s.maximum = high[0];
    for (std::size_t k = 0; k < lanes; ++k) {
        counted += present[k];
        s.minimum = low[k] < s.minimum ? low[k] : s.minimum;
        s.maximum = high[k] > s.maximum ? high[k] : s.maximum;
    }
    // Counts the missing points skipped before first as well, since those never reached a lane.
    s.missing = count - counted;
    s.mean = (sum + compensation) / static_cast<double>(counted);
    return s;
}

std::string stats_text(const field_origin& at, bool null_after_name, std::int32_t field_number,
                       const field_stats* s, const char* problem) {
    // The '\0' is appended as a char, so the string really holds a NUL after the name; a "\0"
    // literal would append nothing.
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
    // The replacement in "file" loses the original bytes, so a name that is not UTF-8 is also
    // given in hex.
    if (!is_utf8(at.file)) line += ",\"file_hex\":" + json_string(hex(at.file));
    line += ",\"message\":" + std::to_string(at.number) + ",\"field\":" +
            (field_number > 0 ? std::to_string(field_number) : std::string("null")) +
            ",\"start\":" + std::to_string(at.m.start) + ",\"length\":" +
            std::to_string(at.m.length) + ",\"edition\":" + std::to_string(at.m.edition);
    // A problem wins over figures: with both given, every figure is written as null.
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
