#include "base/ansi_codec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PLUKORA_HAS_AVX2_PATH 1
#else
#define PLUKORA_HAS_AVX2_PATH 0
#endif
#include <memory>
#include <utility>

namespace plukora {

namespace {

// Windows-1250, the code page of Romanian Windows: bytes below 80h are ASCII, and these are 80h to FFh.
// The five bytes the code page leaves undefined (81h, 83h, 88h, 90h, 98h) stand for the C1 controls of
// the same value, as they do in Windows' own conversion. Built in rather than asked of the platform's
// codecs, which not every Qt build carries (Qt for Windows without ICU has none for this code page).
constexpr std::array<char16_t, 128> kUpperHalf
    = {0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039, 0x015A,
       0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
       0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
       0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
       0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
       0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
       0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
       0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
       0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
       0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

// What a character the code page lacks becomes: SUB, once per character, as ICU writes it; but a
// character that shows nothing (Unicode's default-ignorable code points) is left out, as ICU does.
constexpr char kSubstitute = 0x1A;

constexpr std::pair<char32_t, char32_t> kIgnorable[] = {
    {0x034F, 0x034F}, {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F}, {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},
    {0x3164, 0x3164}, {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool ignorable(char32_t c)
{
    return std::any_of(std::begin(kIgnorable), std::end(kIgnorable),
                       [c](const auto& range) { return range.first <= c && c <= range.second; });
}

// The code page maps every byte to exactly one UTF-16 unit, so converting is a look-up per character.
struct CodePageTables {
    std::array<char16_t, 256> toUnicode{};
    std::array<uint8_t, 65536> fromUnicode{}; // 0 marks a character the code page lacks (but for U+0000)

    CodePageTables()
    {
        for (int i = 0; i < 256; ++i) {
            toUnicode[i] = i < 128 ? char16_t(i) : kUpperHalf[i - 128];
            fromUnicode[toUnicode[i]] = static_cast<uint8_t>(i);
        }
    }
};

const CodePageTables& tables()
{
    static const auto instance = std::make_unique<CodePageTables>();
    return *instance;
}

} // namespace

QString decodeAnsi(QByteArrayView bytes)
{
    const CodePageTables& t = tables();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char byte : bytes)
        *out++ = t.toUnicode[static_cast<uint8_t>(byte)];
    return text;
}

namespace {

AnsiDecodeLoop widestLoop()
{
#if PLUKORA_HAS_AVX2_PATH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return AnsiDecodeLoop::Avx2;
#endif
#if defined(__SSE2__)
    return AnsiDecodeLoop::Sse2;
#else
    return AnsiDecodeLoop::Plain;
#endif
}

// The loop the piece decoder uses: the widest unless a test forced a narrower one. Made on first use,
// so that a decoder that runs while the program's statics are still being made finds it set.
std::atomic<AnsiDecodeLoop>& decodeLoop()
{
    static std::atomic<AnsiDecodeLoop> loop{widestLoop()};
    return loop;
}

} // namespace

bool forceAnsiDecodeLoop(AnsiDecodeLoop loop)
{
    // The loops are ordered widest first: every loop from the widest the processor runs down is there.
    if (loop < widestLoop())
        return false;
    decodeLoop().store(loop, std::memory_order_relaxed);
    return true;
}

void resetAnsiDecodeLoop()
{
    decodeLoop().store(widestLoop(), std::memory_order_relaxed);
}

#if PLUKORA_HAS_AVX2_PATH
namespace {
// The same as the sixteen-byte loop below, thirty-two bytes at a time, for processors that have AVX2
// (chosen at run time; the program is built for the plain x86-64 set). Returns where it stopped.
__attribute__((target("avx2"))) size_t decodeBlocksAvx2(const uint8_t* in, size_t size, char16_t* out,
                                                        const char16_t* toUnicode, bool& pendingCr,
                                                        bool& crLfOnly)
{
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    bool pending = pendingCr;
    bool clean = crLfOnly;
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const uint32_t crs = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, cr)));
        const uint32_t lfs = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, lf)));
        clean &= lfs == ((crs << 1) | uint32_t(pending));
        pending = (crs >> 31) != 0;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_cvtepu8_epi16(_mm256_castsi256_si128(block)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(block, 1)));
        for (uint32_t high = uint32_t(_mm256_movemask_epi8(block)); high != 0; high &= high - 1) {
            const int k = std::countr_zero(high);
            out[i + k] = toUnicode[in[i + k]];
        }
    }
    pendingCr = pending;
    crLfOnly = clean;
    return i;
}
} // namespace
#endif

AnsiPieceDecoder::AnsiPieceDecoder(WideText& text, size_t expectedSize)
    : m_text(text)
{
    m_text.resize(expectedSize);
}

void AnsiPieceDecoder::decode(QByteArrayView piece)
{
    const CodePageTables& t = tables();
    const auto* const in = reinterpret_cast<const uint8_t*>(piece.data());
    const size_t size = static_cast<size_t>(piece.size());
    if (m_text.size() - m_used < size)
        m_text.resize(std::max(m_used + size, 2 * m_text.size()));
    char16_t* const out = m_text.data() + m_used;
    size_t i = 0;
    bool pendingCr = m_pendingCr;
    bool crLfOnly = m_crLfOnly;
    const AnsiDecodeLoop loop = decodeLoop().load(std::memory_order_relaxed);
#if PLUKORA_HAS_AVX2_PATH
    if (loop == AnsiDecodeLoop::Avx2)
        i = decodeBlocksAvx2(in, size, out, t.toUnicode.data(), pendingCr, crLfOnly);
#endif
#if defined(__SSE2__)
    // Sixteen bytes at a time: ASCII widens by interleaving with zeros, and the CR and LF positions are
    // checked as bit masks (every CR followed by an LF, every LF preceded by a CR).
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    for (; loop != AnsiDecodeLoop::Plain && i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)));
        const unsigned lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
        crLfOnly &= lfs == (((crs << 1) | unsigned(pendingCr)) & 0xFFFF);
        pendingCr = (crs >> 15) != 0;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(block, zero));
        // The few letters beyond ASCII (a Romanian name's ă or ş) are mended through the table.
        for (unsigned high = unsigned(_mm_movemask_epi8(block)); high != 0; high &= high - 1) {
            const int k = std::countr_zero(high);
            out[i + k] = t.toUnicode[in[i + k]];
        }
    }
#endif
    static_cast<void>(loop); // unused where the build has no wide loop
    for (; i < size; ++i) {
        const uint8_t byte = in[i];
        crLfOnly &= (byte == '\n') == pendingCr;
        pendingCr = byte == '\r';
        out[i] = t.toUnicode[byte];
    }
    m_pendingCr = pendingCr;
    m_crLfOnly = crLfOnly;
    m_used += size;
}

bool AnsiPieceDecoder::finish()
{
    m_text.resize(m_used);
    return m_crLfOnly && !m_pendingCr;
}

QByteArray encodeAnsi(QStringView text)
{
    const CodePageTables& t = tables();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        const uint8_t byte = t.fromUnicode[unit];
        if (byte != 0 || unit == 0) {
            *out++ = static_cast<char>(byte);
            continue;
        }
        // A character the code page lacks; one beyond the BMP is a pair of units but one character.
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(unit, text[++i].unicode());
        if (!ignorable(c))
            *out++ = kSubstitute;
    }
    bytes.truncate(out - bytes.data());
    return bytes;
}

void Utf8Sniffer::feed(QByteArrayView piece)
{
    const auto* in = reinterpret_cast<const uint8_t*>(piece.data());
    const auto* const end = in + piece.size();
    while (m_valid && in < end) {
        if (m_pending == 0) {
            // Plain ASCII, the bulk of any script, is passed over eight bytes at a time.
            uint64_t block;
            while (end - in >= 8
                   && (std::memcpy(&block, in, sizeof block), (block & 0x8080808080808080u) == 0))
                in += 8;
            if (in == end)
                return;
            const unsigned lead = *in++;
            if (lead < 0x80)
                continue;
            const Utf8Lead expected = utf8Lead(lead);
            if (expected.following < 0) {
                m_valid = false;
                return;
            }
            m_pending = expected.following;
            m_lowest = expected.lowest;
            m_highest = expected.highest;
            m_multiByte = true;
            continue;
        }
        const unsigned next = *in++;
        if (next < m_lowest || next > m_highest) {
            m_valid = false;
            return;
        }
        m_lowest = 0x80;
        m_highest = 0xBF;
        --m_pending;
    }
}

} // namespace plukora
