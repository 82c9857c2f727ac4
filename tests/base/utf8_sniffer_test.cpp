#include "base/ansi_codec.h"

#include <gtest/gtest.h>

namespace plukora {
namespace {

struct Case {
    const char* name;
    QByteArray bytes;
    bool utf8;
};

class Utf8SnifferTest : public testing::TestWithParam<Case> { };

// Whole, and again one byte at a time: a sequence cut between pieces is still one sequence.
TEST_P(Utf8SnifferTest, TellsUtf8WithoutItsMark)
{
    Utf8Sniffer whole;
    whole.feed(GetParam().bytes);
    EXPECT_EQ(whole.looksLikeUtf8(), GetParam().utf8);
    Utf8Sniffer bytewise;
    for (qsizetype i = 0; i < GetParam().bytes.size(); ++i)
        bytewise.feed(QByteArrayView(GetParam().bytes).sliced(i, 1));
    EXPECT_EQ(bytewise.looksLikeUtf8(), GetParam().utf8);
}

// "Pâine albă" and "ș" in UTF-8 and in Windows-1250, beside long ASCII runs that take the fast path.
const QByteArray kAscii = QByteArray(40, 'a');

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8SnifferTest,
    testing::Values(Case{"ascii_alone", kAscii + "49,Lapte\t1\t6.20\t\r\n", false}, Case{"empty", "", false},
                    Case{"utf8_two_byte_letters", kAscii + "P\xC3\xA2ine alb\xC4\x83" + kAscii, true},
                    Case{"utf8_three_and_four_bytes", "\xE2\x82\xAC and \xF0\x9F\x8D\x9E", true},
                    Case{"windows_1250_letters", kAscii + "P\xE2ine alb\xE3 \xBA" + kAscii, false},
                    Case{"utf8_then_one_code_page_byte", "alb\xC4\x83 and \xBA", false},
                    Case{"cut_short_at_the_end", kAscii + "alb\xC4", false},
                    Case{"overlong_slash", "\xC0\xAF", false},
                    Case{"overlong_three_bytes", "\xE0\x80\xAF", false},
                    Case{"surrogate", "\xED\xA0\x80", false},
                    Case{"past_u10ffff", "\xF4\x90\x80\x80", false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace plukora
