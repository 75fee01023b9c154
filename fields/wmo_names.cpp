/*
 * Finds the names of parameters, surface types and time units by binary search in tables included
 * as source text. A code that is outside 0 to 255 or not in its table gives nullptr; otherwise the
 * result points into the table itself. The tables must be in ascending order of code, or entries
 * will be missed.
 */
#include "fields/wmo_names.h"

#include <algorithm>
#include <iterator>

namespace edp {

namespace {

struct wmo_parameter {
    std::uint8_t discipline, category, number;
    wmo_name text;
};

struct wmo_entry {
    std::uint8_t code;
    wmo_name text;
};

// Written by scripts/gen_wmo_names.py.
#include "wmo_names.inc"

// The codes as one number, in the tables' order.
std::int64_t parameter_code(std::int64_t discipline, std::int64_t category,
                            std::int64_t number) noexcept {
    // With each part below 256 the parts do not overlap, so numbers sort as the triples do: 0, 1,
    // 8 gives 264.
    return (discipline << 16) | (category << 8) | number;
}

bool is_octet(std::int64_t code) noexcept { return code >= 0 && code <= 255; }

const wmo_name* find_entry(const wmo_entry* first, const wmo_entry* last,
                           std::int64_t code) noexcept {
    if (!is_octet(code)) return nullptr;
    const wmo_entry* at = std::lower_bound(
        first, last, code, [](const wmo_entry& e, std::int64_t c) { return e.code < c; });
    // The search stops at the first code not below the one sought, which may be a higher one or
    // the end, so both are tested.
    return at != last && at->code == code ? &at->text : nullptr;
}

}  // namespace

const wmo_name* parameter_name(std::int64_t discipline, std::int64_t category,
                               std::int64_t number) noexcept {
    // Needed before the codes are joined: 0, 0, 256 would give the same number as 0, 1, 0 and find
    // the wrong parameter.
    if (!is_octet(discipline) || !is_octet(category) || !is_octet(number)) return nullptr;
    const std::int64_t code = parameter_code(discipline, category, number);
    const wmo_parameter* last = std::end(wmo_parameters);
    const wmo_parameter* at = std::lower_bound(
        std::begin(wmo_parameters), last, code, [](const wmo_parameter& p, std::int64_t c) {
            return parameter_code(p.discipline, p.category, p.number) < c;
        });
    return at != last && parameter_code(at->discipline, at->category, at->number) == code
               ? &at->text
               : nullptr;
}

const wmo_name* surface_name(std::int64_t type) noexcept {
    return find_entry(std::begin(wmo_surfaces), std::end(wmo_surfaces), type);
}

const wmo_name* time_unit_name(std::int64_t unit) noexcept {
    return find_entry(std::begin(wmo_time_units), std::end(wmo_time_units), unit);
}

}  // namespace edp
