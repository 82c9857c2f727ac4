#pragma once
// The framing that the registers speak on every link, shared by the built-in driver and the simulator.
//
//   request  01 | LEN | SEQ | CMD | DATA | 05 | BCC | 03
//   reply    01 | LEN | SEQ | CMD | DATA | 04 | STATUS(8) | 05 | BCC | 03
//
// LEN, CMD and BCC are 16-bit words sent as four bytes, most significant nibble first, each nibble
// plus 30h. LEN is 20h plus the count of bytes after 01 up to and including 05; BCC is the 16-bit sum
// of those same bytes. DATA holds TAB-terminated fields; a reply's first field is its error code.
// Text inside DATA is Windows-1250: callers convert with plukora::encodeAnsi / decodeAnsi.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace plukora::protocol {

inline constexpr char kSoh = 0x01;
inline constexpr char kEtx = 0x03;
inline constexpr char kSeparator = 0x04; // between a reply's data and its status bytes
inline constexpr char kEnq = 0x05; // ends the part of the frame that LEN and BCC cover
inline constexpr char kTab = 0x09; // ends every data field
inline constexpr char kNak = 0x15; // "bad frame, send it again with the same SEQ"
inline constexpr char kSyn = 0x16; // "still busy", repeated every kSynIntervalMs until the reply

inline constexpr int kMaxRequestData = 213;
inline constexpr int kMaxReplyData = 218;
inline constexpr int kStatusSize = 8;
inline constexpr uint8_t kFirstSeq = 0x20;
inline constexpr int kSynIntervalMs = 60;

// SEQ runs 20h..FFh and wraps back to 20h.
uint8_t nextSeq(uint8_t seq);

// A 16-bit word as four nibble bytes (1AE3h -> "1:>3"), and back; nullopt unless all four bytes are
// in 30h..3Fh.
QByteArray encodeWord(uint16_t value);
std::optional<uint16_t> decodeWord(QByteArrayView fourBytes);

// The error codes our own logic keys on, as the register family's programmer's manual numbers them;
// base/register_errors.h has the manual's whole table with its words. The simulator answers these.
namespace error {
inline constexpr int kOk = 0;
inline constexpr int kEndOfData = -100003; // a listing, a file or a journal read is handed out completely
inline constexpr int kNotFound = -100004;
inline constexpr int kNoRecords = -100005; // nothing matches a search (journal, fiscal memory)
inline constexpr int kBadInput = -101004;
inline constexpr int kNotPossible = -101006;
inline constexpr int kInvalidTime = -101008;
inline constexpr int kPluDatabaseFull = -103003;
inline constexpr int kZReportNeeded = -104000;
inline constexpr int kJournalNoRecords = -105000;
inline constexpr int kJournalFull = -105010;
inline constexpr int kSyntaxInRegistration = -111002;
inline constexpr int kPluNotFound = -111004;
inline constexpr int kDailyRegistersOverflow = -111013;
inline constexpr int kReceiptTotalOverflow = -111014;
inline constexpr int kReceiptOpen = -111015; // not permitted while a fiscal receipt is open
inline constexpr int kReceiptClosed = -111016; // needs an open fiscal receipt
inline constexpr int kNoCash = -111017; // paying out more cash than the drawer holds
inline constexpr int kPaymentStarted = -111018; // sales are closed once payment has begun
inline constexpr int kNoTransactions = -111020; // payment or subtotal on a receipt without sales
inline constexpr int kEndOf24Hours = -111024; // 24 hours since the first sale of the day: Z report due
inline constexpr int kNonFiscalReceiptOpen = -111046;
inline constexpr int kFiscalReceiptOpen = -111047;
inline constexpr int kPaymentNotStarted = -111050;
inline constexpr int kInvalidCommand = -112000;
inline constexpr int kSyntax = -112001; // a missing field, or text where a number belongs
inline constexpr int kNotPermitted = -112002; // not permitted in the register's present state
inline constexpr int kOverflow = -112003; // an amount or a total would exceed what the register holds
inline constexpr int kWrongDateTime = -112004;
inline constexpr int kNoPaper = -112006;
inline constexpr int kCoverOpen = -112007;
inline constexpr int kPrinterFailure = -112008;
// "Invalid syntax of parameter n." and "Bad value of parameter n.", n = 1..16.
inline constexpr int syntaxOfParameter(int n)
{
    return -112100 - n;
}
inline constexpr int badValueOfParameter(int n)
{
    return -112200 - n;
}
} // namespace error

// The eight status bytes of a reply, as the manual lays them out. Bit 7 of every byte is always set.
// The manual marks some bits "#": the command was not executed because of it; 0.5 is their OR. Every
// other bit describes the register (a warning, such as the clock or the paper, or plain state, such as
// an open receipt) and says nothing against the command the reply answers.
class Status {
public:
    // Byte index * 8 + bit index, as the manual numbers them (2.3 is byte 2, bit 3).
    enum Bit : uint8_t {
        SyntaxError = 0 * 8 + 0, // #
        InvalidCommand = 0 * 8 + 1, // #
        ClockNotSet = 0 * 8 + 2, // the real-time clock is not synchronised
        PrinterFault = 0 * 8 + 4, // #
        GeneralError = 0 * 8 + 5, // OR of the # bits
        CoverOpen = 0 * 8 + 6,
        Overflow = 1 * 8 + 0, // #
        CommandNotPermitted = 1 * 8 + 1, // #
        EndOfPaper = 2 * 8 + 0, // #
        NearPaperEnd = 2 * 8 + 1,
        JournalFull = 2 * 8 + 2,
        FiscalReceiptOpen = 2 * 8 + 3,
        JournalNearlyFull = 2 * 8 + 4,
        NonFiscalReceiptOpen = 2 * 8 + 5,
        FiscalMemoryAccess = 4 * 8 + 0, // *
        TaxNumberSet = 4 * 8 + 1,
        SerialNumberSet = 4 * 8 + 2,
        FiscalMemoryLow = 4 * 8 + 3, // room for fewer than 60 reports
        FiscalMemoryFull = 4 * 8 + 4, // *
        FiscalMemoryError = 4 * 8 + 5, // OR of the * bits
        FiscalMemoryMissing = 4 * 8 + 6, // not found or damaged
        FiscalMemoryFormatted = 5 * 8 + 1,
        Fiscalized = 5 * 8 + 3,
        VatRatesSet = 5 * 8 + 4,
    };

    // What a set bit means to the host.
    enum class Meaning {
        Error, // "#": the command was not executed
        Warning, // the register needs attention; the command ran
        State, // how the register stands (a receipt open, fiscalised)
    };

    struct BitInfo {
        Bit bit;
        Meaning meaning;
        const char* text; // in the manual's sense, in a few words
    };

    // Every bit the manual names, in the order of the manual.
    static std::span<const BitInfo> bits();
    // The entry for one bit; nullptr for a bit the manual leaves unused.
    static const BitInfo* info(Bit bit);

    Status();
    // nullopt unless exactly eight bytes, each with bit 7 set.
    static std::optional<Status> fromBytes(QByteArrayView bytes);
    // The register's present conditions, as a freshly fiscalised register of the family shows them
    // when nothing is wrong: serial, FM and tax numbers set, VAT rates set, FM formatted, fiscalised.
    static Status fiscalizedIdle();

    bool test(Bit bit) const;
    void set(Bit bit, bool on = true);
    // True when the reply says its command was not executed: a "#" bit or the general-error bit 0.5.
    bool commandFailed() const;
    // The set bits of one meaning, each in words, in the manual's order. A bit that gathers others
    // (0.5, 4.5) is named only when none of those it gathers is set.
    QList<QByteArray> named(Meaning meaning) const;
    // The same joined: "syntax error, end of paper"; empty when none is set.
    QByteArray text(Meaning meaning) const;
    // The set warning bits, each once; a mask of (1 << bit).
    uint64_t warnings() const;
    QByteArray bytes() const;

    friend bool operator==(const Status&, const Status&) = default;

private:
    // Every bit at its place, byte * 8 + bit, as the Bit values number them.
    uint64_t bitMask() const;

    std::array<uint8_t, kStatusSize> m_bytes;
};

struct Frame {
    uint8_t seq = kFirstSeq;
    uint16_t command = 0;
    QByteArray data;
    std::optional<Status> status; // present on replies only

    bool isReply() const { return status.has_value(); }
};

// Empty when data exceeds the direction's limit (kMaxRequestData / kMaxReplyData) or seq < 20h.
QByteArray encodeRequest(uint8_t seq, uint16_t command, QByteArrayView data);
QByteArray encodeReply(uint8_t seq, uint16_t command, QByteArrayView data, const Status& status);
QByteArray encode(const Frame& frame);

// Fields end with TAB: "a\tb\t" <-> {"a", "b"}. A last field without its TAB still counts.
QList<QByteArray> splitFields(QByteArrayView data);
QByteArray joinFields(const QList<QByteArray>& fields);
// The error code in a reply's first field; nullopt when it is not a decimal number.
std::optional<int> replyErrorCode(QByteArrayView replyData);

// What the decoder found in the byte stream, in the order the bytes arrived.
struct DecodedItem {
    enum class Kind {
        Frame, // a complete frame with a good checksum
        Nak, // a lone 15h
        Syn, // a lone 16h
        BadFrame, // framed by length but its checksum, 05 or 03 is wrong: the whole frame is dropped
        Garbage, // bytes outside any frame (including a start whose LEN is impossible)
    };
    Kind kind;
    Frame frame; // Kind::Frame only
    QByteArray raw; // the bytes this item covers
};

// Which frames a side of the link expects: the register reads requests, the host reads replies. A
// request's data may hold a 04 followed by eight bytes with bit 7 set, so the content alone cannot
// tell the two apart.
enum class Direction { Requests, Replies };

// Incremental: feed bytes as they arrive, in any chunks, and take the items that are complete. It
// never throws and never stalls on garbage: a start byte whose frame turns out broken is reported and
// scanning resumes at the byte after it, so a good frame that follows is still found. Expecting
// replies, a frame without a well-formed status block is a BadFrame; expecting requests, everything
// between CMD and 05 is data.
class FrameDecoder {
public:
    explicit FrameDecoder(Direction expected)
        : m_expected(expected)
    {
    }

    QList<DecodedItem> feed(QByteArrayView bytes);
    // True while the bytes of a frame that has not ended yet are held.
    bool hasPartialFrame() const { return !m_buffer.isEmpty(); }
    // Forgets a partial frame, e.g. after the other side has gone quiet for too long.
    void reset() { m_buffer.clear(); }

private:
    Direction m_expected;
    QByteArray m_buffer;
};

} // namespace plukora::protocol
