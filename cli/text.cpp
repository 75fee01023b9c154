/*
 * Converts names between UTF-16 and WTF-8, checks text for strict UTF-8 and writes bytes as hex.
 * Both the conversion to UTF-16 and the check walk the text with decode, which differs between
 * them only in whether surrogates are accepted. UTF-16 with unpaired surrogates survives the trip
 * to WTF-8 and back unchanged.
 */
#include "text.h"

namespace edp::cli {

namespace {

// Lead byte first, then six bits to a byte: U+20AC becomes E2 82 AC. A surrogate is not refused
// here and takes three bytes.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes the sequence at text[i]; returns its length, 0 when the bytes are
// no sequence. Surrogates decode when `surrogates` allows them (WTF-8).
std::size_t decode(std::string_view text, std::size_t i, bool surrogates, char32_t& c) {
    // char may be signed, so bytes from 0x80 up must be made unsigned before they are compared.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t n;
    char32_t min;
    if (lead < 0x80) {
        c = lead;
        // C0 and C1 are left out below because they could only start overlong forms, and F5
        // upwards because they would pass U+10FFFF.
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, min = 0x80, c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, min = 0x800, c = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, min = 0x10000, c = lead & 0x07u;
    } else {
        return 0;
    }
    // Callers keep i below text.size(), so the subtraction cannot wrap; a sequence cut off by the
    // end is refused.
    if (text.size() - i < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3Fu);
    }
    // Refuses overlong forms, such as E0 80 80, which decodes to 0, and values too large, such as
    // F4 90 80 80, which is 0x110000.
    if (c < min || c > 0x10FFFF) return 0;
    if (!surrogates && c >= 0xD800 && c <= 0xDFFF) return 0;
    return n;
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            // An unpaired surrogate comes here too: D800 is written as ED A0 80.
            append_utf8(out, c);
        }
    }
    return out;
}

std::u16string utf16_from_wtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t n = decode(text, i, true, c);
        if (n == 0) {
            // Only one byte is skipped, so valid text right after a bad byte is still decoded.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // The reverse split: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t n = decode(text, i, false, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string hex(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (const char ch : text) {
        // A negative char would index before digits; as unsigned, byte E9 gives "e9".
        const auto b = static_cast<unsigned char>(ch);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

}  // namespace edp::cli
