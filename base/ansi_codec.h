#pragma once
// The ANSI code page that the program's text files use: Windows-1250, both ways.
// Bytes the code page leaves undefined decode to the C1 control character of the same value, so that
// every file round-trips unchanged.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace plukora {

// An allocator whose elements start unset when a vector grows by resize, for buffers that their
// writer fills completely anyway: a script of megabytes is then written once instead of being
// zeroed first.
template <typename T>
struct UnsetOnGrowthAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetOnGrowthAllocator<U>;
    };
    UnsetOnGrowthAllocator() = default;
    template <typename U>
    UnsetOnGrowthAllocator(const UnsetOnGrowthAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// UTF-16 text as decoders write it.
using WideText = std::vector<char16_t, UnsetOnGrowthAllocator<char16_t>>;

QString decodeAnsi(QByteArrayView bytes);
QByteArray encodeAnsi(QStringView text);

// The loops AnsiPieceDecoder can decode with, widest first. It takes the widest that the processor
// runs; the narrower ones then see only the ends of a piece.
enum class AnsiDecodeLoop { Avx2, Sse2, Plain };

// Makes every AnsiPieceDecoder in the process use `loop` from now on, so that each loop can be tried
// on any processor; false, changing nothing, where this processor or build lacks it. Not for use
// while another thread decodes.
bool forceAnsiDecodeLoop(AnsiDecodeLoop loop);
// Back to the widest loop the processor runs.
void resetAnsiDecodeLoop();

// Decodes a text that arrives in pieces, as decodeAnsi would decode it whole, straight into `text`,
// and notes on the way whether every line break in it is CR LF (the CR of a pair may end one piece
// and its LF begin the next). Nearly every script comes from a Windows program that ends each line
// so, and such a text needs nothing more done to it.
class AnsiPieceDecoder {
public:
    // `expectedSize`, in bytes, sizes `text` up front; more pieces than that still fit.
    AnsiPieceDecoder(WideText& text, size_t expectedSize);

    void decode(QByteArrayView piece);
    // Trims `text` to what was decoded; true when its breaks are all CR LF.
    bool finish();

private:
    WideText& m_text;
    size_t m_used = 0;
    bool m_pendingCr = false; // the last byte decoded was a CR, which the next must answer with LF
    bool m_crLfOnly = true;
};

// What the lead byte of a well-formed UTF-8 sequence (RFC 3629) asks of the bytes after it: how many
// follow it, and the range the first of them keeps to, so that no overlong form, no surrogate and
// nothing past U+10FFFF passes; the later ones keep to 0x80..0xBF. `following` is 0 for an ASCII byte
// and -1 for a byte that begins no sequence.
struct Utf8Lead {
    int following;
    unsigned lowest;
    unsigned highest;
};

constexpr Utf8Lead utf8Lead(unsigned lead)
{
    if (lead < 0x80)
        return {0, 0x80, 0xBF};
    if (lead >= 0xC2 && lead <= 0xDF)
        return {1, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {2, lead == 0xE0 ? 0xA0u : 0x80u, lead == 0xED ? 0x9Fu : 0xBFu};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {3, lead == 0xF0 ? 0x90u : 0x80u, lead == 0xF4 ? 0x8Fu : 0xBFu};
    return {-1, 0, 0};
}

// Watches a text that is read in the code page, in pieces, for the signs of UTF-8 saved without its
// byte-order mark: valid UTF-8 from end to end that holds at least one sequence of more than one byte.
// Such a text decoded in the code page turns each of its letters into two or three wrong ones. Text in
// the code page itself rarely passes: a letter such as ş (0xBA) on its own is no valid UTF-8.
class Utf8Sniffer {
public:
    void feed(QByteArrayView piece);
    // True once the whole text is fed, when it looked like UTF-8 throughout.
    bool looksLikeUtf8() const { return m_valid && m_multiByte && m_pending == 0; }

private:
    bool m_valid = true;
    bool m_multiByte = false;
    int m_pending = 0; // continuation bytes still due for the sequence begun in an earlier piece
    unsigned m_lowest = 0x80; // the smallest and largest byte the next continuation byte may be
    unsigned m_highest = 0xBF;
};

} // namespace plukora
