#include "fields/fields.h"

#include <cstring>
#include <limits>

#include "fields/grib2_templates.h"
#include "scan/grib.h"

namespace edp {

namespace {

using k = field_key;

// Every GRIB2 section after section 0 begins with its length (4 octets)
// and its number (1 octet).
constexpr std::size_t section_header_size = 5;
// The octets of each section that hold the keys read here: section 1 to
// typeOfProcessedData (octet 21), section 3 to the grid template number
// (octets 13-14), section 5 to its template number (octets 10-11), section
// 4 to the last key of the longest template read.
constexpr std::size_t section1_keys_end = 21;
constexpr std::size_t section3_keys_end = 14;
constexpr std::size_t section5_keys_end = 11;
constexpr std::size_t section4_keys_end = product_template_keys_end;
// A section this long or shorter is read whole in one read together with
// the header of the next: one read per section for the usual messages. A
// longer one (a local section, a grid with a list of points, a bitmap) has
// only its keys read, and the next header apart.
constexpr std::size_t whole_section_limit = 256;
// What the first read of an edition 2 message takes: section 0 (16
// octets), a section 1 of 21 octets and the header of the section after.
constexpr std::size_t grib2_head_size = 16 + section1_keys_end + section_header_size;
// Edition 1: the product definition section holds every key in its first
// 28 octets, and is never shorter in a well-formed message.
constexpr std::size_t grib1_pds_keys_end = 28;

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

// The octets read of one section, addressed by octet number from 1 as the
// format numbers them. Every access is checked against what was read.
class octets {
public:
    octets(const unsigned char* p, std::size_t have) : p_(p), have_(have) {}

    bool holds(std::size_t octet, std::size_t width) const {
        return octet >= 1 && width <= 8 && octet - 1 + width <= have_;
    }
    // Big-endian unsigned of `width` octets from `octet`; false when not read.
    bool raw(std::size_t octet, std::size_t width, std::uint64_t& v) const {
        if (!holds(octet, width)) return false;
        v = 0;
        for (std::size_t i = 0; i < width; ++i) v = v << 8 | p_[octet - 1 + i];
        return true;
    }
    static bool all_ones(std::uint64_t v, std::size_t width) {
        return v == (width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1);
    }
    // The key as an unsigned number; absent when not read or "missing".
    void unsigned_key(field& f, field_key key, std::size_t octet, std::size_t width) const {
        std::uint64_t v = 0;
        if (raw(octet, width, v) && !all_ones(v, width))
            f.set(key, static_cast<std::int64_t>(v));
        else
            f.clear(key);
    }
    // The key as GRIB2 writes negative numbers: the top bit is the sign,
    // the rest the magnitude. All bits set is "missing", not -max.
    void signed_key(field& f, field_key key, std::size_t octet, std::size_t width) const {
        std::uint64_t v = 0;
        if (!raw(octet, width, v) || all_ones(v, width)) {
            f.clear(key);
            return;
        }
        const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
        const auto magnitude = static_cast<std::int64_t>(v & (sign - 1));
        f.set(key, (v & sign) ? -magnitude : magnitude);
    }
    // The key exactly as held, all bits set included (edition 1 has no
    // general "missing": 255 is a code figure of its own in its tables).
    void plain_key(field& f, field_key key, std::size_t octet, std::size_t width) const {
        std::uint64_t v = 0;
        if (raw(octet, width, v))
            f.set(key, static_cast<std::int64_t>(v));
        else
            f.clear(key);
    }

private:
    const unsigned char* p_;
    std::size_t have_;
};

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
        // The first (outermost) time range the template gives.
        s.unsigned_key(f, k::typeOfStatisticalProcessing, t->statistics, 1);
        s.unsigned_key(f, k::indicatorOfUnitForTimeRange, t->statistics + 2u, 1);
        s.unsigned_key(f, k::lengthOfTimeRange, t->statistics + 3u, 4);
    }
}

void section5_keys(field& f, const octets& s) {
    s.unsigned_key(f, k::numberOfValues, 6, 4);
    s.unsigned_key(f, k::dataRepresentationTemplateNumber, 10, 2);
}

// Which sections may follow which in edition 2: 0-1, 1-2, 1-3, 2-3, 3-4,
// 4-5, 5-6, 6-7, and after 7 a new field from 2, 3 or 4 (or the end).
bool may_follow(unsigned previous, unsigned next) {
    switch (previous) {
        case 0: return next == 1;
        case 1: return next == 2 || next == 3;
        case 7: return next == 2 || next == 3 || next == 4;
        default: return next == previous + 1 && next <= 7;
    }
}

// One walk over one message.
class walk {
public:
    walk(source& from, const message& m, message_fields& out)
        : from_(from),
          start_(m.start),
          end_(m.start + static_cast<std::int64_t>(m.length)),
          out_(out) {}

    bool grib2();
    bool grib1();
    const field& current() const { return current_; }

private:
    // Reads `size` octets (at most sizeof buffer_) at file offset `at` into
    // buffer_ + `into`; false, with the problem set, when they lie outside
    // the message or cannot all be read.
    bool fetch(std::int64_t at, std::size_t into, std::size_t size) {
        if (size == 0) return true;
        if (at >= head_at_ && at - head_at_ <= static_cast<std::int64_t>(head_size_) &&
            size <= head_size_ - static_cast<std::size_t>(at - head_at_) &&
            size <= sizeof buffer_ - into) {
            std::memcpy(buffer_ + into, head_ + (at - head_at_), size);
            return true;
        }
        if (at < start_ || size > sizeof buffer_ - into || at > end_ ||
            static_cast<std::int64_t>(size) > end_ - at)
            return stop(at, "section runs past the end of the message");
        const source::read_result r = from_.read_at(at, buffer_ + into, size);
        if (r.error != 0) {
            out_.error = r.error;
            return stop(at, "read failed");
        }
        if (r.count < size)
            return stop(at + static_cast<std::int64_t>(r.count), "source ends inside the message");
        return true;
    }
    bool stop(std::int64_t at, const char* why) {
        if (out_.problem == nullptr) {
            out_.problem = why;
            out_.stopped_at = at;
        }
        return false;
    }
    bool note_section(unsigned number, std::int64_t at, std::uint64_t length) {
        if (out_.sections.size() >= 8 * max_fields_per_message)
            return stop(at, "too many sections");
        out_.sections.push_back({static_cast<std::uint8_t>(number), at, length});
        return true;
    }
    bool finish_field() {
        if (out_.fields.size() >= max_fields_per_message) return false;
        out_.fields.push_back(current_);
        ++current_.number;
        return true;
    }

    source& from_;
    std::int64_t start_;
    std::int64_t end_;
    message_fields& out_;
    field current_;
    // A section header and the section after it, and the next header: a
    // whole short section, or the keys of a long one.
    unsigned char buffer_[section_header_size + whole_section_limit + section_header_size];
    // The message's first octets, read at once when they can be: section 0,
    // a section 1 of the usual 21 octets and the header after it.
    unsigned char head_[grib2_head_size];
    std::int64_t head_at_ = 0;
    std::size_t head_size_ = 0;
};

bool walk::grib2() {
    const std::int64_t trailer_at = end_ - static_cast<std::int64_t>(trailer_size);
    current_.number = 1;
    // Section 0, section 1 and the header after it, in one read. Octets
    // past a shorter section 1 are never section 7's data: sections 1 and
    // 3 to 6 take at least 5 octets each, so that data starts at octet 47
    // at the earliest.
    if (trailer_at - start_ < static_cast<std::int64_t>(grib2_indicator_size + section_header_size))
        return stop(start_, "message too short for section 1");
    const std::int64_t before_end = trailer_at - start_;
    const std::size_t first = before_end < static_cast<std::int64_t>(grib2_head_size)
                                 ? static_cast<std::size_t>(before_end)
                                 : grib2_head_size;
    if (!fetch(start_, 0, first)) return false;
    std::memcpy(head_, buffer_, first);
    head_at_ = start_;
    head_size_ = first;
    note_section(0, start_, grib2_indicator_size);
    octets(buffer_, grib2_indicator_size).unsigned_key(current_, k::discipline, 7, 1);
    std::memmove(buffer_, buffer_ + grib2_indicator_size, section_header_size);

    std::int64_t at = start_ + static_cast<std::int64_t>(grib2_indicator_size);
    unsigned previous = 0;
    for (;;) {
        // buffer_ holds the header of the section at `at`.
        std::uint64_t length = 0, number = 0;
        octets head(buffer_, section_header_size);
        head.raw(1, 4, length);
        head.raw(5, 1, number);
        if (length < section_header_size) return stop(at, "section shorter than its header");
        if (!may_follow(previous, static_cast<unsigned>(number)))
            return stop(
                at, number == 0 || number > 7 ? "not a section number" : "section out of order");
        if (length > static_cast<std::uint64_t>(trailer_at - at))
            return stop(at, "section runs past the end of the message");
        if (!note_section(static_cast<unsigned>(number), at, length)) return false;
        const std::int64_t next = at + static_cast<std::int64_t>(length);
        const bool last = next == trailer_at;
        if (!last && trailer_at - next < static_cast<std::int64_t>(section_header_size))
            return stop(next, "too few octets before the end section for a section");

        if (number == 7) {
            // Only the header: the data are never read.
            if (!finish_field()) return stop(at, "too many fields");
            if (last) return true;
            if (!fetch(next, 0, section_header_size)) return false;
        } else {
            std::size_t keys_end = section_header_size;
            if (number == 1) keys_end = section1_keys_end;
            if (number == 3) keys_end = section3_keys_end;
            if (number == 4) keys_end = section4_keys_end;
            if (number == 5) keys_end = section5_keys_end;
            const std::size_t wanted =
                length <= whole_section_limit ? static_cast<std::size_t>(length) : keys_end;
            const std::size_t have = wanted < length ? wanted : static_cast<std::size_t>(length);
            const bool header_too = !last && have == length;
            if (!fetch(at + static_cast<std::int64_t>(section_header_size), section_header_size,
                       have - section_header_size + (header_too ? section_header_size : 0)))
                return false;
            const octets s(buffer_, have);
            switch (number) {
                case 1: section1_keys(current_, s); break;
                case 3: section3_keys(current_, s); break;
                case 4: section4_keys(current_, s); break;
                case 5: section5_keys(current_, s); break;
                default: break;
            }
            if (number == 4) current_.product_offset = at;
            if (last) return stop(next, "message ends before section 7");
            if (header_too)
                std::memmove(buffer_, buffer_ + have, section_header_size);
            else if (!fetch(next, 0, section_header_size))
                return false;
        }
        previous = static_cast<unsigned>(number);
        at = next;
    }
}

bool walk::grib1() {
    current_.number = 1;
    const std::size_t want = grib1_indicator_size + grib1_pds_keys_end;
    if (end_ - start_ < static_cast<std::int64_t>(want + trailer_size))
        return stop(start_, "message too short for its product definition section");
    if (!fetch(start_, 0, want)) return false;
    const std::int64_t pds_at = start_ + static_cast<std::int64_t>(grib1_indicator_size);
    std::uint64_t length = 0;
    octets(buffer_ + grib1_indicator_size, want - grib1_indicator_size).raw(1, 3, length);
    note_section(0, start_, grib1_indicator_size);
    note_section(1, pds_at, length);
    current_.product_offset = pds_at;
    if (length > static_cast<std::uint64_t>(end_ - pds_at) - trailer_size)
        return stop(pds_at, "section runs past the end of the message");
    // Octets past a section shorter than its keys belong to what follows it:
    // such keys are absent.
    const std::size_t have =
        length < grib1_pds_keys_end ? static_cast<std::size_t>(length) : grib1_pds_keys_end;
    const octets s(buffer_ + grib1_indicator_size, have);
    s.plain_key(current_, k::table2Version, 4, 1);
    s.plain_key(current_, k::centre, 5, 1);
    s.plain_key(current_, k::generatingProcessIdentifier, 6, 1);
    s.plain_key(current_, k::gridDefinition, 7, 1);
    s.plain_key(current_, k::indicatorOfParameter, 9, 1);
    s.plain_key(current_, k::indicatorOfTypeOfLevel, 10, 1);
    std::uint64_t type = 0;
    if (s.raw(10, 1, type) && is_grib1_layer(type)) {
        s.plain_key(current_, k::topLevel, 11, 1);
        s.plain_key(current_, k::bottomLevel, 12, 1);
    } else {
        s.plain_key(current_, k::level, 11, 2);
    }
    // The year of the century (octet 13) counts from the start of the
    // century in octet 25: year 2000 is century 20, year 100.
    std::uint64_t century = 0;
    if (s.raw(25, 1, century) && century >= 1)
        date_keys(current_, s, 13, 1, (century - 1) * 100, false);
    s.plain_key(current_, k::unitOfTimeRange, 18, 1);
    s.plain_key(current_, k::P1, 19, 1);
    s.plain_key(current_, k::P2, 20, 1);
    s.plain_key(current_, k::timeRangeIndicator, 21, 1);
    s.plain_key(current_, k::subCentre, 26, 1);
    if (length < grib1_pds_keys_end)
        return stop(pds_at, "product definition section shorter than 28 octets");
    finish_field();
    return true;
}

struct template_numbers {
    std::uint16_t numbers[sizeof product_templates / sizeof product_templates[0]];
};
constexpr template_numbers numbers_of_templates() {
    template_numbers t{};
    for (std::size_t i = 0; i < sizeof product_templates / sizeof product_templates[0]; ++i)
        t.numbers[i] = product_templates[i].number;
    return t;
}
constexpr template_numbers templates_read = numbers_of_templates();

}  // namespace

template_list product_templates_read() noexcept {
    return {templates_read.numbers,
            sizeof templates_read.numbers / sizeof templates_read.numbers[0]};
}

bool read_fields(source& from, const message& found, message_fields& out) noexcept {
    out.fields.clear();
    out.sections.clear();
    out.problem = nullptr;
    out.stopped_at = 0;
    out.partial = field{};
    out.error = 0;
    walk w(from, found, out);
    bool ok = false;
    if (found.start < 0 ||
        found.length >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - found.start)) {
        out.problem = "message lies outside any file";
        out.stopped_at = found.start;
    } else if (found.edition == 2) {
        ok = w.grib2();
    } else if (found.edition == 1) {
        ok = w.grib1();
    } else {
        out.problem = "not an edition 1 or 2 message";
        out.stopped_at = found.start;
    }
    if (!ok) out.partial = w.current();
    return ok;
}

}  // namespace edp
