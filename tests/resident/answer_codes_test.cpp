// The answer file's codes as a contract: the table in the code, the README's table and the man page
// say the same, and no code has two rows.
#include "resident/answer_codes.h"

#include "base/register_errors.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace plukora {
namespace {

QString readText(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

TEST(AnswerCodes, EachCodeHasOneRowAndEveryKindIsUsed)
{
    QSet<int32_t> codes;
    QSet<QString> kinds;
    for (const AnswerCode& row : answerCodes()) {
        EXPECT_FALSE(codes.contains(row.code)) << row.code;
        codes.insert(row.code);
        kinds.insert(answerKindWord(row.kind));
        EXPECT_EQ(&answerCodeFor(row.code), &row);
    }
    EXPECT_EQ(kinds, (QSet<QString>{"ok", "link", "refused", "script", "interrupted", "expired",
                                    "done-before-interruption", "cancelled", "not-run"}));
    EXPECT_EQ(answerCodeFor(-4242).code, kOtherFailureOutcome);
    EXPECT_EQ(answerCodeFor(0).kind, AnswerKind::Ok);
}

// A register's code in the table is one the manual lists, and is told in the manual's words; every
// other row has words of its own.
TEST(AnswerCodes, RegisterCodesAreTheManualsInItsWords)
{
    int registerCodes = 0;
    for (const AnswerCode& row : answerCodes()) {
        SCOPED_TRACE(row.code);
        EXPECT_FALSE(answerMeaning(row).isEmpty());
        if (row.meaning)
            continue;
        ++registerCodes;
        const protocol::RegisterError* manual = protocol::findRegisterError(row.code);
        ASSERT_NE(manual, nullptr);
        EXPECT_EQ(answerMeaning(row).toStdString(), "the register: " + std::string(manual->text));
    }
    EXPECT_GT(registerCodes, 0);
}

// The README's table has a row "| `CODE` | kind | ... |" for every code, and no row for a code the
// program does not write; the man page names every code with its kind.
TEST(AnswerCodes, TheReadmeAndTheManPageCarryTheTable)
{
    const QString readme = readText(QStringLiteral(PLUKORA_README));
    const QString manPage = readText(QStringLiteral(PLUKORA_MAN_PAGE));
    static const QRegularExpression row(
        QStringLiteral("^\\| `(0|-\\d+)` \\| "
                       "(ok|link|refused|script|interrupted|expired|done-before-interruption|cancelled|not-"
                       "run) \\| (.*) \\|$"),
        QRegularExpression::MultilineOption);
    QMap<int32_t, QString> documented;
    QMap<int32_t, QString> meanings;
    for (auto match = row.globalMatch(readme); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        documented.insert(found.captured(1).toInt(), found.captured(2));
        meanings.insert(found.captured(1).toInt(), found.captured(3));
    }
    for (const AnswerCode& entry : answerCodes()) {
        SCOPED_TRACE(entry.code);
        const QString kind = answerKindWord(entry.kind);
        EXPECT_EQ(documented.value(entry.code), kind) << "README";
        EXPECT_EQ(meanings.value(entry.code), answerMeaning(entry)) << "README";
        // In roff a minus is written \-.
        const QString roffCode = QString::number(entry.code).replace(u'-', QStringLiteral("\\-"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(roffCode)
                                           + QStringLiteral("\\s+") + kind + QStringLiteral("\\b"),
                                       QRegularExpression::MultilineOption)
                        .match(manPage)
                        .hasMatch())
            << "man page";
        documented.remove(entry.code);
    }
    EXPECT_TRUE(documented.isEmpty())
        << "README rows for codes the program never writes: " << documented.firstKey();
}

TEST(AnswerCodes, TheReadmesExampleAnswerHasItsFifthLine)
{
    const QString readme = readText(QStringLiteral(PLUKORA_README));
    EXPECT_TRUE(
        readme.contains(QStringLiteral("c:\\zorvawest\\datecs\\__plukora.failed.20261217-114207318.txt\n"
                                       "refused\n```")));
}

} // namespace
} // namespace plukora
