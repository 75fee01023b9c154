// The keys of a field past the fixed ones (field_keys.h): every key of its
// grid, product and data representation sections, named as their
// templates' layouts name them (edition 2), or as edition 1's grid
// description and binary data sections name them; and the keys derived
// from them that users scan for, gridType and packingType.
#ifndef EDPROBE_FIELDS_TEMPLATE_KEYS_H
#define EDPROBE_FIELDS_TEMPLATE_KEYS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fields/layout_reader.h"

namespace edp {

class field;

// How a key's values are given.
enum class key_form : std::uint8_t {
    scalar,    // one value
    repeated,  // a key of a repeated group (the time ranges of 4.8...): one
               // value per repetition, in order; the last is the key's
               // value as a single number, as the decoders take it
    list,      // a list (pl, the ensemble members of 4.14...): one value per element
};

enum class key_kind : std::uint8_t {
    integer,     // unsigned, or sign and magnitude
    real,        // an IEEE float (edition 2) or an IBM float (edition 1)
    identifier,  // 16 octets (a uuid): `raw` the first 8, `raw_tail` the last 8
};

struct key_datum {
    bool missing;  // all bits set where the key can be missing
    std::int64_t integer;
    double real;
    std::uint64_t raw;
    std::uint64_t raw_tail;
};

struct key_entry {
    const char* name;  // a static string
    key_form form;
    key_kind kind;
    // The name is also a fixed key's (field_keys.h): see shown_name.
    bool fixed_name;
    std::uint16_t name_length;  // strlen(name), for those who write it often
    std::uint32_t first;  // of its values in key_set::data
    std::uint32_t count;
};

// The keys of one section, in the order of their first octet. Built once
// per section; the fields that section is in force for share it.
struct key_set {
    // 3, 4 or 5 for edition 2; for edition 1, 2 (the grid description
    // section) or 4 (the binary data section, with the bitmap section's
    // keys and decimalScaleFactor of the product definition section).
    std::uint8_t section = 0;
    // Edition 2: how the layout reader ended (unknown_template: the header
    // keys alone; truncated: the keys before the section ended). Edition 1:
    // ok, or truncated where the section is shorter than its keys.
    layout_status status = layout_status::ok;
    std::uint64_t template_number = 0;  // edition 2
    std::vector<key_entry> keys;
    std::vector<key_datum> data;

    // The entry named `name`, or nullptr.
    const key_entry* find(const char* name) const noexcept;
};

// The key set of a section the layout reader read: every key but the
// section's length and number (the byte map gives them), in order.
void keys_from_layout(const layout_reading& reading, std::uint8_t section, key_set& out);

// Appends to `out` the vertical coordinates of an edition 2 section 4
// (`bytes`, `size` octets of it, as the layout reader read it into
// `reading`): the NV 4-octet floats after its template, as the list `pv`,
// where the section holds them all; nothing otherwise.
void add_vertical_coordinates(const std::uint8_t* bytes, std::size_t size,
                              const layout_reading& reading, key_set& out);

// Edition 1's grid description section, `size` octets of it at `bytes`
// (its stated length at most): the keys of its data representation type
// (0, 4, 10, 14, 20, 24, 30, 34 lat/lon and Gaussian grids, 1 Mercator, 3
// Lambert, 5 polar stereographic, 50, 60, 70, 80 spherical harmonics; for
// any other only the three header keys), then `pv` (the vertical
// coordinates, IBM floats) and `pl` (the points per row of a reduced grid)
// where it holds them.
void grib1_grid_keys(const std::uint8_t* bytes, std::size_t size, key_set& out);

// Edition 1's data keys: decimalScaleFactor (octets 27-28 of the product
// definition section, `pds`), then those of the bitmap section's first 6
// octets (`bitmap`, nullptr when there is none), then those of the binary
// data section's first 11 (`data`). `*_size` octets are readable of each.
void grib1_data_keys(const std::uint8_t* pds, std::size_t pds_size, const std::uint8_t* bitmap,
                     std::size_t bitmap_size, const std::uint8_t* data, std::size_t data_size,
                     key_set& out);

// Sets each fixed key of section 4 (parameterCategory to lengthOfTimeRange)
// that `f` lacks and the product section's keys `s` hold as a value, not
// missing (a repeated key's last): the product templates the fixed reader
// does not know give their fixed keys too, from their layouts.
void fixed_keys_from_layout(field& f, const key_set& s) noexcept;

// The value of the key named `name` of field `f` of a message of `edition`
// as one whole number: a fixed key (field_keys.h), or any key of the
// field's sections (a repeated key's last value, as the decoders give it);
// bitmapPresent too (1 or 0). False when the field does not hold it, holds
// it as missing, or holds a list or a real under that name.
bool key_value(const field& f, const char* name, std::int64_t& value) noexcept;

// The key named `name` among a field's keys, or nullptr: where a key that
// is no fixed key is found (the grid's first, then the product's, then the
// data representation's).
const key_entry* find_key(const field& f, const char* name, const key_set** in) noexcept;

// The name a key of a field's sections is shown under beside the fixed
// keys (JSON, Python): its own; NAME + "List" for a repeated or list key
// that is also a fixed key (the fixed key holds its last value: the time
// ranges' typeOfStatisticalProcessing...); "" for a scalar one (the fixed
// key gives it).
std::string shown_name(const key_entry& e);

// gridType as the decoders name the grid: "regular_ll", "reduced_gg"...;
// nullptr when the field holds no grid, or a template that has no name.
const char* grid_type(const field& f, std::int32_t edition) noexcept;

// packingType as the decoders name the data's packing: "grid_simple",
// "grid_complex_spatial_differencing"...; nullptr as for grid_type.
const char* packing_type(const field& f, std::int32_t edition) noexcept;

// Whether any field of either edition may hold a key named `name` (a fixed
// key, a key of any template's layout, of edition 1's sections, or a
// derived one); for a selection. `highest` is then the largest number its
// octets can write (the widest among the templates), `can_be_missing`
// whether all bits set means missing in some template; `text` whether its
// values are words (gridType, packingType).
struct key_description {
    std::uint64_t highest = 0;
    bool is_signed = false;
    bool can_be_missing = false;
    bool text = false;
};
bool describe_key(const char* name, key_description& out) noexcept;

}  // namespace edp

#endif
