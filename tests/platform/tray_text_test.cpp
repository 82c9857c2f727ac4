// The tray's tooltip within Windows' 127 units, on the longest texts the service really gives: each
// line keeps its start and its end, a cut falls between words and is marked, and a line that cannot
// be kept goes whole.
#include "platform/tray_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plukora {
namespace {

using namespace Qt::StringLiterals;
using testing::SizeIs;

const QChar kEllipsis(0x2026);

// Every line of `fitted` is its line of `lines` whole, or that line's start and end around "… " (or its
// start alone before "…"), each piece ending or starting between words of the original unless
// `insideWords`.
void expectFaithful(const QStringList& lines, const QString& fitted, bool insideWords)
{
    const QStringList out = fitted.split(u'\n');
    ASSERT_LE(out.size(), lines.size());
    for (qsizetype n = 0; n < out.size(); ++n) {
        SCOPED_TRACE(out[n].toStdString());
        if (out[n] == lines[n])
            continue;
        const qsizetype mark = out[n].indexOf(kEllipsis);
        ASSERT_GE(mark, 1) << "a shortened line says so";
        const QString head = out[n].left(mark);
        const QString tail = out[n].mid(mark + 2);
        EXPECT_TRUE(lines[n].startsWith(head));
        EXPECT_TRUE(lines[n].endsWith(tail));
        if (insideWords)
            continue;
        EXPECT_FALSE(lines[n].at(head.size()).isLetterOrNumber()) << "the head ends at a word's end";
        EXPECT_FALSE(lines[n].at(lines[n].size() - tail.size() - 1).isLetterOrNumber())
            << "the tail starts at a word's start";
    }
}

struct Case {
    const char* title;
    QStringList lines;
    const char* keeps; // a text the fitted tooltip must still hold
    bool insideWords = false; // a word too long for the room is cut inside, the ellipsis marking it
};

class TrayText : public testing::TestWithParam<Case> { };

TEST_P(TrayText, FitsTheLimitAndCutsBetweenWords)
{
    const Case& c = GetParam();
    const QString fitted = fitTrayText(c.lines);
    EXPECT_LE(fitted.size(), kTrayTextLimit);
    EXPECT_GT(fitted.size(), kTrayTextLimit - 12) << "the room is used, not thrown away";
    expectFaithful(c.lines, fitted, c.insideWords);
    EXPECT_TRUE(fitted.contains(QString::fromUtf8(c.keeps))) << fitted.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    LongestTexts, TrayText,
    testing::Values(
        // The tooltip the tester saw cut: a port that Windows refuses, and the last failure behind it.
        Case{"windows_port_refused",
             {u"Plukora: link closed on COM 3, no scripts are run: Cannot open the link: COM 3: cannot open "
              u"\\\\.\\COM3 (Invalid function.)"_s,
              u"Today: 48 run, 3 failed, last at 18:02:11"_s,
              u"Last failure: 0017-receipt.inp: Line 3, command 49: Registration mode error: Syntax error. "
              u"Check the parameters of the command (code -111002); status: syntax error"_s},
             "(Invalid function.)"},
        Case{"unsettled_script_and_a_settings_mistake",
             {u"Plukora: link open on COM 1"_s,
              u"No scripts are taken until script receipt-20261217-114207.inp is settled: the register "
              u"cannot be asked what became of its receipt (no answer from the register on "
              u"/dev/ttyUSB0 after 3 tries)"_s,
              u"Today: 1200 run, 14 failed, last at 23:59:59"_s,
              u"Settings file: 3 mistake(s), see the log"_s,
              u"Last failure: receipt-20261217-114207.inp: the register on /dev/ttyUSB0 stayed busy too "
              u"long (more than 60 s)"_s},
             "Today: 1200"},
        Case{"one_line_of_one_long_word",
             {u"Plukora: link closed on COM 1, no scripts are run: "
              u"/var/lib/plukora/dosdevices/com1->/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ1XY-if00-"
              u"port0-which-is-not-there"_s},
             "Plukora: link closed",
             true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.title); });

TEST(TrayTextLimit, AShortTextStaysAsItIs)
{
    const QStringList lines{u"Plukora: link open on COM 1"_s, u"Today: no scripts run"_s};
    EXPECT_EQ(fitTrayText(lines), u"Plukora: link open on COM 1\nToday: no scripts run"_s);
}

TEST(TrayTextLimit, LinesThatCannotBeKeptGoFromTheEnd)
{
    QStringList lines;
    for (int n = 0; n < 8; ++n)
        lines << u"line %1 says something"_s.arg(n);
    const QString fitted = fitTrayText(lines);
    EXPECT_LE(fitted.size(), kTrayTextLimit);
    const QStringList out = fitted.split(u'\n');
    EXPECT_THAT(out, SizeIs(5));
    EXPECT_EQ(out, lines.mid(0, out.size())) << "the first lines whole, the last ones gone";
}

TEST(TrayTextLimit, NeverSplitsACharacterOfTwoUnits)
{
    // A name in a script of letters outside the first plane: every character is two UTF-16 units.
    QString wide;
    for (int n = 0; n < 90; ++n)
        wide += QString::fromUcs4(U"\U0001D400");
    for (qsizetype limit = 20; limit <= 40; ++limit) {
        const QString shortened = shortenAtWord(wide, limit);
        EXPECT_LE(shortened.size(), limit);
        EXPECT_EQ(QString::fromUtf8(shortened.toUtf8()), shortened) << "no half of a pair at " << limit;
    }
}

} // namespace
} // namespace plukora
