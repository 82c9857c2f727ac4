#include "base/ansi_codec.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace plukora {
namespace {

const char* nameOf(AnsiDecodeLoop loop)
{
    switch (loop) {
    case AnsiDecodeLoop::Avx2: return "Avx2";
    case AnsiDecodeLoop::Sse2: return "Sse2";
    case AnsiDecodeLoop::Plain: break;
    }
    return "Plain";
}

} // namespace

// Failures and the test list name the loop.
static void PrintTo(AnsiDecodeLoop loop, std::ostream* out)
{
    *out << nameOf(loop);
}

namespace {

TEST(AnsiCodec, Windows1250BothWays)
{
    const QByteArray bytes("\x8a\xb9\xba\xfe\xe3 \x80 \x81");
    const QString text = decodeAnsi(bytes);
    EXPECT_EQ(text, QString::fromUtf8("Šąşţă € \xC2\x81")); // undefined 0x81 stays a C1 control
    EXPECT_EQ(encodeAnsi(text), bytes);
}

// The built-in code page says what the platform's own codec says, where there is one (ICU on Linux):
// every byte one way, and the other every character of the BMP and a few beyond it: characters the
// code page lacks, and characters that show nothing.
TEST(AnsiCodec, AgreesWithThePlatformCodec)
{
    QStringDecoder decoder("windows-1250");
    QStringEncoder encoder("windows-1250");
    if (!decoder.isValid() || !encoder.isValid())
        GTEST_SKIP() << "this Qt has no codec of its own for Windows-1250";
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        everyByte[i] = char(i);
    EXPECT_EQ(decodeAnsi(everyByte), decoder.decode(everyByte));

    QString everyCharacter;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (!QChar::isSurrogate(c))
            everyCharacter += QChar(char16_t(c));
    }
    everyCharacter += QString::fromUtf8(
        "\xF0\x9F\x98\x80 \xF3\xA0\x80\x81 \xF0\x9D\x85\xB3 end"); // U+1F600, U+E0001, U+1D173
    const QByteArray ours = encodeAnsi(everyCharacter);
    const QByteArray platform = encoder.encode(everyCharacter);
    ASSERT_EQ(ours.size(), platform.size());
    for (qsizetype i = 0; i < ours.size(); ++i)
        ASSERT_EQ(uint8_t(ours[i]), uint8_t(platform[i])) << "at " << i;
}

#ifdef _WIN32
// On Windows the platform's own conversion is the one the shop's other programs use: every byte of
// code page 1250 decodes as Windows decodes it, and each of those 256 characters encodes back, without
// best-fit stand-ins, to the byte Windows gives it.
TEST(AnsiCodec, AgreesWithWindowsOwnCodePage)
{
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        everyByte[i] = char(i);
    std::wstring windows(256, L'\0');
    ASSERT_EQ(MultiByteToWideChar(1250, 0, everyByte.constData(), 256, windows.data(), 256), 256);
    const QString ours = decodeAnsi(everyByte);
    ASSERT_EQ(ours.size(), 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(ours[i].unicode(), char16_t(windows[i])) << "byte " << i;
        char back = 0;
        BOOL usedDefault = FALSE;
        ASSERT_EQ(
            WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, &windows[i], 1, &back, 1, nullptr, &usedDefault),
            1);
        EXPECT_FALSE(usedDefault) << "byte " << i;
        EXPECT_EQ(uint8_t(encodeAnsi(QStringView(ours).mid(i, 1)).at(0)), uint8_t(back)) << "byte " << i;
    }
}
#endif

// The piece decoder's tests run once with each of its loops, forced, so that a narrower loop is tried
// on a processor that would otherwise take a wider one and leave the narrower only the ends of a piece.
class AnsiDecodeLoops : public testing::TestWithParam<AnsiDecodeLoop> {
protected:
    void SetUp() override
    {
        if (!forceAnsiDecodeLoop(GetParam()))
            GTEST_SKIP() << "this processor or build has no such loop";
    }
    void TearDown() override { resetAnsiDecodeLoop(); }
};

// With each loop, a text decodes to the same units however it is cut into pieces, and it counts as
// CR LF only when every CR is answered by an LF, across a cut, at SIMD block edges and at both ends
// included.
TEST_P(AnsiDecodeLoops, PieceDecodingAgreesWithTheWholeDecoder)
{
    QByteArray clean;
    for (int i = 0; i < 40; ++i)
        clean += QByteArray("49,P\xe2ine ") + QByteArray::number(i) + "\\t2\\t1.50\\t\r\n";
    const auto decodeInTwo = [](const QByteArray& bytes, qsizetype cut, bool& crLfOnly) {
        WideText text;
        AnsiPieceDecoder decoder(text, 7); // too small on purpose: the text must grow
        decoder.decode(QByteArrayView(bytes).first(cut));
        decoder.decode(QByteArrayView(bytes).sliced(cut));
        crLfOnly = decoder.finish();
        return std::u16string(text.begin(), text.end());
    };
    bool crLfOnly = false;
    for (qsizetype cut = 0; cut <= clean.size(); cut += 5) {
        EXPECT_EQ(decodeInTwo(clean, cut, crLfOnly), decodeAnsi(clean).toStdU16String()) << cut;
        EXPECT_TRUE(crLfOnly) << cut;
    }
    const qsizetype crAt = clean.indexOf('\r', 100);
    decodeInTwo(clean, crAt + 1, crLfOnly);
    EXPECT_TRUE(crLfOnly) << "a pair cut between CR and LF";
    EXPECT_TRUE(decodeInTwo({}, 0, crLfOnly).empty());
    EXPECT_TRUE(crLfOnly);

    // Around the edges of 16- and 32-byte blocks, the widths the decoder takes at a time.
    for (qsizetype at : {qsizetype(0), qsizetype(7), qsizetype(8), qsizetype(9), qsizetype(15), qsizetype(16),
                         qsizetype(31), qsizetype(32), qsizetype(33), clean.size() / 2, clean.size()}) {
        for (const char* lone : {"\r", "\n", "\n\r"}) {
            QByteArray damaged = clean;
            damaged.insert(at, lone);
            for (qsizetype cut : {qsizetype(0), at, damaged.size()}) {
                EXPECT_EQ(decodeInTwo(damaged, cut, crLfOnly), decodeAnsi(damaged).toStdU16String());
                EXPECT_FALSE(crLfOnly) << at << " " << int(lone[0]) << " cut " << cut;
            }
        }
    }
}

// Every byte value in every position of a block: the wide loops widen ASCII in bulk and mend the bytes
// above 0x7F through the table one by one, and a byte mended in the wrong place shows here.
TEST_P(AnsiDecodeLoops, EveryByteInEveryLaneDecodesAsTheCodePageSays)
{
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    for (qsizetype shift = 0; shift < 32; ++shift) {
        const QByteArray bytes = QByteArray(shift, 'x') + all + all;
        WideText text;
        AnsiPieceDecoder decoder(text, static_cast<size_t>(bytes.size()));
        decoder.decode(bytes);
        EXPECT_FALSE(decoder.finish()) << "lone CRs and LFs";
        EXPECT_EQ(std::u16string(text.begin(), text.end()), decodeAnsi(bytes).toStdU16String()) << shift;
    }
}

INSTANTIATE_TEST_SUITE_P(, AnsiDecodeLoops,
                         testing::Values(AnsiDecodeLoop::Avx2, AnsiDecodeLoop::Sse2, AnsiDecodeLoop::Plain),
                         [](const testing::TestParamInfo<AnsiDecodeLoop>& info) {
                             return nameOf(info.param);
                         });

} // namespace
} // namespace plukora
