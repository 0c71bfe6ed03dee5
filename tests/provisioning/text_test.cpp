#include "provisioning/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zinth {
namespace {

TEST(Text, Utf16AndUtf8EachWayWithInvalidInputReplaced) {
    const std::u16string persian_and_emoji = u"\u0634\u0628\u06a9\u0647 \U0001F4F6";
    const std::string utf8 = "\xd8\xb4\xd8\xa8\xda\xa9\xd9\x87 \xf0\x9f\x93\xb6";
    EXPECT_EQ(utf8_from_utf16(persian_and_emoji), utf8);
    EXPECT_EQ(utf16_from_utf8(utf8), persian_and_emoji);
    // A lone surrogate, either half, and bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(utf8_from_utf16(std::u16string{u'a', char16_t{0xd800}, u'b', char16_t{0xdc00}}),
              "a\xef\xbf\xbd" "b\xef\xbf\xbd");
    EXPECT_EQ(utf16_from_utf8("a\xff\xc0\xaf"), (std::u16string{u'a', 0xfffd, 0xfffd, 0xfffd}));
    EXPECT_EQ(utf8_from_utf16({}), "");
}

TEST(Text, Utf8ValidityAndTheDottedQuad) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf4\x8f\xbf\xbf"));
    for (const char* invalid : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x80", "\x80"}) {
        EXPECT_FALSE(is_valid_utf8(invalid)) << printable_name(invalid);
    }
    EXPECT_EQ(dotted_quad(0xc0a80401U), "192.168.4.1");
    EXPECT_EQ(dotted_quad(0), "0.0.0.0");
    EXPECT_EQ(dotted_quad(0xffffffffU), "255.255.255.255");
    // A reply's excerpt: quotes escaped, cut at its limit even inside a character.
    EXPECT_EQ(printable_excerpt("say \"\xe2\x80\xa8hi\"", 64), "say \\\"\\xe2\\x80\\xa8hi\\\"");
    EXPECT_EQ(printable_excerpt("ab\xc3\xa9", 3), "ab\\xc3...");
}

}  // namespace
}  // namespace zinth
