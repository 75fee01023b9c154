#include "check/index_lines.h"

#include <string>

#include "fields/step.h"

namespace edp {

namespace {

// Reads a decimal number of at most 18 digits.
bool read_number(const char*& p, const char* end, std::int64_t& v) {
    const char* start = p;
    v = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - start < 18) v = v * 10 + (*p++ - '0');
    return p > start && (p == end || *p < '0' || *p > '9');
}

// The least of JSON that finds two keys of one object: strings with their
// escapes, numbers, literals, and nested objects and arrays skipped.
class json_line {
public:
    json_line(const char* p, const char* end) : p_(p), end_(end) {}

    // The top-level object's "_offset" and "_length" (whole numbers, not
    // negative) and the keys it states; false when the line is not one
    // object.
    bool parse(index_entry& e) {
        std::int64_t& offset = e.offset;
        std::int64_t& length = e.length;
        offset = length = -1;
        space();
        if (!take('{')) return false;
        space();
        if (take('}')) return end_of_line();
        for (;;) {
            std::string key;
            if (!string(&key)) return false;
            space();
            if (!take(':')) return false;
            space();
            if (key == "_offset" || key == "_length") {
                std::int64_t v = 0;
                if (!read_number(p_, end_, v)) return false;
                (key == "_offset" ? offset : length) = v;
            } else {
                const char* const from = p_;
                if (!value(0)) return false;
                state(key, from, e);
            }
            space();
            if (take('}')) return end_of_line();
            if (!take(',')) return false;
            space();
        }
    }

private:
    static constexpr int max_depth = 64;

    // Keeps a key that can be held against a message, when its value
    // (from `from` to here) is a string (its contents, as written) or a
    // number.
    void state(const std::string& key, const char* from, index_entry& e) {
        static constexpr index_key kept[] = {index_key::date, index_key::time, index_key::step,
                                             index_key::levelist};
        for (index_key k : kept) {
            if (key != index_key_name(k)) continue;
            const char* first = from;
            const char* last = p_;
            if (*first == '"') {
                ++first;
                --last;
            } else if (*first == '{' || *first == '[') {
                return;
            }
            e.keys.push_back({k, std::string(first, last)});
            return;
        }
    }

    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r')) ++p_;
    }
    bool take(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool end_of_line() {
        space();
        return p_ == end_;
    }
    bool string(std::string* into) {
        if (!take('"')) return false;
        while (p_ < end_ && *p_ != '"') {
            if (*p_ == '\\') {
                if (++p_ == end_) return false;
            }
            if (into != nullptr) into->push_back(*p_);
            ++p_;
        }
        return take('"');
    }
    bool value(int depth) {
        if (p_ == end_ || depth > max_depth) return false;
        if (*p_ == '"') return string(nullptr);
        if (*p_ == '{' || *p_ == '[') {
            const char close = *p_ == '{' ? '}' : ']';
            ++p_;
            space();
            if (take(close)) return true;
            for (;;) {
                if (close == '}') {
                    if (!string(nullptr)) return false;
                    space();
                    if (!take(':')) return false;
                    space();
                }
                if (!value(depth + 1)) return false;
                space();
                if (take(close)) return true;
                if (!take(',')) return false;
                space();
            }
        }
        // A number or a literal: up to what ends a value.
        const char* start = p_;
        while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ' && *p_ != '\t' &&
               *p_ != '\r')
            ++p_;
        return p_ > start;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

bool parse_noaa_line(const char* p, const char* end, index_entry& e) {
    if (!read_number(p, end, e.n)) return false;
    if (p < end && *p == '.') {
        ++p;
        if (!read_number(p, end, e.m) || e.m == 0) return false;
    }
    if (p == end || *p++ != ':') return false;
    if (!read_number(p, end, e.offset)) return false;
    if (p == end || *p++ != ':') return false;
    // The third field, "d=2011100800" as the inventories of both editions
    // write it.
    const char* field_end = p;
    while (field_end < end && *field_end != ':') ++field_end;
    if (field_end - p > 2 && p[0] == 'd' && p[1] == '=')
        e.keys.push_back({index_key::d, std::string(p + 2, field_end)});
    return true;
}

bool parse_ecmwf_line(const char* p, const char* end, index_entry& e) {
    return json_line(p, end).parse(e);
}

const char* index_key_name(index_key key) noexcept {
    switch (key) {
        case index_key::d: return "d";
        case index_key::date: return "date";
        case index_key::time: return "time";
        case index_key::step: return "step";
        case index_key::levelist: return "levelist";
    }
    return "unknown";
}

namespace {

// `scaled` x 10^-`factor` when it is a whole number of at most 18 digits.
bool whole(std::int64_t scaled, std::int64_t factor, std::int64_t& out) {
    if (factor > 18 || factor < -18) {
        out = 0;
        return scaled == 0;
    }
    std::int64_t power = 1;
    for (std::int64_t i = 0; i < (factor < 0 ? -factor : factor); ++i) power *= 10;
    if (factor >= 0) {
        if (scaled % power != 0) return false;
        out = scaled / power;
        return true;
    }
    constexpr std::int64_t limit = 999999999999999999;
    if (scaled > limit / power || scaled < -limit / power) return false;
    out = scaled * power;
    return true;
}

// The whole number `text` states: digits alone, at most 18.
bool stated_number(const std::string& text, std::int64_t& v) {
    const char* p = text.data();
    const char* const end = p + text.size();
    return !text.empty() && read_number(p, end, v) && p == end;
}

// `v` (not negative) in at least `width` digits, zeros in front.
std::string digits(std::int64_t v, std::size_t width) {
    std::string out = std::to_string(v);
    if (out.size() < width) out.insert(0, width - out.size(), '0');
    return out;
}

}  // namespace

field_facts facts_of(const field& f, std::int32_t edition) noexcept {
    using k = field_key;
    field_facts facts;
    facts.date = f.get(k::dataDate, -1);
    facts.time = f.get(k::dataTime, -1);
    const field_step step = step_of(f, edition);
    if (step.known && step.unit == step_unit::hour) {
        facts.step_known = true;
        facts.step_start = step.start;
        facts.step_end = step.end;
    }
    if (edition == 2 && f.has(k::typeOfFirstFixedSurface) &&
        f.has(k::scaledValueOfFirstFixedSurface) && f.has(k::scaleFactorOfFirstFixedSurface)) {
        // The index writes an isobaric level in hPa, a potential vorticity
        // one in PVU (10^-6 K m2 kg-1 s-1), others in the value's own unit.
        const std::int64_t type = f.get(k::typeOfFirstFixedSurface);
        const std::int64_t shift = type == 100 ? 2 : type == 109 ? -6 : 0;
        facts.level_known = whole(f.get(k::scaledValueOfFirstFixedSurface),
                                  f.get(k::scaleFactorOfFirstFixedSurface) + shift, facts.level);
    } else if (edition == 1 && f.has(k::level) && f.get(k::indicatorOfTypeOfLevel) != 117) {
        // Edition 1 writes an isobaric level in hPa already; a potential
        // vorticity one (117) in 10^-9 units, which the index does not use.
        facts.level_known = true;
        facts.level = f.get(k::level);
    }
    return facts;
}

bool contradicts(const stated_key& stated, const std::vector<field_facts>& fields,
                 std::string& message_value) {
    if (fields.empty()) return false;
    const field_facts& first = fields.front();
    const std::string& text = stated.value;
    std::int64_t v = 0;
    switch (stated.key) {
        case index_key::d: {
            // YYYYMMDDHH, or YYMMDDHH as an edition 1 inventory writes it.
            if (first.date < 0 || first.time < 0 || !stated_number(text, v)) return false;
            if (text.size() != 10 && text.size() != 8) return false;
            const std::int64_t held =
                (text.size() == 10 ? first.date : first.date % 1000000) * 100 + first.time / 100;
            if (v == held) return false;
            message_value = digits(held, text.size());
            return true;
        }
        case index_key::date:
            if (first.date < 0 || !stated_number(text, v) || v == first.date) return false;
            message_value = digits(first.date, 8);
            return true;
        case index_key::time: {
            // HHMM, or the hour alone ("0", "12").
            if (first.time < 0 || !stated_number(text, v)) return false;
            if (text.size() <= 2) v *= 100;
            if (v == first.time) return false;
            message_value = digits(first.time, 4);
            return true;
        }
        case index_key::step: {
            // "72", the end of the interval as the index writes it, or
            // "66-72".
            std::int64_t start = -1, end = 0;
            const std::size_t dash = text.find('-');
            if (dash == std::string::npos) {
                if (!stated_number(text, end)) return false;
            } else if (!stated_number(text.substr(0, dash), start) ||
                       !stated_number(text.substr(dash + 1), end)) {
                return false;
            }
            const field_facts* known = nullptr;
            for (const field_facts& f : fields) {
                if (!f.step_known) continue;
                if (f.step_end == end && (start < 0 || f.step_start == start)) return false;
                if (known == nullptr) known = &f;
            }
            if (known == nullptr) return false;
            // As stepRange writes it: "72" for an instant.
            message_value = start < 0 || known->step_start == known->step_end
                                ? std::to_string(known->step_end)
                                      : std::to_string(known->step_start) + "-" +
                                            std::to_string(known->step_end);
            return true;
        }
        case index_key::levelist: {
            if (!stated_number(text, v)) return false;
            const field_facts* known = nullptr;
            for (const field_facts& f : fields) {
                if (!f.level_known) continue;
                if (f.level == v) return false;
                if (known == nullptr) known = &f;
            }
            if (known == nullptr) return false;
            message_value = std::to_string(known->level);
            return true;
        }
    }
    return false;
}

}  // namespace edp
