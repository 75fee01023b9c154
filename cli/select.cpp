/*
 * Turns the text of a selection into conditions and tests fields against them. parse_selection
 * decides once, for each key, where its value comes from, and stores that choice beside the
 * accepted values. selection::takes branches on the stored choice, fetches the field's value and
 * compares. Derived values pass through one derived_values object per field, which works out the
 * names and the step at most once and only when a condition needs them. The parser and the matcher
 * have to agree on each key's kind, so a change to one usually needs a change to the other.
 */
#include "select.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "fields/field_names.h"
#include "fields/step.h"
#include "fields/template_keys.h"

namespace edp::cli {

namespace {

// Keeps too_large apart from other, so that a well-formed number beyond 64 bits gets the message
// about the key's range, not the one about a malformed value.
enum class number { whole, too_large, other };

// `text` as a whole number (an optional sign, then digits).
number whole_number(const std::string& text, std::int64_t& value) {
    // A sign counts only when it stands alone before something else: "-5" skips one character,
    // while "--5" and "-" skip none and then fail the digit test. Empty text fails on its size.
    const std::size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return number::other;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // `value` is left as it was here, so a caller must look at the result before using it.
    if (errno == ERANGE) return number::too_large;
    if (end != text.c_str() + text.size()) return number::other;
    value = v;
    return number::whole;
}

// Empty parts are kept: "a,,b" gives three parts and empty text gives one. A stray comma in a
// selection thus reaches the parser as an empty pair and is refused for its missing "=".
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

using derived = selection::condition::derived;

// The keys that are no key of a section but derived from them.
struct derived_key {
    const char* name;
    derived from;
};
// Each word entry needs its branch in derived_values::word, or the key counts as absent from every
// field. Each number entry needs one in derived_values::number, whose last branch answers with the
// step's unit for any name it does not test.
constexpr derived_key derived_keys[] = {
    {"gridType", derived::word},    {"packingType", derived::word}, {"shortName", derived::word},
    {"name", derived::word},        {"units", derived::word},       {"cfName", derived::word},
    {"cfVarName", derived::word},   {"typeOfLevel", derived::word}, {"stepRange", derived::word},
    {"stepType", derived::word},    {"paramId", derived::number},   {"startStep", derived::number},
    {"endStep", derived::number},   {"stepUnits", derived::number}, {"level", derived::level},
};

derived derived_from(const std::string& name) {
    for (const derived_key& d : derived_keys)
        if (name == d.name) return d.from;
    return derived::none;
}

// What a field's derived keys are, worked out when a condition first asks.
class derived_values {
public:
    derived_values(const field& f, std::int32_t edition) : f_(f), edition_(edition) {}

    const concept_names& names() {
        if (!have_names_) names_ = names_of(f_, edition_), have_names_ = true;
        return names_;
    }
    const field_step& step() {
        if (!have_step_) step_ = step_of(f_, edition_), have_step_ = true;
        return step_;
    }
    // The value of word key `name`; false where the field has none.
    bool word(const std::string& name, std::string& out) {
        // Stays null when the field has no such value, which becomes the false result. An unknown
        // step leaves it null for stepType and stepRange alike.
        const char* w = nullptr;
        if (name == "gridType") w = grid_type(f_, edition_);
        else if (name == "packingType") w = packing_type(f_, edition_);
        else if (name == "shortName") w = names().short_name;
        else if (name == "name") w = names().name;
        else if (name == "units") w = names().units;
        else if (name == "cfName") w = names().cf_name;
        else if (name == "cfVarName") w = names().cf_var_name;
        else if (name == "typeOfLevel") w = names().type_of_level;
        else if (name == "stepType") w = step().known ? step().type : nullptr;
        else if (name == "stepRange" && step().known) return out = step_range(step()), true;
        if (w == nullptr) return false;
        out = w;
        return true;
    }
    bool number(const std::string& name, std::int64_t& out) {
        // paramId comes from the names, so it is answered before the step is looked at and does
        // not depend on the step being known.
        if (name == "paramId") return out = names().param_id, true;
        if (!step().known) return false;
        if (name == "startStep") out = step().start;
        else if (name == "endStep") out = step().end;
        else out = static_cast<std::int64_t>(step().unit);
        return true;
    }

private:
    const field& f_;
    std::int32_t edition_;
    bool have_names_ = false, have_step_ = false;
    concept_names names_{};
    field_step step_{};
};

// `text` as a real written with a point ("1.5", "2.0", "-0.5"), or false.
bool real_number(const std::string& text, double& value) {
    // The point is required so that "2" goes on to whole_number while "2.0" is taken here. The
    // character set keeps out forms that strtod would accept, such as "1.e3", "inf" or
    // hexadecimal.
    if (text.find('.') == std::string::npos ||
        text.find_first_not_of("+-0123456789.") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Refuses text that strtod reads only in part ("1.5.2") or not at all ("."), and values out of
    // a double's range.
    return errno == 0 && end == text.c_str() + text.size() && end != text.c_str();
}

// What to write instead of giving a key twice: for two "=", one with both
// sets of alternatives; for two "!=", likewise; for one of each, once.
std::string given_twice(const std::string& name, const selection::condition& first,
                        const selection::condition& second) {
    std::string error = name + " is given twice (" + first.text + ", " + second.text + ")";
    if (first.negated != second.negated) return error + ": give each key once";
    const auto alternatives = [](const selection::condition& c) {
        // The first "=" ends the operator in both forms, so "level!=1" and "level!=2" each give
        // their number and join as "level!=1/2".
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
    derived_values got(f, edition);
    // Stops at the first condition that fails, so later ones cost no lookup. With no conditions it
    // is true. In each branch below, a field without the key is "among" the values exactly when
    // "missing" was listed.
    return std::all_of(conditions.begin(), conditions.end(), [&](const condition& c) {
        bool among = false;
        if (c.from == derived::word) {
            std::string word;
            among = got.word(c.name, word)
                        ? std::find(c.words.begin(), c.words.end(), word) != c.words.end()
                        : c.missing;
            // stepRange=6 takes the fields whose step ends at 6 (an instant
            // at 6, the interval 0-6), as the decoders' selection does.
            if (!among && c.name == "stepRange" && got.step().known) {
                const std::string end = std::to_string(got.step().end);
                among = std::find(c.words.begin(), c.words.end(), end) != c.words.end();
            }
        } else if (c.from == derived::number) {
            std::int64_t v = 0;
            among = got.number(c.name, v)
                        ? std::find(c.values.begin(), c.values.end(), v) != c.values.end()
                        : c.missing;
        } else if (c.from == derived::level) {
            const concept_names& n = got.names();
            among = n.has_level
                        ? std::find(c.values.begin(), c.values.end(), n.level) != c.values.end() ||
                              std::find(c.reals.begin(), c.reals.end(), n.level_exact) != c.reals.end()
                        : c.missing;
        } else if (c.name.empty()) {
            among = f.has(c.key)
                        ? std::find(c.values.begin(), c.values.end(), f.get(c.key)) != c.values.end()
                        : c.missing;
        } else {
            std::int64_t v = 0;
            among = key_value(f, c.name.c_str(), v)
                        ? std::find(c.values.begin(), c.values.end(), v) != c.values.end()
                        : c.missing;
        }
        // Negation flips the result. For a field without the key, KEY!=1 gives among false and the
        // field passes; KEY!=missing gives among true and it is refused.
        return among != c.negated;
    });
}

// Conditions join those already in `into`, so duplicates are found across calls too. On failure,
// the conditions of the pairs before the faulty one remain in `into`.
bool parse_selection(const std::string& text, selection& into, std::string& error) {
    for (const std::string& pair : split(text, ',')) {
        const std::size_t equals = pair.find('=');
        // For "a!=1" the "=" is at 2 and the name ends at 1. For "!=1" the name ends at 0 and the
        // pair is refused below.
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
        // Derived names are tried first, then fixed keys, then the keys of the sections, and the
        // first match decides how takes will find the value. `name` stays empty only for a fixed
        // key, which takes and the duplicate test rely on.
        c.from = derived_from(name);
        if (c.from == derived::word) {
            c.name = name;
            described.text = true;
        } else if (c.from == derived::number) {
            c.name = name;
            // No octets bound a derived number, so only one that does not fit 64 bits is refused.
            range = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     false, 0};
        } else if (c.from == derived::level) {
            c.name = name;
            range = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     false, 0};
        } else if (field_key_named(name.c_str(), c.key)) {
            range = range_of(c.key);
        } else if (describe_key(name.c_str(), described)) {
            c.name = name;
            const std::int64_t highest = static_cast<std::int64_t>(described.highest);
            // A signed key runs evenly either side of zero: a highest of 127 allows -127 to 127.
            // For an unsigned key that can be missing, the highest number is itself the missing
            // mark: with 255, 0 to 254 are accepted and 255 gets its own message below.
            range = {described.is_signed ? -highest : 0, highest, false, 0};
            if (described.can_be_missing && !described.is_signed)
                range = {0, highest, true, highest};
        } else {
            error = "unknown key '" + name + "' in selection '" + pair + "'";
            return false;
        }
        for (const std::string& value : split(pair.substr(equals + 1), '/')) {
            // Tested before the kind of key, so "missing" is never stored as a word to compare.
            if (value == missing_word) {
                c.missing = true;
                continue;
            }
            if (described.text) {
                c.words.push_back(value);
                continue;
            }
            double real = 0;
            if (c.from == derived::level && real_number(value, real)) {
                c.reals.push_back(real);
                continue;
            }
            std::int64_t v = 0;
            const number n = whole_number(value, v);
            if (n == number::other) {
                error = "invalid value '" + value + "' for " + name + ": expected a whole number" +
                        (c.from == derived::level ? ", a number with a point" : "") + " or '" +
                        missing_word + "'";
                return false;
            }
            // too_large has to be tested first, because `v` is then still 0 and would pass most
            // ranges.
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
                // Fixed keys all have an empty name, so they are told apart by `key`; comparing
                // names alone would make any two of them duplicates.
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
