// File names between the platform's form and the tool's: the tool holds
// every name as bytes, UTF-8 on Windows.
#ifndef EDPROBE_CLI_TEXT_H
#define EDPROBE_CLI_TEXT_H

#include <string>
#include <string_view>

namespace edp::cli {

// UTF-16 to UTF-8. A lone surrogate, which Windows allows in names, becomes
// its own three-byte sequence (the "WTF-8" form), so that every name comes
// back unchanged through utf16_from_wtf8.
std::string wtf8_from_utf16(std::u16string_view text);

// The inverse of wtf8_from_utf16. A byte that starts no sequence of that
// form becomes U+FFFD.
std::u16string utf16_from_wtf8(std::string_view text);

// True when `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing past U+10FFFF.
bool is_utf8(std::string_view text);

// The bytes of `text` as lower-case hexadecimal digits, two per byte.
std::string hex(std::string_view text);

}  // namespace edp::cli

#endif
