#include "base/register_errors.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

using namespace plukora::protocol;

namespace {

struct ManualEntry {
    std::string name;
    std::string text;
};

// The manual's list as typed from it, one "code|NAME|text" line per code (data/manual_error_codes.txt,
// built into the test program so that plukora_tests.exe finds it away from this tree as well).
std::map<int32_t, ManualEntry> manualList()
{
    std::map<int32_t, ManualEntry> list;
    QFile file(QStringLiteral(":/base/manual_error_codes.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the manual's list is not built into the test program";
        return list;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r')) // a checkout with Windows line ends
            line.chop(1);
        const qsizetype nameAt = line.indexOf('|') + 1;
        const qsizetype textAt = nameAt > 0 ? line.indexOf('|', nameAt) + 1 : 0;
        bool isNumber = false;
        const int32_t code = nameAt > 0 ? line.left(nameAt - 1).toInt(&isNumber) : 0;
        if (!isNumber || textAt == 0) {
            ADD_FAILURE() << "line " << lineNumber << " is not code|NAME|text: " << line.toStdString();
            continue;
        }
        const auto [at, added]
            = list.emplace(code, ManualEntry{line.mid(nameAt, textAt - nameAt - 1).toStdString(),
                                             line.mid(textAt).toStdString()});
        if (!added)
            ADD_FAILURE() << "line " << lineNumber << " lists " << code << " again";
    }
    return list;
}

} // namespace

TEST(RegisterErrors, EveryCodeOfTheManualIsInTheTableWithItsNameAndText)
{
    const auto manual = manualList();
    ASSERT_FALSE(manual.empty());
    std::map<int32_t, const RegisterError*> table;
    for (const auto& error : registerErrors())
        table.emplace(error.code, &error);
    for (const auto& [code, entry] : manual) {
        SCOPED_TRACE(code);
        const auto it = table.find(code);
        ASSERT_NE(it, table.end());
        EXPECT_EQ(it->second->name, entry.name);
        EXPECT_EQ(it->second->text, entry.text);
    }
}

TEST(RegisterErrors, TheTableHoldsNoCodeTheManualDoesNotList)
{
    const auto manual = manualList();
    for (const auto& error : registerErrors())
        EXPECT_TRUE(manual.contains(error.code)) << error.code << " " << error.name;
}

// Sorted and each code once is what the binary search stands on; the texts go into logs and answer
// files in the register's code page, where only plain ASCII is the same in every one.
TEST(RegisterErrors, SortedByCodeEachOnceInPlainAscii)
{
    const auto errors = registerErrors();
    EXPECT_EQ(std::ranges::adjacent_find(errors, std::greater_equal{}, &RegisterError::code), errors.end());
    const auto plainAscii = [](std::string_view s) {
        return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= 0x20 && c < 0x7F; });
    };
    for (const auto& error : errors) {
        EXPECT_TRUE(plainAscii(error.name)) << error.code;
        EXPECT_TRUE(plainAscii(error.text)) << error.code;
    }
}

TEST(RegisterErrors, FindsEveryEntryAtItsOwnPlace)
{
    for (const auto& error : registerErrors())
        EXPECT_EQ(findRegisterError(error.code), &error) << error.code;
}

TEST(RegisterErrors, FindsTheEndsAndTheMiddleByCode)
{
    struct Case {
        int32_t code;
        std::string_view name;
    };
    for (const auto& c : {Case{-171004, "ERR_RENTAL_SUBSCRIPTION_ACTIVE"}, Case{-100001, "ERR_IO"},
                          Case{-111015, "ERR_R_OPEN_BON"}, Case{-101007, "ERR_TMOUT"},
                          Case{-112199, "_ERR_FP_SYNTAX_PARAM_END"}}) {
        const RegisterError* error = findRegisterError(c.code);
        ASSERT_NE(error, nullptr) << c.code;
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->name, c.name);
    }
}

// Codes the manual does not list: none at all, a positive twin of a listed code, the gaps between its
// groups and inside one, and either side of its ends.
TEST(RegisterErrors, CodesTheManualDoesNotListAreNotFound)
{
    for (const int32_t code : {0, -1, 1, 111015, -111999, -101002, -111553, -100000, -171005, -99999})
        EXPECT_EQ(findRegisterError(code), nullptr) << code;
}
