#include "base/protocol.h"

#include <algorithm>
#include <utility>

namespace plukora::protocol {

namespace {

// Bytes after 01 up to and including 05, without data: LEN(4) SEQ CMD(4) 05, plus 04 STATUS(8) on replies.
constexpr int kRequestOverhead = 10;
constexpr int kReplyOverhead = 19;
constexpr int kLenOffset = 0x20;
// Offsets from the 01 that starts a frame.
constexpr int kSeqAt = 5;
constexpr int kCommandAt = 6;
constexpr int kDataAt = 10;

bool isNibbleByte(char c)
{
    const auto u = static_cast<uint8_t>(c);
    return u >= 0x30 && u <= 0x3F;
}

uint16_t checksum(QByteArrayView covered)
{
    uint16_t sum = 0;
    for (char c : covered)
        sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

// Writes the four nibble bytes of `value` at `out`.
void putWord(char* out, uint16_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char(0x30 + ((value >> (12 - 4 * i)) & 0x0F));
}

// Built in place, in one allocation: a PLU file sends a frame per line.
QByteArray frameBytes(uint8_t seq, uint16_t command, QByteArrayView data, const Status* status)
{
    const int covered = (status ? kReplyOverhead : kRequestOverhead) + int(data.size());
    QByteArray frame(1 + covered + 4 + 1, Qt::Uninitialized);
    char* out = frame.data();
    *out++ = kSoh;
    char* const body = out;
    putWord(out, static_cast<uint16_t>(kLenOffset + covered));
    out += 4;
    *out++ = char(seq);
    putWord(out, command);
    out += 4;
    out = std::copy(data.begin(), data.end(), out);
    if (status) {
        *out++ = kSeparator;
        const QByteArray statusBytes = status->bytes();
        out = std::copy(statusBytes.begin(), statusBytes.end(), out);
    }
    *out++ = kEnq;
    putWord(out, checksum(QByteArrayView(body, out - body)));
    out[4] = kEtx;
    return frame;
}

using M = Status::Meaning;

constexpr Status::BitInfo kBits[] = {
    {Status::SyntaxError, M::Error, "syntax error"},
    {Status::InvalidCommand, M::Error, "invalid command code"},
    {Status::ClockNotSet, M::Warning, "clock not synchronised"},
    {Status::PrinterFault, M::Error, "printing mechanism failure"},
    {Status::GeneralError, M::Error, "general error"},
    {Status::CoverOpen, M::Warning, "cover open"},
    {Status::Overflow, M::Error, "overflow during the command"},
    {Status::CommandNotPermitted, M::Error, "command not permitted"},
    {Status::EndOfPaper, M::Error, "end of paper"},
    {Status::NearPaperEnd, M::Warning, "near paper end"},
    {Status::JournalFull, M::Warning, "electronic journal full"},
    {Status::FiscalReceiptOpen, M::State, "fiscal receipt open"},
    {Status::JournalNearlyFull, M::Warning, "electronic journal nearly full"},
    {Status::NonFiscalReceiptOpen, M::State, "non-fiscal receipt open"},
    {Status::FiscalMemoryAccess, M::Warning, "fiscal memory access error"},
    {Status::TaxNumberSet, M::State, "tax number set"},
    {Status::SerialNumberSet, M::State, "serial and fiscal memory numbers set"},
    {Status::FiscalMemoryLow, M::Warning, "fiscal memory has room for fewer than 60 reports"},
    {Status::FiscalMemoryFull, M::Warning, "fiscal memory full"},
    {Status::FiscalMemoryError, M::Warning, "fiscal memory error"},
    {Status::FiscalMemoryMissing, M::Warning, "fiscal memory not found or damaged"},
    {Status::FiscalMemoryFormatted, M::State, "fiscal memory formatted"},
    {Status::Fiscalized, M::State, "fiscalised"},
    {Status::VatRatesSet, M::State, "VAT rates set"},
};

// The bits of one meaning as a mask of (1 << bit), for the checks made on every reply.
constexpr uint64_t maskOf(Status::Meaning meaning)
{
    uint64_t mask = 0;
    for (const Status::BitInfo& entry : kBits)
        if (entry.meaning == meaning)
            mask |= uint64_t(1) << entry.bit;
    return mask;
}

constexpr uint64_t kErrorMask = maskOf(M::Error);
constexpr uint64_t kWarningMask = maskOf(M::Warning);

} // namespace

uint8_t nextSeq(uint8_t seq)
{
    return seq >= 0xFF || seq < kFirstSeq ? kFirstSeq : static_cast<uint8_t>(seq + 1);
}

QByteArray encodeWord(uint16_t value)
{
    QByteArray out(4, Qt::Uninitialized);
    putWord(out.data(), value);
    return out;
}

std::optional<uint16_t> decodeWord(QByteArrayView fourBytes)
{
    if (fourBytes.size() != 4)
        return std::nullopt;
    uint16_t value = 0;
    for (char c : fourBytes) {
        if (!isNibbleByte(c))
            return std::nullopt;
        value = static_cast<uint16_t>((value << 4) | (static_cast<uint8_t>(c) - 0x30));
    }
    return value;
}

Status::Status()
{
    m_bytes.fill(0x80);
}

std::optional<Status> Status::fromBytes(QByteArrayView bytes)
{
    if (bytes.size() != kStatusSize)
        return std::nullopt;
    Status status;
    for (int i = 0; i < kStatusSize; ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (!(b & 0x80))
            return std::nullopt;
        status.m_bytes[i] = b;
    }
    return status;
}

bool Status::test(Bit bit) const
{
    return m_bytes[bit / 8] & (1u << (bit % 8));
}

void Status::set(Bit bit, bool on)
{
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    if (on)
        m_bytes[bit / 8] |= mask;
    else
        m_bytes[bit / 8] &= static_cast<uint8_t>(~mask);
}

std::span<const Status::BitInfo> Status::bits()
{
    return kBits;
}

const Status::BitInfo* Status::info(Bit bit)
{
    for (const BitInfo& entry : kBits)
        if (entry.bit == bit)
            return &entry;
    return nullptr;
}

Status Status::fiscalizedIdle()
{
    Status status;
    for (Bit bit : {SerialNumberSet, TaxNumberSet, FiscalMemoryFormatted, Fiscalized, VatRatesSet})
        status.set(bit);
    return status;
}

bool Status::commandFailed() const
{
    return (bitMask() & kErrorMask) != 0;
}

QList<QByteArray> Status::named(Meaning meaning) const
{
    // 0.5 and 4.5 gather other bits: named only when none of the bits they gather is set.
    auto gathered = [this](Bit orBit) {
        for (const BitInfo& entry : kBits) {
            const bool sameGroup = orBit == GeneralError
                                       ? entry.meaning == Meaning::Error
                                       : entry.bit == FiscalMemoryAccess || entry.bit == FiscalMemoryFull;
            if (sameGroup && entry.bit != orBit && test(entry.bit))
                return true;
        }
        return false;
    };
    QList<QByteArray> names;
    for (const BitInfo& entry : kBits) {
        if (entry.meaning != meaning || !test(entry.bit))
            continue;
        if ((entry.bit == GeneralError || entry.bit == FiscalMemoryError) && gathered(entry.bit))
            continue;
        names.append(entry.text);
    }
    return names;
}

QByteArray Status::text(Meaning meaning) const
{
    return named(meaning).join(", ");
}

uint64_t Status::warnings() const
{
    return bitMask() & kWarningMask;
}

uint64_t Status::bitMask() const
{
    uint64_t mask = 0;
    for (int i = 0; i < kStatusSize; ++i)
        mask |= uint64_t(m_bytes[i]) << (8 * i);
    return mask;
}

QByteArray Status::bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), kStatusSize);
}

QByteArray encodeRequest(uint8_t seq, uint16_t command, QByteArrayView data)
{
    if (seq < kFirstSeq || data.size() > kMaxRequestData)
        return {};
    return frameBytes(seq, command, data, nullptr);
}

QByteArray encodeReply(uint8_t seq, uint16_t command, QByteArrayView data, const Status& status)
{
    if (seq < kFirstSeq || data.size() > kMaxReplyData)
        return {};
    return frameBytes(seq, command, data, &status);
}

QByteArray encode(const Frame& frame)
{
    return frame.status ? encodeReply(frame.seq, frame.command, frame.data, *frame.status)
                        : encodeRequest(frame.seq, frame.command, frame.data);
}

QList<QByteArray> splitFields(QByteArrayView data)
{
    QList<QByteArray> fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == kTab) {
            fields.append(data.sliced(start, i - start).toByteArray());
            start = i + 1;
        }
    }
    if (start < data.size())
        fields.append(data.sliced(start).toByteArray());
    return fields;
}

QByteArray joinFields(const QList<QByteArray>& fields)
{
    QByteArray data;
    for (const auto& field : fields) {
        data += field;
        data += kTab;
    }
    return data;
}

std::optional<int> replyErrorCode(QByteArrayView replyData)
{
    const QList<QByteArray> fields = splitFields(replyData);
    if (fields.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int code = fields.first().toInt(&ok, 10);
    return ok ? std::optional<int>(code) : std::nullopt;
}

QList<DecodedItem> FrameDecoder::feed(QByteArrayView bytes)
{
    QList<DecodedItem> items;
    QByteArray garbage;
    auto flushGarbage = [&] {
        if (!garbage.isEmpty())
            items.append({DecodedItem::Kind::Garbage, {}, std::exchange(garbage, {})});
    };

    m_buffer += bytes;
    qsizetype pos = 0;
    while (pos < m_buffer.size()) {
        const char c = m_buffer[pos];
        if (c != kSoh) {
            if (c == kNak || c == kSyn) {
                flushGarbage();
                items.append(
                    {c == kNak ? DecodedItem::Kind::Nak : DecodedItem::Kind::Syn, {}, QByteArray(1, c)});
            } else {
                garbage += c;
            }
            ++pos;
            continue;
        }

        const QByteArrayView rest = QByteArrayView(m_buffer).sliced(pos);
        // Check the header as soon as its bytes are here, so that a stray 01 costs nothing and a
        // good frame right behind it is not held back.
        std::optional<uint16_t> len;
        bool headerBad = false;
        if (rest.size() >= 5) {
            len = decodeWord(rest.sliced(1, 4));
            const int covered = len ? int(*len) - kLenOffset : -1;
            const bool replies = m_expected == Direction::Replies;
            const int least = replies ? kReplyOverhead : kRequestOverhead;
            const int most = replies ? kReplyOverhead + kMaxReplyData : kRequestOverhead + kMaxRequestData;
            headerBad = !len || covered < least || covered > most;
        } else {
            for (qsizetype i = 1; i < rest.size(); ++i)
                headerBad = headerBad || !isNibbleByte(rest[i]);
        }
        if (!headerBad && rest.size() > kSeqAt)
            headerBad = static_cast<uint8_t>(rest[kSeqAt]) < kFirstSeq;
        for (qsizetype i = kCommandAt; !headerBad && i < kDataAt && i < rest.size(); ++i)
            headerBad = !isNibbleByte(rest[i]);
        if (headerBad) {
            garbage += c;
            ++pos;
            continue;
        }
        if (!len)
            break; // header incomplete: wait for more bytes

        const int covered = int(*len) - kLenOffset;
        const int total = 1 + covered + 4 + 1;
        if (rest.size() < total)
            break;

        flushGarbage();
        const QByteArrayView window = rest.first(total);
        const QByteArrayView body = window.sliced(1, covered);
        const std::optional<uint16_t> bcc = decodeWord(window.sliced(1 + covered, 4));
        if (body.back() != kEnq || window.back() != kEtx) {
            // The length did not fit what came: a shortened frame or a lost byte. The next 01 may
            // start a good frame, so give up only up to there.
            qsizetype next = window.indexOf(kSoh, 1);
            if (next < 0)
                next = total;
            items.append({DecodedItem::Kind::BadFrame, {}, window.first(next).toByteArray()});
            pos += next;
            continue;
        }
        pos += total;
        if (!bcc || *bcc != checksum(body)) {
            items.append({DecodedItem::Kind::BadFrame, {}, window.toByteArray()});
            continue;
        }

        Frame frame;
        frame.seq = static_cast<uint8_t>(window[kSeqAt]);
        frame.command = *decodeWord(window.sliced(kCommandAt, 4));
        const qsizetype enqAt = covered; // index of 05 within the window
        const qsizetype separatorAt = enqAt - kStatusSize - 1;
        if (m_expected == Direction::Replies) {
            if (window[separatorAt] == kSeparator)
                frame.status = Status::fromBytes(window.sliced(separatorAt + 1, kStatusSize));
            if (!frame.status) {
                items.append({DecodedItem::Kind::BadFrame, {}, window.toByteArray()});
                continue;
            }
            frame.data = window.sliced(kDataAt, separatorAt - kDataAt).toByteArray();
        } else {
            frame.data = window.sliced(kDataAt, enqAt - kDataAt).toByteArray();
        }
        items.append({DecodedItem::Kind::Frame, std::move(frame), window.toByteArray()});
    }
    flushGarbage();
    m_buffer.remove(0, pos);
    return items;
}

} // namespace plukora::protocol
