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

// The error codes that the registers answer in the first reply field. Values follow the negative,
// area-grouped style of the vendor's manual; these are the ones the simulator produces and the driver
// names in its messages. Any other nonzero code is passed through as a number.
namespace error {
inline constexpr int kOk = 0;
inline constexpr int kEndOfPaper = -100001;
inline constexpr int kPrinterFault = -100002;
inline constexpr int kEndOfData = -100003; // a listing, a file or a journal read is handed out completely
inline constexpr int kCoverOpen = -100004;
inline constexpr int kClockNotSet = -100005; // the date and time must be set first
inline constexpr int kFiscalMemoryFull = -101001;
inline constexpr int kFiscalMemoryAccess = -101002;
inline constexpr int kJournalFull = -102001;
inline constexpr int kJournalNotFound = -102002; // no document / no Z report matches the search
inline constexpr int kReceiptOpen = -111015; // not permitted while a fiscal receipt is open
inline constexpr int kReceiptClosed = -111016; // needs an open fiscal receipt
inline constexpr int kPaymentStarted = -111017; // sales are closed once payment has begun
inline constexpr int kNotPaid = -111018; // closing a receipt that is not fully paid
inline constexpr int kNoSales = -111019; // payment on a receipt without sales
inline constexpr int kNonFiscalOpen = -111020; // not permitted while a non-fiscal receipt is open
inline constexpr int kNonFiscalClosed = -111021; // needs an open non-fiscal receipt
inline constexpr int kZReportNeeded = -111022; // 24 hours since the first sale of the day
inline constexpr int kAmountOverflow = -111023; // an amount or a total would exceed what the register holds
inline constexpr int kSyntax = -112001; // a missing field, or text where a number belongs
inline constexpr int kInvalidCommand = -112002; // the command number is unknown
inline constexpr int kBadValue = -112003; // a field out of its range
inline constexpr int kPluNotFound = -113001;
inline constexpr int kPluTableFull = -113002;
} // namespace error

// The eight status bytes of a reply. Bit 7 of every byte is always set.
class Status {
public:
    // Byte index * 8 + bit index, as the manual numbers them (2.3 is byte 2, bit 3).
    enum Bit : uint8_t {
        SyntaxError = 0 * 8 + 0,
        InvalidCommand = 0 * 8 + 1,
        ClockNotSet = 0 * 8 + 2,
        PrinterFault = 0 * 8 + 4,
        CoverOpen = 0 * 8 + 6,
        Overflow = 1 * 8 + 0,
        CommandNotPermitted = 1 * 8 + 1,
        EndOfPaper = 2 * 8 + 0,
        JournalFull = 2 * 8 + 2,
        FiscalReceiptOpen = 2 * 8 + 3,
        NonFiscalReceiptOpen = 2 * 8 + 5,
        FiscalMemoryAccess = 4 * 8 + 0,
        FiscalMemoryFull = 4 * 8 + 4,
        FiscalMemoryMissing = 4 * 8 + 6,
    };

    Status();
    // nullopt unless exactly eight bytes, each with bit 7 set.
    static std::optional<Status> fromBytes(QByteArrayView bytes);

    bool test(Bit bit) const;
    void set(Bit bit, bool on = true);
    // True when any bit that stops a command is set: the twelve bits above other than the two
    // receipt-open bits. A reply may carry an error code with clean status, so check both.
    bool hasError() const;
    // The set error bits in words, e.g. "syntax error, end of paper"; empty without errors.
    QByteArray errorText() const;
    QByteArray bytes() const;

    friend bool operator==(const Status&, const Status&) = default;

private:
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
