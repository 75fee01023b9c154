#include "check/index_lines.h"

#include <string>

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
    // negative); false when the line is not one object.
    bool parse(std::int64_t& offset, std::int64_t& length) {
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
            } else if (!value(0)) {
                return false;
            }
            space();
            if (take('}')) return end_of_line();
            if (!take(',')) return false;
            space();
        }
    }

private:
    static constexpr int max_depth = 64;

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
    return p < end && *p == ':';
}

bool parse_ecmwf_line(const char* p, const char* end, std::int64_t& offset, std::int64_t& length) {
    return json_line(p, end).parse(offset, length);
}

}  // namespace edp
