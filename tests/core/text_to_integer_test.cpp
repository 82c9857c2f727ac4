#include "core/errors.h"
#include "core/text_to_integer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace plukora {
namespace {

TEST(TextToInteger, TakesSignedDecimalWholeNumbersOf32BitsOnly)
{
    const struct {
        const char* text;
        int32_t number;
    } good[] = {{"4001", 4001}, {"0", 0},          {"65536", 65536},           {"+7", 7},
                {"-1", -1},     {"0004001", 4001}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}};
    for (const auto& c : good)
        EXPECT_EQ(textToInteger(QString::fromLatin1(c.text)), c.number) << c.text;
    for (const char* bad :
         {"", "-", "+", " 4001", "4001 ", "40a1", "0x10", "$10", "1.0", "COM1", "2147483648", "-2147483649",
          "99999999999999999999", "\xd9\xa1\xd9\xa2" /* Arabic-Indic digits */})
        EXPECT_THROW(textToInteger(QString::fromUtf8(bad)), ConversionError) << bad;
    try {
        textToInteger(QStringLiteral("12a"));
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "'12a' is not a valid integer value");
    }
}

} // namespace
} // namespace plukora
