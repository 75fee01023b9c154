// The framing of WMO bulletin files, as the check of a gap (gap.cpp) reads
// it: abbreviated heading lines, the start- and end-of-bulletin framing,
// the count frames some feeds put before each message, and which octets
// may start one of them. Only gap.cpp includes it.
#ifndef EDPROBE_CHECK_BULLETIN_H
#define EDPROBE_CHECK_BULLETIN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace edp::bulletin {

// The framing of a WMO bulletin around its heading: start of heading,
// end of text, the line ends, and the channel sequence number or the
// length that some feeds put before the start of heading.
constexpr unsigned char soh = 0x01;
constexpr unsigned char etx = 0x03;
constexpr std::size_t max_framing_digits = 10;

// A count frame: "****", ten digits, "****" and a line end, the digits the
// count of the octets that follow it (a WMO heading and its message).
constexpr char count_frame_stars[] = "****";
constexpr std::size_t count_frame_stars_size = 4;
constexpr std::size_t count_frame_digits = 10;


inline bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The length of a WMO abbreviated heading line at `b` ("TTAAii CCCC
// YYGGgg", then " BBB" or not, its line end included), or 0 when `b` does
// not start one. `n` octets can be read.
inline std::size_t heading_line(const unsigned char* b, std::size_t n) {
    std::size_t i = 0;
    const auto take = [&](bool (*is)(unsigned char), std::size_t count) {
        for (std::size_t k = 0; k < count; ++k, ++i)
            if (i >= n || !is(b[i])) return false;
        return true;
    };
    const auto space = [&] { return i < n && b[i++] == ' '; };
    if (!take(is_upper, 4) || !take(is_digit, 2) || !space() || !take(is_upper, 4) || !space() ||
        !take(is_digit, 6))
        return 0;
    if (i + 4 <= n && b[i] == ' ' && is_upper(b[i + 1]) && is_upper(b[i + 2]) && is_upper(b[i + 3]))
        i += 4;
    while (i < n && b[i] == ' ') ++i;
    while (i < n && b[i] == '\r') ++i;
    return i < n && b[i] == '\n' ? i + 1 : 0;
}

// The start of a bulletin, "SOH CR CR LF", and its end, "CR CR LF ETX".
constexpr unsigned char bulletin_start[] = {soh, '\r', '\r', '\n'};
constexpr unsigned char bulletin_end[] = {'\r', '\r', '\n', etx};

// The length of bulletin framing at `b`: a start or end of bulletin (with
// `mark` set), a line end, or digits that a start of bulletin or a line
// end follows; 0 when `b` starts none.
inline std::size_t framing(const unsigned char* b, std::size_t n, bool& mark) {
    mark = false;
    for (const unsigned char* m : {bulletin_start, bulletin_end})
        if (n >= sizeof bulletin_start && std::memcmp(b, m, sizeof bulletin_start) == 0) {
            mark = true;
            return sizeof bulletin_start;
        }
    if (b[0] == '\r' || b[0] == '\n') return 1;
    std::size_t i = 0;
    while (i < n && i <= max_framing_digits && is_digit(b[i])) ++i;
    if (i == 0 || i > max_framing_digits || i >= n) return 0;
    return b[i] == soh || b[i] == '\r' || b[i] == '\n' ? i : 0;
}

// Whether a piece other than junk or zeros may start at `b` (`n` octets
// in hand): a quick test that every piece passes, so that a run of junk
// goes on without trying each piece at each octet.
inline bool may_start_piece(const unsigned char* b, std::size_t n) {
    const unsigned char c = b[0];
    if (c == '*') return n < count_frame_stars_size || (b[1] == '*' && b[2] == '*' && b[3] == '*');
    if (c == '\r' || c == '\n') return true;
    if (c == soh) return n >= sizeof bulletin_start && b[1] == '\r';
    if (is_upper(c)) {
        // "GRIB", "BUFR", or the four letters that start a heading.
        return n < 4 || (is_upper(b[1]) && is_upper(b[2]) && is_upper(b[3]));
    }
    if (is_digit(c)) {
        std::size_t i = 1;
        while (i < n && i <= max_framing_digits && is_digit(b[i])) ++i;
        return i >= n || b[i] == soh || b[i] == '\r' || b[i] == '\n';
    }
    return false;
}

// The length of a count frame at `b` (its line end included) whose count
// is exactly the octets from its end to `after_end`, the end of the
// message after it; 0 for anything else. `n` octets can be read.
inline std::size_t count_frame(const unsigned char* b, std::size_t n, std::int64_t pos,
                        std::int64_t after_end) {
    constexpr std::size_t stars = count_frame_stars_size;
    constexpr std::size_t line = stars + count_frame_digits + stars;
    if (after_end < 0 || n < line + 1) return 0;
    if (std::memcmp(b, count_frame_stars, stars) != 0 ||
        std::memcmp(b + stars + count_frame_digits, count_frame_stars, stars) != 0)
        return 0;
    std::int64_t count = 0;
    for (std::size_t i = stars; i < stars + count_frame_digits; ++i) {
        if (!is_digit(b[i])) return 0;
        count = count * 10 + (b[i] - '0');
    }
    std::size_t i = line;
    while (i < n && b[i] == '\r') ++i;
    if (i >= n || b[i] != '\n') return 0;
    const std::size_t length = i + 1;
    return after_end - pos - static_cast<std::int64_t>(length) == count ? length : 0;
}

}  // namespace edp::bulletin

#endif
