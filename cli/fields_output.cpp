#include "fields_output.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fields/field_names.h"
#include "fields/step.h"
#include "fields/template_keys.h"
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

// A word of the tables here (a step range, a step type, a grid or packing
// type: letters, digits, '_' and '-'), quoted: nothing in it to escape.
void append_word(std::string& out, const char* word) {
    out += '"';
    out += word;
    out += '"';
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
    text += " P1=" + number_of(f, k::P1) + " P2=" + number_of(f, k::P2) +
            " unitOfTimeRange=" + number_of(f, k::unitOfTimeRange) +
            " timeRangeIndicator=" + number_of(f, k::timeRangeIndicator);
    if (f.has(k::perturbationNumber))
        text += " member=" + number_of(f, k::perturbationNumber) + "/" +
                number_of(f, k::numberOfForecastsInEnsemble);
    return text;
}

// The value of a scalar integer key of the field's sections, or false.
bool section_number(const field& f, const char* name, std::int64_t& v) {
    field_key fixed{};
    if (field_key_named(name, fixed)) return false;
    return key_value(f, name, v);
}

// " grid=regular_ll 144x73": the grid's type and size (its points where
// it has no rows and columns); " grid=3.N" for a template without a name.
std::string grid_text(const field& f, std::int32_t edition) {
    const char* type = grid_type(f, edition);
    std::string text;
    if (type != nullptr) {
        text = std::string(" grid=") + type;
    } else if (edition == 2 && f.has(k::gridDefinitionTemplateNumber)) {
        text = " grid=3." + std::to_string(f.get(k::gridDefinitionTemplateNumber));
    } else {
        std::int64_t number = 0;
        if (!section_number(f, "dataRepresentationType", number)) return text;
        text = " grid=type " + std::to_string(number);
    }
    std::int64_t columns = 0, rows = 0;
    const key_set* in = nullptr;
    if ((section_number(f, "Ni", columns) && section_number(f, "Nj", rows)) ||
        (section_number(f, "Nx", columns) && section_number(f, "Ny", rows)))
        text += " " + std::to_string(columns) + "x" + std::to_string(rows);
    else if (f.has(k::numberOfDataPoints))
        text += " " + std::to_string(f.get(k::numberOfDataPoints)) + " points";
    else if (const key_entry* pl = find_key(f, "pl", &in)) {
        // Edition 1 states no count of points: a reduced grid's rows do.
        std::int64_t points = 0;
        for (std::uint32_t i = 0; i < pl->count; ++i) points += in->data[pl->first + i].integer;
        text += " " + std::to_string(points) + " points";
    }
    return text;
}

// " packing=grid_simple 12 bits".
std::string packing_text(const field& f, std::int32_t edition) {
    const char* type = packing_type(f, edition);
    std::string text;
    if (type != nullptr)
        text = std::string(" packing=") + type;
    else if (edition == 2 && f.has(k::dataRepresentationTemplateNumber))
        text = " packing=5." + std::to_string(f.get(k::dataRepresentationTemplateNumber));
    else
        return text;
    std::int64_t bits = 0;
    if (section_number(f, "bitsPerValue", bits)) text += " " + std::to_string(bits) + " bits";
    return text;
}

// " shortName=2t typeOfLevel=heightAboveGround:2": the names users select
// the field by, as the decoders derive them.
std::string names_text(const concept_names& n) {
    std::string text = std::string(" shortName=") + n.short_name;
    if (n.type_of_level != nullptr) {
        text += std::string(" typeOfLevel=") + n.type_of_level;
        if (n.has_level) text += ":" + std::to_string(n.level);
    }
    return text;
}

// A text of the concept tables, quoted and escaped for JSON (the tables
// hold UTF-8; a quote, a backslash or a control character is escaped).
void append_text(std::string& out, const char* text) {
    out += '"';
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void append_real(std::string& out, double v) {
    // NaN and the infinities have no JSON number.
    if (v != v || v > 1.7976931348623157e308 || v < -1.7976931348623157e308) {
        out += "null";
        return;
    }
    // The fewest digits that read back as the same number, and for a value
    // that came from a 4-octet float (most reals of the sections), as the
    // same float: 47485.4, not 47485.3984375. (Not to_chars: it would link
    // the maths library into the tool.)
    // A whole number (most levels) as its digits, the same text as below.
    if (v >= -1e15 && v <= 1e15 && v == static_cast<double>(static_cast<std::int64_t>(v)) &&
        !(v == 0 && std::signbit(v))) {
        append_number(out, static_cast<std::int64_t>(v));
        return;
    }
    const bool is_float = static_cast<double>(static_cast<float>(v)) == v;
    char digits[32];
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(digits, sizeof digits, "%.*g", precision, v);
        if (std::strtod(digits, nullptr) == v ||
            (is_float && std::strtof(digits, nullptr) == static_cast<float>(v)))
            break;
    }
    out += digits;
}

void append_datum(std::string& out, const key_entry& e, const key_datum& d) {
    if (d.missing) {
        out += "null";
        return;
    }
    switch (e.kind) {
        case key_kind::integer: append_number(out, d.integer); break;
        case key_kind::real: append_real(out, d.real); break;
        case key_kind::identifier: {
            static const char hex_digits[] = "0123456789abcdef";
            out += '"';
            for (std::uint64_t part : {d.raw, d.raw_tail})
                for (int shift = 60; shift >= 0; shift -= 4) out += hex_digits[(part >> shift) & 15];
            out += '"';
            break;
        }
    }
}

// Every key of the field's sections past the fixed ones, each ",NAME:VALUE".
void append_template_keys(std::string& line, const field& f) {
    for (const key_set* s : {f.grid.get(), f.product.get(), f.data.get()}) {
        if (s == nullptr) continue;
        for (const key_entry& e : s->keys) {
            // As shown_name() names it, without a string made for each.
            if (e.fixed_name && e.form == key_form::scalar) continue;
            line.append(",\"", 2);
            line.append(e.name, e.name_length);
            if (e.fixed_name) line.append("List", 4);
            line.append("\":", 2);
            if (e.form == key_form::scalar) {
                append_datum(line, e, s->data[e.first]);
                continue;
            }
            line += '[';
            for (std::uint32_t i = 0; i < e.count; ++i) {
                if (i != 0) line += ',';
                append_datum(line, e, s->data[e.first + i]);
            }
            line += ']';
        }
    }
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
    line += names_text(names_of(f, at.m.edition));
    line += grid_text(f, at.m.edition);
    line += packing_text(f, at.m.edition);
    return line + "\n";
}

std::string field_json(const field_origin& at, const field& f, const char* problem) {
    // Written as nlohmann's dump() writes an object (no spaces, keys in
    // order), but by hand: a line is mostly whole numbers, and building a
    // JSON object for each took three times as long as the text line.
    std::string line;
    line.reserve(4096);  // a line with the keys of ordinary sections: no regrowth
    // The file's part, made once for all the lines of a file.
    thread_local std::string file, file_part;
    if (file_part.empty() || file != at.file) {
        file = at.file;
        file_part = "{\"file\":" + json_string(at.file);
        if (!is_utf8(at.file)) file_part += ",\"file_hex\":" + json_string(hex(at.file));
    }
    line += file_part;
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
    // ',"NAME":' of each fixed key, made once.
    static const struct key_parts {
        std::string of[field_key_count];
        key_parts() {
            for (std::size_t i = 0; i < field_key_count; ++i)
                of[i] = std::string(",\"") + field_key_names[i] + "\":";
        }
    } parts;
    for (std::size_t i = 0; i < keys.count; ++i) {
        line += parts.of[static_cast<std::size_t>(keys.keys[i])];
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
            case 0: append_word(line, step_range(step).c_str()); break;
            case 1: append_number(line, step.start); break;
            case 2: append_number(line, step.end); break;
            case 3: append_number(line, static_cast<int>(step.unit)); break;
            default:
                if (step.type != nullptr)
                    append_word(line, step.type);
                else
                    line += "null";
                break;
        }
    }
    // The names, as the decoders derive them; edition 1's level is among
    // its fixed keys.
    if (problem == nullptr) {
        const concept_names n = names_of(f, at.m.edition);
        line += ",\"paramId\":";
        append_number(line, n.param_id);
        const char* const texts[] = {n.short_name, n.name, n.units, n.cf_name, n.cf_var_name};
        for (std::size_t i = 0; i < 5; ++i) {
            line += ",\"";
            line += name_key_names[1 + i];
            line += "\":";
            append_text(line, texts[i]);
        }
        line += ",\"typeOfLevel\":";
        if (n.type_of_level != nullptr)
            append_text(line, n.type_of_level);
        else
            line += "null";
        if (at.m.edition != 1) {
            line += ",\"level\":";
            if (n.has_level)
                append_number(line, n.level);
            else
                line += "null";
        }
        line += ",\"levelExact\":";
        if (n.has_level)
            append_real(line, n.level_exact);
        else
            line += "null";
    } else {
        for (const char* name : name_key_names) {
            if (at.m.edition == 1 && std::string_view(name) == "level") continue;
            line += ",\"";
            line += name;
            line += "\":null";
        }
    }
    // The derived keys, then every key of the field's sections, then the
    // byte map: {"3":[offset,length],...}, the sections the field has.
    const char* grid = problem == nullptr ? grid_type(f, at.m.edition) : nullptr;
    const char* packing = problem == nullptr ? packing_type(f, at.m.edition) : nullptr;
    line += ",\"gridType\":";
    if (grid != nullptr)
        append_word(line, grid);
    else
        line += "null";
    line += ",\"packingType\":";
    if (packing != nullptr)
        append_word(line, packing);
    else
        line += "null";
    line += ",\"bitmapPresent\":";
    if (problem == nullptr && f.bitmap_indicator >= 0)
        line += f.bitmap_indicator != 255 ? "1" : "0";
    else
        line += "null";
    if (problem == nullptr) append_template_keys(line, f);
    line += ",\"sections\":";
    if (problem != nullptr) {
        line += "null";
    } else {
        line += '{';
        bool first = true;
        for (std::size_t i = 0; i < field::section_count(at.m.edition); ++i) {
            if (f.sections[i].length == 0) continue;
            if (!first) line += ',';
            first = false;
            line += '"';
            append_number(line, field::section_number(at.m.edition, i));
            line += "\":[";
            append_number(line, f.sections[i].offset);
            line += ',';
            append_number(line, f.sections[i].length);
            line += ']';
        }
        line += '}';
    }
    if (problem != nullptr) line += ",\"problem\":" + json_string(problem);
    return line + "}\n";
}

}  // namespace edp::cli
