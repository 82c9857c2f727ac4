// The frame decoder takes any bytes, in any chunks, in either direction. What it reports must not
// depend on how the bytes were cut; every frame it accepts is exactly what the encoder writes for it;
// the items account for every byte but the frame still being waited for, which is never more than one
// frame's worth; and a good frame after a reset comes out as it went in.
//
// Input: byte 0 picks the direction (bit 0), byte 1 how the stream is cut; the rest is the stream,
// whose first bytes also make up the good frame that is fed last.
#include "base/protocol.h"
#include "tests/fuzz/fuzz_target.h"

#include <algorithm>

namespace {

using namespace plukora::protocol;
using Kind = DecodedItem::Kind;

bool sameFrame(const Frame& a, const Frame& b)
{
    return a.seq == b.seq && a.command == b.command && a.data == b.data && a.status == b.status;
}

bool sameItem(const DecodedItem& a, const DecodedItem& b)
{
    return a.kind == b.kind && a.raw == b.raw && sameFrame(a.frame, b.frame);
}

// Garbage is reported as it arrives, so bytes cut into pieces may give several garbage items where
// the whole gives one; join neighbours before comparing.
QList<DecodedItem> joinGarbage(const QList<DecodedItem>& items)
{
    QList<DecodedItem> joined;
    for (const DecodedItem& item : items) {
        if (item.kind == Kind::Garbage && !joined.isEmpty() && joined.back().kind == Kind::Garbage)
            joined.back().raw += item.raw;
        else
            joined.append(item);
    }
    return joined;
}

// Checks each item on its own and returns the bytes they cover, in order.
QByteArray checkItems(const QList<DecodedItem>& items, Direction direction)
{
    QByteArray covered;
    for (const DecodedItem& item : items) {
        FUZZ_CHECK(!item.raw.isEmpty());
        switch (item.kind) {
        case Kind::Frame: {
            const Frame& frame = item.frame;
            FUZZ_CHECK(frame.isReply() == (direction == Direction::Replies));
            const QByteArray again = frame.status
                                         ? encodeReply(frame.seq, frame.command, frame.data, *frame.status)
                                         : encodeRequest(frame.seq, frame.command, frame.data);
            FUZZ_CHECK(again == item.raw);
            break;
        }
        case Kind::Nak: FUZZ_CHECK(item.raw == QByteArray(1, kNak)); break;
        case Kind::Syn: FUZZ_CHECK(item.raw == QByteArray(1, kSyn)); break;
        case Kind::BadFrame: FUZZ_CHECK(item.raw.front() == kSoh); break;
        case Kind::Garbage: FUZZ_CHECK(!item.raw.contains(kNak) && !item.raw.contains(kSyn)); break;
        }
        covered += item.raw;
    }
    return covered;
}

// The longest frame the direction allows: 01, the covered bytes, BCC and 03.
qsizetype longestFrame(Direction direction)
{
    return direction == Direction::Replies ? 1 + 19 + kMaxReplyData + 5 : 1 + 10 + kMaxRequestData + 5;
}

// After `fed` bytes of `stream`, of which the items so far cover `covered`: the rest is what the
// decoder holds, a frame start, and shorter than any frame can be.
void checkHeld(const FrameDecoder& decoder, QByteArrayView stream, qsizetype fed, qsizetype covered,
               Direction direction)
{
    FUZZ_CHECK(covered <= fed);
    const qsizetype held = fed - covered;
    FUZZ_CHECK(decoder.hasPartialFrame() == (held > 0));
    FUZZ_CHECK(held < longestFrame(direction));
    FUZZ_CHECK(held == 0 || stream[covered] == kSoh);
}

Frame frameFrom(QByteArrayView bytes, Direction direction)
{
    auto byte = [&](qsizetype i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : uint8_t(0); };
    Frame frame;
    frame.seq = static_cast<uint8_t>(kFirstSeq + byte(0) % (0x100 - kFirstSeq));
    frame.command = static_cast<uint16_t>(byte(1) << 8 | byte(2));
    qsizetype dataAt = 3;
    if (direction == Direction::Replies) {
        Status status;
        for (int bit = 0; bit < kStatusSize * 8; ++bit) {
            if (bit % 8 != 7) // bit 7 of every status byte is always set
                status.set(static_cast<Status::Bit>(bit), byte(3 + bit / 8) & (1u << (bit % 8)));
        }
        frame.status = status;
        dataAt += kStatusSize;
    }
    const qsizetype most = direction == Direction::Replies ? kMaxReplyData : kMaxRequestData;
    if (dataAt < bytes.size())
        frame.data = bytes.sliced(dataAt, std::min(bytes.size() - dataAt, most)).toByteArray();
    return frame;
}

} // namespace

PLUKORA_FUZZ_TARGET(frame_decoder)
{
    if (size < 2)
        return 0;
    const Direction direction = data[0] & 1 ? Direction::Replies : Direction::Requests;
    const QByteArrayView stream(data + 2, static_cast<qsizetype>(size - 2));

    FrameDecoder whole(direction);
    const QList<DecodedItem> atOnce = whole.feed(stream);
    const QByteArray covered = checkItems(atOnce, direction);
    FUZZ_CHECK(stream.startsWith(covered));
    checkHeld(whole, stream, stream.size(), covered.size(), direction);

    FrameDecoder cut(direction);
    QList<DecodedItem> inPieces;
    qsizetype coveredSoFar = 0;
    uint32_t random = 0x9E3779B9u ^ data[1];
    const uint32_t longestPiece = 1 + data[1] % 64;
    for (qsizetype at = 0; at < stream.size();) {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        const qsizetype piece = std::min<qsizetype>(stream.size() - at, 1 + random % longestPiece);
        const QList<DecodedItem> items = cut.feed(stream.sliced(at, piece));
        at += piece;
        const QByteArray newlyCovered = checkItems(items, direction);
        FUZZ_CHECK(coveredSoFar + newlyCovered.size() <= at);
        FUZZ_CHECK(stream.sliced(coveredSoFar, newlyCovered.size()) == newlyCovered);
        coveredSoFar += newlyCovered.size();
        checkHeld(cut, stream, at, coveredSoFar, direction);
        inPieces += items;
    }
    const QList<DecodedItem> joinedAtOnce = joinGarbage(atOnce);
    const QList<DecodedItem> joinedInPieces = joinGarbage(inPieces);
    FUZZ_CHECK(joinedAtOnce.size() == joinedInPieces.size());
    for (qsizetype i = 0; i < joinedAtOnce.size(); ++i)
        FUZZ_CHECK(sameItem(joinedAtOnce[i], joinedInPieces[i]));

    // A good frame fed after a reset, whatever came before, is that frame and nothing else.
    const Frame frame = frameFrom(stream, direction);
    const QByteArray encoded = encode(frame);
    FUZZ_CHECK(!encoded.isEmpty());
    whole.reset();
    FUZZ_CHECK(!whole.hasPartialFrame());
    const QList<DecodedItem> good = whole.feed(encoded);
    FUZZ_CHECK(good.size() == 1 && good[0].kind == Kind::Frame);
    FUZZ_CHECK(sameFrame(good[0].frame, frame) && good[0].raw == encoded);
    FUZZ_CHECK(!whole.hasPartialFrame());
    return 0;
}
