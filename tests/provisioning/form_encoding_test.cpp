/*
 * Checks the form encoder against literal expected text, and then against the fake device's
 * decoder, which must give back the original bytes. The single-text form is tested by table, the
 * form that joins key and value pairs by a test of its own.
 */
#include "provisioning/form_encoding.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <string>

#include "fake_device/form_decoding.h"

namespace zinth {
namespace {

struct EncodingCase {
    const char* name;
    // A std::string and not a C string, because one row holds a NUL byte that would otherwise end
    // the text.
    std::string text;
    std::string encoded;
    friend void PrintTo(const EncodingCase& row, std::ostream* out) { *out << row.name; }
};

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

class FormEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(FormEncoding, EncodesLikeAnHtmlFormAndDecodesBack) {
    const auto& c = GetParam();
    EXPECT_EQ(form_encode(c.text), c.encoded);

    // The decoder reads pairs, hence the made-up key. Exactly one field must come back: an "&"
    // left unescaped in "a&b=c+d%e" would split it in two.
    const auto decoded = fake::form_decode("k=" + form_encode(c.text));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), 1U);
    EXPECT_EQ(decoded->front().second, c.text);
}

// Text beyond ASCII is escaped byte by byte: the two bytes C3 A9 become "%C3%A9". The control-byte
// row passes its length, 3, because its first byte is NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, FormEncoding,
    ::testing::Values(
        EncodingCase{"letters_and_digits", "Home42wifi", "Home42wifi"},
        EncodingCase{"unreserved_marks", "a*b-c.d_e", "a*b-c.d_e"},
        EncodingCase{"space_is_plus", "my home net", "my+home+net"},
        EncodingCase{"only_blanks", "   ", "+++"},
        EncodingCase{"form_delimiters", "a&b=c+d%e", "a%26b%3Dc%2Bd%25e"},
        EncodingCase{"tilde_and_slash", "~/x?y#z", "%7E%2Fx%3Fy%23z"},
        EncodingCase{"url", "https://pool.example:8443/api",
                     "https%3A%2F%2Fpool.example%3A8443%2Fapi"},
        EncodingCase{"emoji", "\xF0\x9F\xAA\x99", "%F0%9F%AA%99"},
        EncodingCase{"right_to_left", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
                     "%D8%B3%D9%84%D8%A7%D9%85"},
        EncodingCase{"accented", "caf\xC3\xA9", "caf%C3%A9"},
        EncodingCase{"control_bytes", std::string{"\0\n\t", 3}, "%00%0A%09"},
        EncodingCase{"ten_thousand_letters", std::string(10000, 'x'), std::string(10000, 'x')},
        EncodingCase{"ten_thousand_ampersands", std::string(10000, '&'), repeat("%26", 10000)}),
    testing::RowName{});

TEST(FormEncodingPairs, JoinsKeysAndValuesInOrder) {
    EXPECT_EQ(form_encode({{"ssid", "My Net"}, {"pass", "p&ss"}, {"wallet", ""}}),
              "ssid=My+Net&pass=p%26ss&wallet=");
    // Empty and repeated keys are neither dropped nor merged; each pair keeps its "=".
    EXPECT_EQ(form_encode({{"", ""}, {"", ""}}), "=&=");
}

}  // namespace
}  // namespace zinth
