#include "select.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "fields/template_keys.h"

namespace edp::cli {

namespace {

enum class number { whole, too_large, other };

// `text` as a whole number (an optional sign, then digits).
number whole_number(const std::string& text, std::int64_t& value) {
    const std::size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return number::other;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE) return number::too_large;
    if (end != text.c_str() + text.size()) return number::other;
    value = v;
    return number::whole;
}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find(at, from);
        parts.push_back(text.substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos) return parts;
        from = end + 1;
    }
}

const char* const missing_word = "missing";

// What to write instead of giving a key twice: for two "=", one with both
// sets of alternatives; for two "!=", likewise; for one of each, once.
std::string given_twice(const std::string& name, const selection::condition& first,
                        const selection::condition& second) {
    std::string error = name + " is given twice (" + first.text + ", " + second.text + ")";
    if (first.negated != second.negated) return error + ": give each key once";
    const auto alternatives = [](const selection::condition& c) {
        return c.text.substr(c.text.find('=') + 1);
    };
    const std::string joined = name + (first.negated ? "!=" : "=") + alternatives(first) + "/" +
                               alternatives(second);
    if (first.negated) return error + ": for neither, write " + joined;
    return error + ": a field has one value of it; for either, write " + joined;
}

}  // namespace

bool selection::takes(const field& f) const {
    // Only an edition 1 field holds table2Version (it is never missing).
    const std::int32_t edition = f.has(field_key::table2Version) ? 1 : 2;
    return std::all_of(conditions.begin(), conditions.end(), [&](const condition& c) {
        bool among = false;
        if (c.name.empty()) {
            among = f.has(c.key)
                        ? std::find(c.values.begin(), c.values.end(), f.get(c.key)) != c.values.end()
                        : c.missing;
        } else if (!c.words.empty() || c.name == "gridType" || c.name == "packingType") {
            const char* word = c.name == "gridType" ? grid_type(f, edition) : packing_type(f, edition);
            among = word != nullptr
                        ? std::find(c.words.begin(), c.words.end(), word) != c.words.end()
                        : c.missing;
        } else {
            std::int64_t v = 0;
            among = key_value(f, c.name.c_str(), v)
                        ? std::find(c.values.begin(), c.values.end(), v) != c.values.end()
                        : c.missing;
        }
        return among != c.negated;
    });
}

bool parse_selection(const std::string& text, selection& into, std::string& error) {
    for (const std::string& pair : split(text, ',')) {
        const std::size_t equals = pair.find('=');
        const bool negated = equals != std::string::npos && equals > 0 && pair[equals - 1] == '!';
        const std::size_t name_end = negated ? equals - 1 : equals;
        if (equals == std::string::npos || name_end == 0) {
            error = "invalid selection '" + pair + "': expected KEY=VALUE or KEY!=VALUE";
            return false;
        }
        const std::string name = pair.substr(0, name_end);
        const std::string op = negated ? "!=" : "=";
        selection::condition c{};
        c.negated = negated;
        c.text = pair;
        field_key_range range{};
        key_description described;
        if (field_key_named(name.c_str(), c.key)) {
            range = range_of(c.key);
        } else if (describe_key(name.c_str(), described)) {
            c.name = name;
            const std::int64_t highest = static_cast<std::int64_t>(described.highest);
            range = {described.is_signed ? -highest : 0, highest, false, 0};
            if (described.can_be_missing && !described.is_signed)
                range = {0, highest, true, highest};
        } else {
            error = "unknown key '" + name + "' in selection '" + pair + "'";
            return false;
        }
        for (const std::string& value : split(pair.substr(equals + 1), '/')) {
            if (value == missing_word) {
                c.missing = true;
                continue;
            }
            if (described.text) {
                c.words.push_back(value);
                continue;
            }
            std::int64_t v = 0;
            const number n = whole_number(value, v);
            if (n == number::other) {
                error = "invalid value '" + value + "' for " + name +
                        ": expected a whole number or '" + missing_word + "'";
                return false;
            }
            if (n == number::too_large || v < range.lowest || v > range.highest) {
                error = name + op + value + ": " + name + " holds a value of " +
                        std::to_string(range.lowest) + " to " + std::to_string(range.highest);
                return false;
            }
            if (range.has_missing && v == range.missing) {
                error = name + op + value + ": " + value +
                        " has all bits set, which edition 2 reads as missing: write " + name + op +
                        missing_word;
                return false;
            }
            c.values.push_back(v);
        }
        const auto earlier = std::find_if(
            into.conditions.begin(), into.conditions.end(), [&c](const selection::condition& d) {
                return d.name.empty() && c.name.empty() ? d.key == c.key : d.name == c.name;
            });
        if (earlier != into.conditions.end()) {
            error = given_twice(name, *earlier, c);
            return false;
        }
        into.conditions.push_back(std::move(c));
    }
    return true;
}

}  // namespace edp::cli
