// The names the WMO's code tables of GRIB edition 2 give to parameters,
// fixed surfaces and units of time, for the text form of a field.
#ifndef EDPROBE_CLI_WMO_NAMES_H
#define EDPROBE_CLI_WMO_NAMES_H

#include <cstdint>

namespace edp::cli {

// A name and its unit ("" when the table gives none).
struct wmo_name {
    const char* name;
    const char* unit;
};

// Null when the table does not name the code (reserved, local, unknown).
const wmo_name* parameter_name(std::int64_t discipline, std::int64_t category,
                               std::int64_t number);
const wmo_name* surface_name(std::int64_t type);
const wmo_name* time_unit_name(std::int64_t unit);

}  // namespace edp::cli

#endif
