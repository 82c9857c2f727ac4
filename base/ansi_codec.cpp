#include "base/ansi_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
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

namespace plukora {

namespace {

constexpr const char* kCodePage = "windows-1250";

// The code page maps every byte to exactly one UTF-16 unit. Its tables are taken from the codec once,
// so that converting is a look-up per character: opening the codec costs more than converting a
// whole command line, and PLU files run to megabytes.
struct CodePageTables {
    std::array<char16_t, 256> toUnicode{};
    std::array<uint8_t, 65536> fromUnicode{}; // 0 marks a character the code page lacks (but for U+0000)
    bool valid = false;

    CodePageTables()
    {
        std::array<char, 256> bytes{};
        for (int i = 0; i < 256; ++i)
            bytes[i] = static_cast<char>(i);
        QStringDecoder decoder(kCodePage);
        const QString all = decoder.decode(QByteArrayView(bytes.data(), bytes.size()));
        if (!decoder.isValid() || all.size() != 256)
            return;
        for (int i = 0; i < 256; ++i) {
            toUnicode[i] = all[i].unicode();
            fromUnicode[toUnicode[i]] = static_cast<uint8_t>(i);
        }
        valid = true;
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
    if (!t.valid)
        return QStringDecoder(kCodePage).decode(bytes);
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
    if (!t.valid) {
        // Without the tables the codec does the work, and the breaks are left for the caller to check.
        const QString decoded = decodeAnsi(piece);
        const auto* const units = reinterpret_cast<const char16_t*>(decoded.utf16());
        m_text.resize(m_used);
        m_text.insert(m_text.end(), units, units + decoded.size());
        m_used = m_text.size();
        m_crLfOnly = false;
        return;
    }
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
    for (const QChar c : text) {
        const uint8_t byte = t.fromUnicode[c.unicode()];
        // A character the code page lacks: let the codec substitute, as it would for the whole text.
        if (!t.valid || (byte == 0 && c.unicode() != 0))
            return QStringEncoder(kCodePage).encode(text);
        *out++ = static_cast<char>(byte);
    }
    return bytes;
}

} // namespace plukora
