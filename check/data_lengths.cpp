/*
 * Works out the fewest octets a field's data section must have for the number of values its caller
 * gives, from the packing keys alone and without reading any data. data_need2 chooses by data
 * representation template and data_need1 by the flag bits; both fetch keys through key and fill
 * the result through needs, with a phrase that says what the octets hold. False means that no need
 * could be worked out, because a key is absent or out of range or the packing is not covered, and
 * the caller's data_need is then left as it was.
 */
#include "check/data_lengths.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "fields/template_keys.h"

namespace edp::lengths {

// Text beyond 199 characters is cut off.
std::string said(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A negative value counts as absent, so the unsigned arithmetic on these keys never starts from a
// wrapped number; `value` is unchanged on false.
bool key(const field& f, const char* name, std::uint64_t& value) noexcept {
    std::int64_t v = 0;
    if (!key_value(f, name, v) || v < 0) return false;
    value = static_cast<std::uint64_t>(v);
    return true;
}

namespace {

std::string values_of(std::uint64_t n, std::uint64_t width) {
    return said("its %" PRIu64 " values of %" PRIu64 " bits", n, width);
}

bool needs(data_need& need, std::uint64_t header, std::uint64_t octets, std::string of) {
    need = {header, octets, std::move(of)};
    return true;
}

// Complex packing: before the values, each run padded to an octet, the
// spatial differencing's descriptors (5.3), then each group's reference,
// width and scaled length; each value takes at least the groups' reference
// width.
bool complex_need(const field& f, std::uint64_t values, bool spatial, data_need& need) {
    // For example, 1000 values in 10 groups, with 12 reference bits, 4 width bits, 5 length bits
    // and a least width of 3, take 15 + 5 + 7 + 375 = 402 octets.
    std::uint64_t groups = 0, ref_bits = 0, width_bits = 0, length_bits = 0, least = 0;
    if (values == 0 || !key(f, "numberOfGroupsOfDataValues", groups) ||
        !key(f, "bitsPerValue", ref_bits) ||
        !key(f, "numberOfBitsUsedForTheGroupWidths", width_bits) ||
        !key(f, "numberOfBitsForScaledGroupLengths", length_bits) ||
        !key(f, "referenceForGroupWidths", least) || groups == 0 || groups > values)
        return false;
    std::uint64_t octets = 0;
    if (spatial) {
        std::uint64_t order = 0, extra = 0;
        if (!key(f, "orderOfSpatialDifferencing", order) ||
            !key(f, "numberOfOctetsExtraDescriptors", extra))
            return false;
        // One descriptor for each order and one more: order 2 with descriptors of 2 octets adds 2
        // * 3 = 6.
        octets = extra * (order + 1);
    }
    octets += octets_of(groups * ref_bits) + octets_of(groups * width_bits) +
              octets_of(groups * length_bits) + octets_of(values * least);
    // With a reference width of 0 the values may take no bits at all, so only the descriptors can
    // be demanded.
    if (least == 0)
        return needs(need, 5, octets, said("the descriptors of its %" PRIu64 " groups", groups));
    return needs(need, 5, octets,
                 said("its %" PRIu64 " groups' descriptors and %" PRIu64
                      " values of at least %" PRIu64 " bits",
                      groups, values, least));
}

}  // namespace

bool data_need2(const field& f, std::uint64_t values, data_need& need) {
    if (!f.has(field_key::dataRepresentationTemplateNumber)) return false;
    std::uint64_t width = 0;
    switch (f.get(field_key::dataRepresentationTemplateNumber)) {
        case 0:
        case 61:
            if (!key(f, "bitsPerValue", width)) return false;
            return needs(need, 5, octets_of(values * width), values_of(values, width));
        case 4: {
            std::uint64_t precision = 0;
            if (!key(f, "precision", precision) || precision < 1 || precision > 3) return false;
            width = std::uint64_t{16} << precision;  // 32, 64, 128
            return needs(need, 5, values * (width / 8), values_of(values, width));
        }
        case 50:
            // The first real is in section 5.
            if (!key(f, "bitsPerValue", width) || values == 0) return false;
            // Zero values were turned away above, since values - 1 would wrap.
            return needs(need, 5, octets_of((values - 1) * width), values_of(values - 1, width));
        case 51: {
            std::uint64_t subset = 0, precision = 0;
            if (!key(f, "bitsPerValue", width) || !key(f, "TS", subset) ||
                !key(f, "unpackedSubsetPrecision", precision) || subset > values ||
                (precision != 1 && precision != 2))
                return false;
            // Unpacked values take 4 octets at precision 1 and 8 at precision 2. With 100 values,
            // 10 of them unpacked at precision 1 and a width of 16, that is 40 + 180 = 220 octets.
            // The test of subset against values keeps the difference from wrapping.
            return needs(need, 5, subset * precision * 4 + octets_of((values - subset) * width),
                         said("its %" PRIu64 " unpacked and %" PRIu64 " packed values of %" PRIu64
                              " bits",
                              subset, values - subset, width));
        }
        case 2: return complex_need(f, values, false, need);
        case 3: return complex_need(f, values, true, need);
        default: return false;
    }
}

bool data_need1(const field& f, std::uint64_t values, bool spectral, data_need& need) {
    std::uint64_t flags = 0, width = 0;
    if (!key(f, "dataFlag", flags) || !key(f, "bitsPerValue", width)) return false;
    // Octet 4's first bits: spherical harmonics, complex packing.
    const bool harmonics = (flags & 0x80) != 0, complex = (flags & 0x40) != 0;
    if (!harmonics && !complex)
        return needs(need, 11, octets_of(values * width), values_of(values, width));
    // The first coefficient is stored unpacked within the 15 octets, so 100 values of 16 bits need
    // 99 * 2 = 198 more.
    if (harmonics && !complex && spectral && values > 0)
        return needs(need, 15, octets_of((values - 1) * width), values_of(values - 1, width));
    return false;
}

}  // namespace edp::lengths
