// The tool's name encodings: WTF-8 to UTF-16 and back, the UTF-8 check and
// the hexadecimal form of names that are not UTF-8.
#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToolNames, WideNamesComeBackUnchanged) {
    // "数据" in UTF-16, an unpaired surrogate (Windows allows one in a name), a
    // pair (U+1F600).
    const std::u16string names[] = {u"\u6570\u636e.grb", u"lone\xd800.grb", u"pair\xd83d\xde00"};
    for (const std::u16string& name : names)
        EXPECT_EQ(edp::cli::utf16_from_wtf8(edp::cli::wtf8_from_utf16(name)), name);
    EXPECT_EQ(edp::cli::wtf8_from_utf16(names[0]), "\xe6\x95\xb0\xe6\x8d\xae.grb");
    EXPECT_EQ(edp::cli::wtf8_from_utf16(u"pair\xd83d\xde00"), "pair\xf0\x9f\x98\x80");
    EXPECT_TRUE(edp::cli::is_utf8("\xe6\x95\xb0\xf0\x9f\x98\x80"));
    for (const char* bad : {"\xe9", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\x95"})
        EXPECT_FALSE(edp::cli::is_utf8(bad)) << edp::cli::hex(bad);
}

}  // namespace
