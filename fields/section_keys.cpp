#include "fields/section_keys.h"

namespace edp {

namespace {

using k = field_key;

// Edition 1 level types whose octets 11 and 12 are the top and the bottom
// of a layer, each one octet: the layers between two isobaric surfaces,
// heights above sea level, heights above ground, sigma, hybrid levels,
// depths, isentropic levels, pressure differences from ground and eta
// levels, and the high- and mixed-precision isobaric and sigma layers.
constexpr unsigned grib1_layer_types[] = {101, 104, 106, 108, 110, 112,
                                          114, 116, 120, 121, 128, 141};

bool is_grib1_layer(std::uint64_t type) {
    for (unsigned t : grib1_layer_types)
        if (type == t) return true;
    return false;
}

void clear_keys(field& f, field_key first, field_key last) {
    for (auto i = static_cast<std::size_t>(first); i <= static_cast<std::size_t>(last); ++i)
        f.clear(static_cast<field_key>(i));
}

// dataDate (YYYYMMDD) and dataTime (HHMM) from their parts; absent when a
// part is absent.
void date_keys(field& f, const octets& s, std::size_t year_octet, std::size_t year_width,
               std::uint64_t century_base, bool grib2) {
    std::uint64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    const bool date = s.raw(year_octet, year_width, year) &&
                      s.raw(year_octet + year_width, 1, month) &&
                      s.raw(year_octet + year_width + 1, 1, day) &&
                      !(grib2 && (octets::all_ones(year, year_width) ||
                                  octets::all_ones(month, 1) || octets::all_ones(day, 1)));
    if (date)
        f.set(k::dataDate,
              static_cast<std::int64_t>((century_base + year) * 10000 + month * 100 + day));
    else
        f.clear(k::dataDate);
    const bool time = s.raw(year_octet + year_width + 2, 1, hour) &&
                      s.raw(year_octet + year_width + 3, 1, minute) &&
                      !(grib2 && (octets::all_ones(hour, 1) || octets::all_ones(minute, 1)));
    if (time)
        f.set(k::dataTime, static_cast<std::int64_t>(hour * 100 + minute));
    else
        f.clear(k::dataTime);
}

}  // namespace

void section1_keys(field& f, const octets& s) {
    s.unsigned_key(f, k::centre, 6, 2);
    s.unsigned_key(f, k::subCentre, 8, 2);
    s.unsigned_key(f, k::masterTablesVersion, 10, 1);
    s.unsigned_key(f, k::localTablesVersion, 11, 1);
    s.unsigned_key(f, k::significanceOfReferenceTime, 12, 1);
    date_keys(f, s, 13, 2, 0, true);
    s.unsigned_key(f, k::productionStatusOfProcessedData, 20, 1);
    s.unsigned_key(f, k::typeOfProcessedData, 21, 1);
}

void section3_keys(field& f, const octets& s) {
    s.unsigned_key(f, k::numberOfDataPoints, 7, 4);
    s.unsigned_key(f, k::gridDefinitionTemplateNumber, 13, 2);
}

void section4_keys(field& f, const octets& s) {
    clear_keys(f, k::productDefinitionTemplateNumber, k::lengthOfTimeRange);
    std::uint64_t number = 0;
    if (!s.raw(8, 2, number)) return;
    if (!octets::all_ones(number, 2))
        f.set(k::productDefinitionTemplateNumber, static_cast<std::int64_t>(number));
    const product_template* t = find_product_template(number);
    if (t == nullptr) return;
    s.unsigned_key(f, k::parameterCategory, 10, 1);
    s.unsigned_key(f, k::parameterNumber, 11, 1);
    // The block every template read here shares, from the type of
    // generating process to the second fixed surface.
    const std::size_t g = t->generating_process;
    s.unsigned_key(f, k::typeOfGeneratingProcess, g, 1);
    s.unsigned_key(f, k::indicatorOfUnitOfTimeRange, g + 6, 1);
    s.signed_key(f, k::forecastTime, g + 7, 4);
    s.unsigned_key(f, k::typeOfFirstFixedSurface, g + 11, 1);
    s.signed_key(f, k::scaleFactorOfFirstFixedSurface, g + 12, 1);
    s.signed_key(f, k::scaledValueOfFirstFixedSurface, g + 13, 4);
    s.unsigned_key(f, k::typeOfSecondFixedSurface, g + 17, 1);
    s.signed_key(f, k::scaleFactorOfSecondFixedSurface, g + 18, 1);
    s.signed_key(f, k::scaledValueOfSecondFixedSurface, g + 19, 4);
    if (t->perturbation != 0) s.unsigned_key(f, k::perturbationNumber, t->perturbation, 1);
    if (t->ensemble_size != 0)
        s.unsigned_key(f, k::numberOfForecastsInEnsemble, t->ensemble_size, 1);
    if (t->statistics != 0) {
        // The last of the time ranges, as the decoders take it: the
        // number of ranges lies 5 octets before the first, and each takes
        // 12 octets. With no range (0) the keys are absent.
        std::uint64_t ranges = 1;
        if (!s.raw(t->statistics - 5u, 1, ranges) || ranges == 0) return;
        const std::size_t last = t->statistics + 12 * static_cast<std::size_t>(ranges - 1);
        s.unsigned_key(f, k::typeOfStatisticalProcessing, last, 1);
        s.unsigned_key(f, k::indicatorOfUnitForTimeRange, last + 2u, 1);
        s.unsigned_key(f, k::lengthOfTimeRange, last + 3u, 4);
    }
}

void section5_keys(field& f, const octets& s) {
    s.unsigned_key(f, k::numberOfValues, 6, 4);
    s.unsigned_key(f, k::dataRepresentationTemplateNumber, 10, 2);
}

void grib1_keys(field& f, const octets& s) {
    s.plain_key(f, k::table2Version, 4, 1);
    s.plain_key(f, k::centre, 5, 1);
    s.plain_key(f, k::generatingProcessIdentifier, 6, 1);
    s.plain_key(f, k::gridDefinition, 7, 1);
    s.plain_key(f, k::indicatorOfParameter, 9, 1);
    s.plain_key(f, k::indicatorOfTypeOfLevel, 10, 1);
    std::uint64_t type = 0;
    if (s.raw(10, 1, type) && is_grib1_layer(type)) {
        s.plain_key(f, k::topLevel, 11, 1);
        s.plain_key(f, k::bottomLevel, 12, 1);
        // The decoders' level of a layer is its top.
        s.plain_key(f, k::level, 11, 1);
    } else {
        s.plain_key(f, k::level, 11, 2);
    }
    // The year of the century (octet 13) counts from the start of the
    // century in octet 25: year 2000 is century 20, year 100.
    // Century 0 leaves no year to count from: the date is absent, the
    // hour and minute still hold.
    std::uint64_t century = 0;
    if (s.raw(25, 1, century)) {
        date_keys(f, s, 13, 1, century >= 1 ? (century - 1) * 100 : 0, false);
        if (century == 0) f.clear(k::dataDate);
    }
    s.plain_key(f, k::unitOfTimeRange, 18, 1);
    s.plain_key(f, k::P1, 19, 1);
    s.plain_key(f, k::P2, 20, 1);
    s.plain_key(f, k::timeRangeIndicator, 21, 1);
    s.plain_key(f, k::subCentre, 26, 1);
}

void octets::unsigned_key(field& f, field_key key, std::size_t octet, std::size_t width) const {
    std::uint64_t v = 0;
    if (raw(octet, width, v) && !all_ones(v, width))
        f.set(key, static_cast<std::int64_t>(v));
    else
        f.clear(key);
}

void octets::signed_key(field& f, field_key key, std::size_t octet, std::size_t width) const {
    std::uint64_t v = 0;
    if (!raw(octet, width, v) || all_ones(v, width)) {
        f.clear(key);
        return;
    }
    const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
    const auto magnitude = static_cast<std::int64_t>(v & (sign - 1));
    f.set(key, (v & sign) ? -magnitude : magnitude);
}

void octets::plain_key(field& f, field_key key, std::size_t octet, std::size_t width) const {
    std::uint64_t v = 0;
    if (raw(octet, width, v))
        f.set(key, static_cast<std::int64_t>(v));
    else
        f.clear(key);
}

}  // namespace edp
