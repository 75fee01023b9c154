// The names the WMO's code tables of GRIB edition 2 give to parameters,
// fixed surfaces and units of time: the one table of them, which the tool's
// field lines and the Python package's picture both read.
#ifndef EDPROBE_FIELDS_WMO_NAMES_H
#define EDPROBE_FIELDS_WMO_NAMES_H

#include <cstdint>

namespace edp {

// A name and its unit ("" when the table gives none), in UTF-8, as the
// tables write them ("Level of 0 °C isotherm"). Both live as long as the
// program.
struct wmo_name {
    const char* name;
    const char* unit;
};

// The entry of a code, or null when the table does not name it: reserved,
// local, unknown, out of range, or the code of "missing" (a key holding it
// is absent, see field_keys.h). Never fails otherwise.
const wmo_name* parameter_name(std::int64_t discipline, std::int64_t category,
                               std::int64_t number) noexcept;
const wmo_name* surface_name(std::int64_t type) noexcept;
const wmo_name* time_unit_name(std::int64_t unit) noexcept;

}  // namespace edp

#endif
