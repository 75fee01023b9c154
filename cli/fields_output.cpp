#include "fields_output.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "fields/step.h"
#include "fields/scaled_value.h"
#include "fields/wmo_names.h"
#include "text.h"

namespace edp::cli {

namespace {

using k = field_key;

// A JSON string: quoted and escaped, bytes that are not UTF-8 replaced, as
// the tool's other JSON lines write it.
std::string json_string(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename Number>
void append_number(std::string& out, Number n) {
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, r.ptr);
}

std::string number_of(const field& f, field_key key) {
    return f.has(key) ? std::to_string(f.get(key)) : std::string("-");
}

// " (NAME, UNIT)", " (NAME)", or nothing when the table has no name.
std::string named(const wmo_name* n) {
    if (n == nullptr) return std::string();
    std::string text = std::string(" (") + n->name;
    if (*n->unit != '\0') text += std::string(", ") + n->unit;
    return text + ")";
}

// " surface=TYPE:VALUE (NAME, UNIT)", VALUE left out when the field has none.
std::string surface_text(const field& f, const char* label, field_key type, field_key factor,
                         field_key scaled) {
    std::string text = std::string(" ") + label + "=" + number_of(f, type);
    if (!f.has(type)) return text;
    if (f.has(factor) && f.has(scaled))
        text += ":" + scaled_decimal(f.get(scaled), f.get(factor));
    return text + named(surface_name(f.get(type)));
}

// " forecast=6 (Hour)": the time and its unit.
std::string time_text(const field& f, const char* label, field_key value, field_key unit) {
    std::string text = std::string(" ") + label + "=" + number_of(f, value);
    if (!f.has(unit)) return text;
    const wmo_name* n = time_unit_name(f.get(unit));
    return text + (n != nullptr ? named(n) : " (unit " + std::to_string(f.get(unit)) + ")");
}

// " forecast=66-72 h": the step, from the start to the end of the interval
// of a statistical field, with what is computed over it. The raw keys when
// they do not say where the field lies in time.
std::string step_text(const field_step& step, const char* statistic) {
    std::string text = " forecast=" + step_range(step) + " " + step_unit_symbol(step.unit);
    if (statistic != nullptr) {
        text += std::string(" statistic=") + statistic;
        if (step.type != nullptr) text += std::string(" (") + step.type + ")";
    }
    return text;
}

std::string grib2_keys(const field& f) {
    std::string text = " parameter=" + number_of(f, k::discipline) + "." +
                       number_of(f, k::parameterCategory) + "." + number_of(f, k::parameterNumber);
    if (f.has(k::discipline) && f.has(k::parameterCategory) && f.has(k::parameterNumber))
        text += named(parameter_name(f.get(k::discipline), f.get(k::parameterCategory),
                                     f.get(k::parameterNumber)));
    text += surface_text(f, "surface", k::typeOfFirstFixedSurface, k::scaleFactorOfFirstFixedSurface,
                         k::scaledValueOfFirstFixedSurface);
    if (f.has(k::typeOfSecondFixedSurface))
        text += surface_text(f, "surface2", k::typeOfSecondFixedSurface,
                             k::scaleFactorOfSecondFixedSurface, k::scaledValueOfSecondFixedSurface);
    const field_step step = step_of(f, 2);
    const std::string statistic = number_of(f, k::typeOfStatisticalProcessing);
    if (step.known) {
        text += step_text(step, f.has(k::lengthOfTimeRange) ? statistic.c_str() : nullptr);
    } else {
        text += time_text(f, "forecast", k::forecastTime, k::indicatorOfUnitOfTimeRange);
        if (f.has(k::lengthOfTimeRange)) {
            text += time_text(f, "interval", k::lengthOfTimeRange, k::indicatorOfUnitForTimeRange);
            text += " statistic=" + statistic;
        }
    }
    if (f.has(k::perturbationNumber))
        text += " member=" + number_of(f, k::perturbationNumber) + "/" +
                number_of(f, k::numberOfForecastsInEnsemble);
    return text;
}

// Edition 1's tables are not among those the tool carries: numbers only.
std::string grib1_keys(const field& f) {
    std::string text = " parameter=" + number_of(f, k::table2Version) + "." +
                       number_of(f, k::indicatorOfParameter);
    text += " level=" + number_of(f, k::indicatorOfTypeOfLevel);
    if (f.has(k::topLevel) || f.has(k::bottomLevel))
        text += ":" + number_of(f, k::topLevel) + "-" + number_of(f, k::bottomLevel);
    else if (f.has(k::level))
        text += ":" + number_of(f, k::level);
    const field_step step = step_of(f, 1);
    if (step.known) {
        text += " forecast=" + step_range(step) + " " + step_unit_symbol(step.unit);
        if (step.type != nullptr && std::string(step.type) != "instant")
            text += std::string(" (") + step.type + ")";
    }
    return text + " P1=" + number_of(f, k::P1) + " P2=" + number_of(f, k::P2) +
           " unitOfTimeRange=" + number_of(f, k::unitOfTimeRange) +
           " timeRangeIndicator=" + number_of(f, k::timeRangeIndicator);
}

}  // namespace

std::string field_text(const field_origin& at, bool null_after_name, const field& f,
                       const char* problem) {
    std::string line = null_after_name ? at.file + '\0' : at.file + ": ";
    line += std::to_string(at.m.edition) + " message=" + std::to_string(at.number) +
            " field=" + (f.number > 0 ? std::to_string(f.number) : std::string("-")) +
            " start=" + std::to_string(at.m.start) + " length=" + std::to_string(at.m.length);
    if (problem != nullptr) return line + " problem: " + problem + "\n";
    std::string time = number_of(f, k::dataTime);
    if (f.has(k::dataTime) && time.size() < 4) time.insert(0, 4 - time.size(), '0');
    line += " date=" + number_of(f, k::dataDate) + " time=" + time;
    line += at.m.edition == 1 ? grib1_keys(f) : grib2_keys(f);
    return line + "\n";
}

std::string field_json(const field_origin& at, const field& f, const char* problem) {
    // Written as nlohmann's dump() writes an object (no spaces, keys in
    // order), but by hand: a line is mostly whole numbers, and building a
    // JSON object for each took three times as long as the text line.
    std::string line = "{\"file\":" + json_string(at.file);
    if (!is_utf8(at.file)) line += ",\"file_hex\":" + json_string(hex(at.file));
    line += ",\"message\":";
    append_number(line, at.number);
    line += ",\"field\":";
    if (f.number > 0)
        append_number(line, f.number);
    else
        line += "null";
    line += ",\"start\":";
    append_number(line, at.m.start);
    line += ",\"length\":";
    append_number(line, at.m.length);
    line += ",\"edition\":";
    append_number(line, at.m.edition);
    const field_key_list keys = keys_of_edition(at.m.edition);
    for (std::size_t i = 0; i < keys.count; ++i) {
        line += ",\"";
        line += name_of(keys.keys[i]);
        line += "\":";
        if (problem == nullptr && f.has(keys.keys[i]))
            append_number(line, f.get(keys.keys[i]));
        else
            line += "null";
    }
    // The step, as the decoders name its keys; null when unknown.
    const field_step step = problem == nullptr ? step_of(f, at.m.edition) : field_step{};
    for (std::size_t i = 0; i < step_key_count; ++i) {
        line += ",\"";
        line += step_key_names[i];
        line += "\":";
        if (!step.known) {
            line += "null";
            continue;
        }
        switch (i) {
            case 0: line += json_string(step_range(step)); break;
            case 1: append_number(line, step.start); break;
            case 2: append_number(line, step.end); break;
            case 3: append_number(line, static_cast<int>(step.unit)); break;
            default: line += step.type != nullptr ? json_string(step.type) : "null"; break;
        }
    }
    if (problem != nullptr) line += ",\"problem\":" + json_string(problem);
    return line + "}\n";
}

}  // namespace edp::cli
