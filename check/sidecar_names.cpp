// What a sidecar is by its name and its bytes (sidecar.h): the usual
// suffixes and the format each says, and the text an index must be.
#include <cstring>
#include <string>
#include <vector>

#include "check/sidecar.h"

namespace edp {

namespace {

constexpr sidecar_suffix suffix_table[] = {
    {".idx", index_format::noaa},
    {".index", index_format::ecmwf},
};

constexpr std::size_t suffix_count = sizeof suffix_table / sizeof suffix_table[0];

bool ends_with(const std::string& name, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// The length of the UTF-8 sequence that starts at `p` (at most `left`
// octets), or 0 when it is not one: no overlong form, no surrogate, nothing
// past U+10FFFF.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second octet
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

}  // namespace

const char* index_format_name(index_format format) noexcept {
    switch (format) {
        case index_format::guess: return "guess";
        case index_format::noaa: return "noaa";
        case index_format::ecmwf: return "ecmwf";
    }
    return "unknown";
}

table_of<sidecar_suffix> sidecar_suffixes() noexcept { return {suffix_table, suffix_count}; }

std::vector<std::string> sidecar_names(const std::string& file) {
    std::vector<std::string> names;
    for (const sidecar_suffix& s : sidecar_suffixes()) names.push_back(file + s.suffix);
    return names;
}

std::string file_of_sidecar(const std::string& name) {
    for (const sidecar_suffix& s : sidecar_suffixes())
        if (ends_with(name, s.suffix)) return name.substr(0, name.size() - std::strlen(s.suffix));
    return {};
}

index_format format_of_name(const std::string& name) noexcept {
    for (const sidecar_suffix& s : sidecar_suffixes())
        if (ends_with(name, s.suffix)) return s.format;
    return index_format::guess;
}

const char* not_index_text(const char* text, std::size_t size) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < size;) {
        if (p[i] == 0) return "it holds NUL bytes, as no index of text does";
        const std::size_t n = utf8_sequence(p + i, size - i);
        if (n == 0) return "it holds bytes that are not text (not UTF-8)";
        i += n;
    }
    return nullptr;
}

}  // namespace edp
