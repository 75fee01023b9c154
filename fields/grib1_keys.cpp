// Edition 1's keys past its product definition section: the grid
// description (each data representation type's layout), the bitmap and
// the binary data sections, read by the tables here.
#include <cstring>

#include "fields/fields.h"
#include "fields/key_octets.h"
#include "fields/template_keys.h"

namespace edp {

namespace {

using key_octets::big_endian;
using key_octets::pl_name;
using key_octets::pv_name;
using key_octets::scalar;

// Edition 1's numbers: unsigned, sign and magnitude, or an IBM float (a
// sign bit, a 7-bit exponent of 16 biased by 64, a 24-bit fraction).
enum class grib1_kind : std::uint8_t { plain, missing_when_all_ones, sign_magnitude, ibm };

// One number at a fixed place in a section. `octet` counts from 1 and `width` is in octets, so
// octet 26 with width 2 is bytes[25] and bytes[26]. Widths here run from 1 to 4; the shifts in
// grib1_datum need them below 8.
struct grib1_item {
    const char* name;
    std::uint8_t octet;
    std::uint8_t width;
    grib1_kind kind;
};

using g = grib1_kind;

// Read before any other grid table: once these keys fit, the section is known to hold at least 6
// octets.
constexpr grib1_item grib1_grid_header[] = {
    {"numberOfVerticalCoordinateValues", 4, 1, g::plain},
    {"pvlLocation", 5, 1, g::plain},
    {"dataRepresentationType", 6, 1, g::plain},
};

// The lat/lon and Gaussian grids: octets 7 to 28 alike, but octets 26-27,
// the increment along a meridian of a lat/lon grid, are N of a Gaussian one.
constexpr grib1_item grib1_latlon[] = {
    {"Ni", 7, 2, g::missing_when_all_ones},
    {"Nj", 9, 2, g::missing_when_all_ones},
    {"latitudeOfFirstGridPoint", 11, 3, g::sign_magnitude},
    {"longitudeOfFirstGridPoint", 14, 3, g::sign_magnitude},
    {"resolutionAndComponentFlags", 17, 1, g::plain},
    {"latitudeOfLastGridPoint", 18, 3, g::sign_magnitude},
    {"longitudeOfLastGridPoint", 21, 3, g::sign_magnitude},
    {"iDirectionIncrement", 24, 2, g::missing_when_all_ones},
    {"jDirectionIncrement", 26, 2, g::missing_when_all_ones},
    {"scanningMode", 28, 1, g::plain},
};
constexpr grib1_item grib1_gaussian[] = {
    {"Ni", 7, 2, g::missing_when_all_ones},
    {"Nj", 9, 2, g::missing_when_all_ones},
    {"latitudeOfFirstGridPoint", 11, 3, g::sign_magnitude},
    {"longitudeOfFirstGridPoint", 14, 3, g::sign_magnitude},
    {"resolutionAndComponentFlags", 17, 1, g::plain},
    {"latitudeOfLastGridPoint", 18, 3, g::sign_magnitude},
    {"longitudeOfLastGridPoint", 21, 3, g::sign_magnitude},
    {"iDirectionIncrement", 24, 2, g::missing_when_all_ones},
    {"N", 26, 2, g::plain},
    {"scanningMode", 28, 1, g::plain},
};
// After octet 32 of a rotated grid (types 10, 14, and 60 after its 32).
constexpr grib1_item grib1_rotation[] = {
    {"latitudeOfSouthernPole", 33, 3, g::sign_magnitude},
    {"longitudeOfSouthernPole", 36, 3, g::sign_magnitude},
    {"angleOfRotationInDegrees", 39, 4, g::ibm},
};
// The same octets 33 to 42 as the rotation. The two do not collide, because grib1_grid_keys gives
// a type at most one of them.
constexpr grib1_item grib1_stretching[] = {
    {"latitudeOfStretchingPole", 33, 3, g::sign_magnitude},
    {"longitudeOfStretchingPole", 36, 3, g::sign_magnitude},
    {"stretchingFactor", 39, 4, g::ibm},
};
// Ni is plain here, so 65535 is an ordinary number and a Mercator grid is never taken for a
// reduced one.
constexpr grib1_item grib1_mercator[] = {
    {"Ni", 7, 2, g::plain},
    {"Nj", 9, 2, g::plain},
    {"latitudeOfFirstGridPoint", 11, 3, g::sign_magnitude},
    {"longitudeOfFirstGridPoint", 14, 3, g::sign_magnitude},
    {"resolutionAndComponentFlags", 17, 1, g::plain},
    {"latitudeOfLastGridPoint", 18, 3, g::sign_magnitude},
    {"longitudeOfLastGridPoint", 21, 3, g::sign_magnitude},
    {"Latin", 24, 3, g::sign_magnitude},
    {"scanningMode", 28, 1, g::plain},
    {"DiInMetres", 29, 3, g::plain},
    {"DjInMetres", 32, 3, g::plain},
};
constexpr grib1_item grib1_lambert[] = {
    {"Nx", 7, 2, g::plain},
    {"Ny", 9, 2, g::plain},
    {"latitudeOfFirstGridPoint", 11, 3, g::sign_magnitude},
    {"longitudeOfFirstGridPoint", 14, 3, g::sign_magnitude},
    {"resolutionAndComponentFlags", 17, 1, g::plain},
    {"LoV", 18, 3, g::sign_magnitude},
    {"DxInMetres", 21, 3, g::plain},
    {"DyInMetres", 24, 3, g::plain},
    {"projectionCentreFlag", 27, 1, g::plain},
    {"scanningMode", 28, 1, g::plain},
    {"Latin1", 29, 3, g::sign_magnitude},
    {"Latin2", 32, 3, g::sign_magnitude},
    {"latitudeOfSouthernPole", 35, 3, g::sign_magnitude},
    {"longitudeOfSouthernPole", 38, 3, g::sign_magnitude},
};
constexpr grib1_item grib1_polar[] = {
    {"Nx", 7, 2, g::plain},
    {"Ny", 9, 2, g::plain},
    {"latitudeOfFirstGridPoint", 11, 3, g::sign_magnitude},
    {"longitudeOfFirstGridPoint", 14, 3, g::sign_magnitude},
    {"resolutionAndComponentFlags", 17, 1, g::plain},
    {"orientationOfTheGrid", 18, 3, g::sign_magnitude},
    {"DxInMetres", 21, 3, g::plain},
    {"DyInMetres", 24, 3, g::plain},
    {"projectionCentreFlag", 27, 1, g::plain},
    {"scanningMode", 28, 1, g::plain},
};
constexpr grib1_item grib1_spectral[] = {
    {"J", 7, 2, g::plain},
    {"K", 9, 2, g::plain},
    {"M", 11, 2, g::plain},
    {"representationType", 13, 1, g::plain},
    {"representationMode", 14, 1, g::plain},
};
// Read from the product definition section but given with the binary data's keys. As sign and
// magnitude, 0x8002 is -2.
constexpr grib1_item grib1_pds_data[] = {
    {"decimalScaleFactor", 27, 2, g::sign_magnitude},
};
constexpr grib1_item grib1_bitmap[] = {
    {"numberOfUnusedBitsAtEndOfSection3", 4, 1, g::plain},
    {"tableReference", 5, 2, g::plain},
};
constexpr grib1_item grib1_binary_data[] = {
    {"dataFlag", 4, 1, g::plain},
    {"binaryScaleFactor", 5, 2, g::sign_magnitude},
    {"referenceValue", 7, 4, g::ibm},
    {"bitsPerValue", 11, 1, g::plain},
};

// A view of one of the static tables above. A count of 0 stands for no table.
struct grib1_table {
    const grib1_item* items;
    std::size_t count;
};
template <std::size_t n>
constexpr grib1_table table(const grib1_item (&items)[n]) {
    return {items, n};
}

// Names of the lists of edition 1's grid description section.


double ibm_float(std::uint32_t bits) {
    // Worked through: 0xC276A000 has its sign bit set, an exponent of 0x42 - 64 = 2 and a fraction
    // of 0x76A000 / 2^24 = 0.46337890625, so it gives -(0.46337890625 * 256) = -118.625.
    const double fraction = static_cast<double>(bits & 0xFFFFFFu) / 16777216.0;
    // By hand, not ldexp: the tool links no maths library.
    double magnitude = fraction;
    // Steps e towards 0 from either side, one factor of 16 at a time; the exponent lies in -64 to
    // 63, so this takes at most 64 turns.
    for (int e = static_cast<int>((bits >> 24) & 0x7Fu) - 64; e != 0; e += e > 0 ? -1 : 1)
        magnitude = e > 0 ? magnitude * 16.0 : magnitude / 16.0;
    return (bits & 0x80000000u) ? -magnitude : magnitude;
}

// Turns the octets' raw value into a number by the item's kind. `raw` is kept as read for each
// kind, and the integer kinds also fill `real`, so a caller may read either.
key_datum grib1_datum(const grib1_item& item, std::uint64_t raw) {
    key_datum d{};
    d.raw = raw;
    const std::uint64_t all = (std::uint64_t{1} << (8 * item.width)) - 1;
    switch (item.kind) {
        case g::plain: d.integer = static_cast<std::int64_t>(raw); break;
        case g::missing_when_all_ones:
            d.integer = static_cast<std::int64_t>(raw);
            // The integer stays set for a missing value too (65535 for two octets), so a caller
            // has to look at `missing` before using it.
            d.missing = raw == all;
            break;
        case g::sign_magnitude: {
            // For three octets `top` is 0x800000: raw 0x8061A8 has it set and leaves 0x0061A8, so
            // the result is -25000. A negative zero becomes plain 0.
            const std::uint64_t top = std::uint64_t{1} << (8 * item.width - 1);
            const auto magnitude = static_cast<std::int64_t>(raw & (top - 1));
            d.integer = (raw & top) ? -magnitude : magnitude;
            break;
        }
        case g::ibm:
            d.real = ibm_float(static_cast<std::uint32_t>(raw));
            // Returns early, as the conversion after the switch would overwrite `real` with the
            // integer, which this kind does not fill.
            return d;
    }
    d.real = static_cast<double>(d.integer);
    return d;
}

// Appends the keys of `t` that lie within `size` octets of `bytes`; false
// when one does not.
bool add_grib1(key_set& out, grib1_table t, const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < t.count; ++i) {
        const grib1_item& item = t.items[i];
        // Stops at the first key that does not fit; those already appended stay in `out`. A
        // two-octet key at octet 26 needs a size of at least 27.
        if (bytes == nullptr || item.octet - 1u + item.width > size) return false;
        // Built before its value is pushed, because the size of `data` at this point is the index
        // its value will have.
        key_entry e{item.name, key_form::scalar,
                    item.kind == g::ibm ? key_kind::real : key_kind::integer, false,
                    static_cast<std::uint16_t>(std::strlen(item.name)),
                    static_cast<std::uint32_t>(out.data.size()), 1};
        out.data.push_back(grib1_datum(item, big_endian(bytes + item.octet - 1, item.width)));
        out.keys.push_back(e);
    }
    return true;
}

// Appends one list key whose values lie end to end in `data`, starting at the entry's first index.
// `octet` counts from 1 and must not be 0, or octet - 1 wraps around.
void add_grib1_list(key_set& out, const char* name, const std::uint8_t* bytes, std::size_t size,
                    std::size_t octet, std::size_t count, std::size_t width, bool ibm) {
    key_entry e{name, key_form::list, ibm ? key_kind::real : key_kind::integer, false,
                static_cast<std::uint16_t>(std::strlen(name)), static_cast<std::uint32_t>(out.data.size()), 0};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = octet - 1 + i * width;
        // A list that runs past the section keeps its whole elements, and `count` tells how many
        // were read rather than how many were announced.
        if (at + width > size) {
            out.status = layout_status::truncated;
            break;
        }
        key_datum d{};
        d.raw = big_endian(bytes + at, width);
        if (ibm) {
            d.real = ibm_float(static_cast<std::uint32_t>(d.raw));
        } else {
            d.integer = static_cast<std::int64_t>(d.raw);
            d.real = static_cast<double>(d.integer);
        }
        out.data.push_back(d);
        ++e.count;
    }
    out.keys.push_back(e);
}

}  // namespace

// Calls `take` once for each table entry of that name, so a name shared by several layouts is
// reported several times: Ni comes three times, with `missing` true for the lat/lon and Gaussian
// tables and false for Mercator. An unknown name makes no call. IBM floats count as signed.
void key_octets::each_grib1_item_named(
    const char* name, const std::function<void(unsigned width, bool is_signed, bool missing)>& take) {
    for (grib1_table t : {table(grib1_grid_header), table(grib1_latlon), table(grib1_gaussian),
                          table(grib1_rotation), table(grib1_stretching), table(grib1_mercator),
                          table(grib1_lambert), table(grib1_polar), table(grib1_spectral),
                          table(grib1_pds_data), table(grib1_bitmap), table(grib1_binary_data)})
        for (std::size_t i = 0; i < t.count; ++i)
            if (std::strcmp(t.items[i].name, name) == 0)
                take(t.items[i].width, t.items[i].kind == g::sign_magnitude || t.items[i].kind == g::ibm,
                     t.items[i].kind == g::missing_when_all_ones);
}

// Fills `out` afresh from the grid description section: the header, the layout its type selects,
// any rotation or stretching, then the lists. On truncation the keys read so far remain.
void grib1_grid_keys(const std::uint8_t* bytes, std::size_t size, key_set& out) {
    out = key_set{};
    out.section = 2;
    if (!add_grib1(out, table(grib1_grid_header), bytes, size)) {
        out.status = layout_status::truncated;
        return;
    }
    // Within bounds, as are bytes[3] and bytes[4] below, because the header's last key is octet 6.
    const std::uint64_t type = bytes[5];
    grib1_table body{nullptr, 0}, after{nullptr, 0};
    switch (type) {
        case 0: case 20: case 10: case 30: body = table(grib1_latlon); break;
        case 4: case 24: case 14: case 34: body = table(grib1_gaussian); break;
        case 1: body = table(grib1_mercator); break;
        case 3: case 13: body = table(grib1_lambert); break;
        case 5: body = table(grib1_polar); break;
        case 50: case 60: case 70: case 80: body = table(grib1_spectral); break;
        default: break;
    }
    // A type outside the switch has no body and is not an error: it keeps its header keys and may
    // still have lists.
    if (type == 10 || type == 14 || type == 60) after = table(grib1_rotation);
    if (type == 20 || type == 24 || type == 70) after = table(grib1_stretching);
    if ((body.count != 0 && !add_grib1(out, body, bytes, size)) ||
        (after.count != 0 && !add_grib1(out, after, bytes, size))) {
        out.status = layout_status::truncated;
        return;
    }
    // The vertical coordinates, then the points per row (one per row of a
    // reduced grid, two octets each), from octet pvlLocation.
    const std::uint64_t nv = bytes[3], location = bytes[4];
    // Besides meaning that there are no lists, a location of 0 would make octet - 1 wrap around in
    // add_grib1_list.
    if (location == 255 || location == 0) return;
    if (nv != 0) add_grib1_list(out, pv_name, bytes, size, location, nv, 4, true);
    std::int64_t rows = 0;
    const key_entry* ni = out.find("Ni");
    // A row length of all ones marks a reduced grid. Layouts without Ni give a null `ni`, so they
    // have no points per row.
    const bool reduced = ni != nullptr && out.data[ni->first].missing;
    if (reduced && scalar(&out, "Nj", rows)) {
        // With pvlLocation 33 and two coordinates, those take octets 33 to 40 and the points per
        // row start at 41; with none, they start at 33 itself.
        const std::size_t pl_at = location + 4 * nv;
        // A list that would start past the section's end is left out without changing the status;
        // one that starts inside and runs over is cut short and marked truncated.
        if (pl_at - 1 < size) add_grib1_list(out, pl_name, bytes, size, pl_at, static_cast<std::size_t>(rows), 2, false);
    }
}

// Gathers the keys needed to unpack the values from three sections, each with its own size. A null
// `bitmap` means the message has none, which is not truncation; null `pds` or `data` is.
void grib1_data_keys(const std::uint8_t* pds, std::size_t pds_size, const std::uint8_t* bitmap,
                     std::size_t bitmap_size, const std::uint8_t* data, std::size_t data_size,
                     key_set& out) {
    out = key_set{};
    out.section = 4;
    bool whole = add_grib1(out, table(grib1_pds_data), pds, pds_size);
    if (bitmap != nullptr) whole = add_grib1(out, table(grib1_bitmap), bitmap, bitmap_size) && whole;
    // The call stands before `&& whole` so that it runs even when an earlier section was short,
    // and its keys are still given.
    whole = add_grib1(out, table(grib1_binary_data), data, data_size) && whole;
    if (!whole) out.status = layout_status::truncated;
}

}  // namespace edp
