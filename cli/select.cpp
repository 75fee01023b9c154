#include "select.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace edp::cli {

namespace {

// `text` as a whole number (an optional sign, then digits); false for
// anything else or a value outside 64 bits.
bool whole_number(const std::string& text, std::int64_t& value) {
    const std::size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size()) return false;
    value = v;
    return true;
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

}  // namespace

bool selection::takes(const field& f) const {
    return std::all_of(conditions.begin(), conditions.end(), [&f](const condition& c) {
        return f.has(c.key) &&
               std::find(c.values.begin(), c.values.end(), f.get(c.key)) != c.values.end();
    });
}

bool parse_selection(const std::string& text, selection& into, std::string& error) {
    for (const std::string& pair : split(text, ',')) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "invalid selection '" + pair + "': expected KEY=VALUE";
            return false;
        }
        const std::string name = pair.substr(0, equals);
        selection::condition c{};
        if (!field_key_named(name.c_str(), c.key)) {
            error = "unknown key '" + name + "' in selection '" + pair + "'";
            return false;
        }
        for (const std::string& value : split(pair.substr(equals + 1), '/')) {
            std::int64_t v = 0;
            if (!whole_number(value, v)) {
                error = "invalid value '" + value + "' for " + name + ": expected a whole number";
                return false;
            }
            c.values.push_back(v);
        }
        into.conditions.push_back(std::move(c));
    }
    return true;
}

}  // namespace edp::cli
