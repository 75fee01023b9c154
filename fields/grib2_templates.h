// Where the keys lie in the product definition templates that the field
// reader reads. Octets are numbered from 1 within section 4, as the
// templates number them.
//
// The layouts are taken from the WMO's published GRIB2 template documents
// (MIT licence; its notice is kept beside this file, in
// grib2_templates.LICENSE.md). Each template below
// was checked octet by octet against its document; a template is listed
// only when every key it gives lies at a fixed octet.
#ifndef EDPROBE_FIELDS_GRIB2_TEMPLATES_H
#define EDPROBE_FIELDS_GRIB2_TEMPLATES_H

#include <cstddef>
#include <cstdint>

namespace edp {

// One template. Every template read here holds the parameter category and
// number at octets 10 and 11, and then, from `generating_process` on, the
// same block as template 4.0 holds from octet 12:
//   +0 type of generating process, +6 unit of time range, +7..+10 forecast
//   time, +11 type of first fixed surface, +12 its scale factor, +13..+16
//   its scaled value, +17..+22 the same for the second surface.
// `perturbation` and `ensemble_size` are the octets of the perturbation
// number and the number of forecasts in the ensemble (one octet each), 0
// when the template has none. `statistics` is the octet of the statistical
// process of the first (outermost) time range, 0 when none; its unit of
// time is 2 octets further and its length (4 octets) 3 further; the number
// of time ranges 5 octets before it, and each range takes 12 octets.
struct product_template {
    std::uint16_t number;
    std::uint8_t generating_process;
    std::uint8_t perturbation;
    std::uint8_t ensemble_size;
    std::uint8_t statistics;
};

// In ascending order of number.
inline constexpr product_template product_templates[] = {
    {0, 12, 0, 0, 0},    // at a point in time
    {1, 12, 36, 37, 0},  // individual ensemble member
    {2, 12, 0, 36, 0},   // derived from all ensemble members
    {3, 12, 0, 36, 0},   // derived from a cluster, rectangular area
    {4, 12, 0, 36, 0},   // derived from a cluster, circular area
    {5, 12, 0, 0, 0},    // probability
    {6, 12, 0, 0, 0},    // percentile
    {7, 12, 0, 0, 0},    // analysis or forecast error
    {8, 12, 0, 0, 47},   // average, accumulation... over a time interval
    {9, 12, 0, 0, 60},   // probability over a time interval
    {10, 12, 0, 0, 48},  // percentile over a time interval
    {11, 12, 36, 37, 50},  // ensemble member over a time interval
    {12, 12, 0, 36, 49},     // derived from all members over a time interval
    {40, 14, 0, 0, 0},      // atmospheric chemical constituents
    {41, 14, 38, 39, 0},    // the same, ensemble member
    {42, 14, 0, 0, 49},     // the same, over a time interval
    {43, 14, 38, 39, 52},   // the same, ensemble member over a time interval
    {60, 12, 36, 37, 0},    // ensemble reforecast
    {61, 12, 36, 37, 57},   // ensemble reforecast over a time interval
};

// The octet after the last key of any template above: the statistics of
// template 4.9 end at octet 66.
constexpr std::size_t product_template_keys_end = 66;

inline const product_template* find_product_template(std::uint64_t number) {
    for (const product_template& t : product_templates)
        if (t.number == number) return &t;
    return nullptr;
}

}  // namespace edp

#endif
