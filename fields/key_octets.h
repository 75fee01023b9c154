// What the readers of template keys (template_keys.cpp, grib1_keys.cpp)
// share: a number from its octets, a scalar key's value, the names of the
// lists of vertical coordinates and of points per row.
#ifndef EDPROBE_FIELDS_KEY_OCTETS_H
#define EDPROBE_FIELDS_KEY_OCTETS_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "fields/template_keys.h"

namespace edp::key_octets {

inline constexpr const char* pv_name = "pv";
inline constexpr const char* pl_name = "pl";

inline std::uint64_t big_endian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}

// The integer value of a scalar key of `s`, or false.
inline bool scalar(const key_set* s, const char* name, std::int64_t& v) {
    if (s == nullptr) return false;
    const key_entry* e = s->find(name);
    if (e == nullptr || e->count == 0 || e->form == key_form::list || e->kind != key_kind::integer)
        return false;
    const key_datum& d = s->data[e->first + e->count - 1];
    if (d.missing) return false;
    v = d.integer;
    return true;
}

// Each item of edition 1's tables (grib1_keys.cpp) named `name`: its
// width in octets, whether it is signed (sign and magnitude, or an IBM
// float), whether all its bits set read as missing.
void each_grib1_item_named(const char* name,
                           const std::function<void(unsigned width, bool is_signed, bool missing)>& take);

}  // namespace edp::key_octets

#endif
