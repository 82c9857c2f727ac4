#include "base/protocol.h"

#include <gtest/gtest.h>

using namespace plukora::protocol;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out += char(v);
    return out;
}

// The worked example of the vendor's manual: command 42 with "Test\t", SEQ 24h, and its reply.
const QByteArray kExampleRequest = bytes({0x01, 0x30, 0x30, 0x32, 0x3F, 0x24, 0x30, 0x30, 0x32, 0x3A, 0x54,
                                          0x65, 0x73, 0x74, 0x09, 0x05, 0x30, 0x33, 0x36, 0x3F, 0x03});
const QByteArray kExampleStatus = bytes({0x80, 0x80, 0xA0, 0x80, 0x86, 0x9A, 0x80, 0x80});
const QByteArray kExampleReply
    = bytes({0x01, 0x30, 0x30, 0x33, 0x35, 0x24, 0x30, 0x30, 0x32, 0x3A, 0x30, 0x09, 0x04, 0x80,
             0x80, 0xA0, 0x80, 0x86, 0x9A, 0x80, 0x80, 0x05, 0x30, 0x36, 0x33, 0x3A, 0x03});

std::vector<DecodedItem::Kind> kinds(const QList<DecodedItem>& items)
{
    std::vector<DecodedItem::Kind> out;
    for (const auto& item : items)
        out.push_back(item.kind);
    return out;
}

using K = DecodedItem::Kind;

} // namespace

TEST(ProtocolCodec, EncodesTheWorkedExamples)
{
    EXPECT_EQ(encodeRequest(0x24, 42, "Test\t"), kExampleRequest);
    const auto status = Status::fromBytes(kExampleStatus);
    ASSERT_TRUE(status);
    EXPECT_EQ(encodeReply(0x24, 42, "0\t", *status), kExampleReply);
}

TEST(ProtocolCodec, WordsAreNibblesPlus30h)
{
    EXPECT_EQ(encodeWord(0x1AE3), QByteArray("1:>3"));
    EXPECT_EQ(encodeWord(48), QByteArray("0030"));
    EXPECT_EQ(decodeWord("1:>3"), 0x1AE3);
    EXPECT_EQ(decodeWord("003/"), std::nullopt); // '/' is 2Fh, below the nibble range
    EXPECT_EQ(decodeWord("003"), std::nullopt);
}

TEST(ProtocolCodec, DecodesTheWorkedExamplesByteByByte)
{
    FrameDecoder registerSide(Direction::Requests);
    FrameDecoder hostSide(Direction::Replies);
    QList<DecodedItem> items;
    for (char c : kExampleRequest)
        items += registerSide.feed(QByteArrayView(&c, 1));
    for (char c : kExampleReply)
        items += hostSide.feed(QByteArrayView(&c, 1));
    ASSERT_EQ(kinds(items), (std::vector{K::Frame, K::Frame}));
    EXPECT_FALSE(registerSide.hasPartialFrame());
    EXPECT_FALSE(hostSide.hasPartialFrame());

    const Frame& request = items[0].frame;
    EXPECT_FALSE(request.isReply());
    EXPECT_EQ(request.seq, 0x24);
    EXPECT_EQ(request.command, 42);
    EXPECT_EQ(request.data, "Test\t");

    const Frame& reply = items[1].frame;
    ASSERT_TRUE(reply.isReply());
    EXPECT_EQ(reply.seq, 0x24);
    EXPECT_EQ(reply.data, "0\t");
    EXPECT_EQ(reply.status->bytes(), kExampleStatus);
    EXPECT_TRUE(reply.status->test(Status::NonFiscalReceiptOpen));
    EXPECT_FALSE(reply.status->commandFailed());
    EXPECT_EQ(items[1].raw, kExampleReply);
}

TEST(ProtocolCodec, RoundTripsAtTheDataLimits)
{
    const Frame request{0xFF, 0xFFFF, QByteArray(kMaxRequestData, 'r'), std::nullopt};
    Status status;
    status.set(Status::FiscalReceiptOpen);
    const Frame reply{0x20, 107, QByteArray(kMaxReplyData, '\xE3'), status};
    const auto items = FrameDecoder(Direction::Requests).feed(encode(request))
                       + FrameDecoder(Direction::Replies).feed(encode(reply));
    ASSERT_EQ(kinds(items), (std::vector{K::Frame, K::Frame}));
    EXPECT_EQ(items[0].frame.data, request.data);
    EXPECT_EQ(items[0].frame.command, 0xFFFF);
    EXPECT_EQ(items[1].frame.data, reply.data);
    EXPECT_EQ(items[1].frame.status, status);

    EXPECT_TRUE(encodeRequest(0x20, 1, QByteArray(kMaxRequestData + 1, 'x')).isEmpty());
    EXPECT_TRUE(encodeReply(0x20, 1, QByteArray(kMaxReplyData + 1, 'x'), status).isEmpty());
    EXPECT_TRUE(encodeRequest(0x1F, 1, "").isEmpty());
}

TEST(ProtocolCodec, ControlBytesBetweenFrames)
{
    FrameDecoder decoder(Direction::Replies);
    const auto items
        = decoder.feed(QByteArray(1, kSyn) + QByteArray(1, kSyn) + kExampleReply + QByteArray(1, kNak));
    EXPECT_EQ(kinds(items), (std::vector{K::Syn, K::Syn, K::Frame, K::Nak}));
}

// Each malformed input is followed by the good example request, which must still be found.
struct MalformedCase {
    const char* name;
    QByteArray input;
    std::vector<K> expected;
};

class ProtocolMalformed : public ::testing::TestWithParam<MalformedCase> { };

TEST_P(ProtocolMalformed, IsReportedAndTheNextGoodFrameIsFound)
{
    const MalformedCase& c = GetParam();
    FrameDecoder decoder(Direction::Requests);
    auto items = decoder.feed(c.input + kExampleRequest);
    EXPECT_EQ(kinds(items), c.expected) << c.name;
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.back().kind, K::Frame);
    EXPECT_EQ(items.back().frame.data, "Test\t");
    EXPECT_FALSE(decoder.hasPartialFrame());
}

QByteArray withByte(QByteArray frame, int index, char value)
{
    frame[index] = value;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, ProtocolMalformed,
    ::testing::Values(
        MalformedCase{"bad checksum", withByte(kExampleRequest, 19, 0x30), {K::BadFrame, K::Frame}},
        MalformedCase{
            "data byte changed in transit", withByte(kExampleRequest, 11, 'E'), {K::BadFrame, K::Frame}},
        // LEN promises more than came: the decoder takes bytes of the next frame, sees no 05/03 in
        // place, and gives up at the next 01.
        MalformedCase{
            "short frame", kExampleRequest.first(14) + kExampleRequest.last(6), {K::BadFrame, K::Frame}},
        MalformedCase{"LEN not nibbles", withByte(kExampleRequest, 2, 'x'), {K::Garbage, K::Frame}},
        MalformedCase{"LEN below minimum", bytes({0x01, 0x30, 0x30, 0x32, 0x30}), {K::Garbage, K::Frame}},
        MalformedCase{"SEQ below 20h", withByte(kExampleRequest, 5, 0x10), {K::Garbage, K::Frame}},
        MalformedCase{"stray text", "hello", {K::Garbage, K::Frame}},
        MalformedCase{"reply status corrupted", withByte(kExampleReply, 13, 0x00), {K::BadFrame, K::Frame}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ProtocolCodec, BytesAfterEtxAreGarbageNotPartOfTheFrame)
{
    FrameDecoder decoder(Direction::Requests);
    const auto items = decoder.feed(kExampleRequest + "zz");
    EXPECT_EQ(kinds(items), (std::vector{K::Frame, K::Garbage}));
    EXPECT_EQ(items[1].raw, "zz");
}

TEST(ProtocolCodec, PartialFrameIsHeldUntilCompleteOrReset)
{
    FrameDecoder decoder(Direction::Requests);
    EXPECT_TRUE(decoder.feed(kExampleRequest.first(12)).isEmpty());
    EXPECT_TRUE(decoder.hasPartialFrame());
    decoder.reset();
    EXPECT_FALSE(decoder.hasPartialFrame());
    EXPECT_EQ(kinds(decoder.feed(kExampleRequest)), (std::vector{K::Frame}));
}

// A request may carry 04 and eight bytes with bit 7 set as data (Windows-1250 letters do); only the
// direction tells it from a reply.
TEST(ProtocolCodec, TheDirectionDecidesWhatAFrameIs)
{
    Status status;
    const QByteArray lookalike = QByteArray(1, kSeparator) + status.bytes();
    const QByteArray request = encodeRequest(0x30, 49, lookalike);

    const auto asRequest = FrameDecoder(Direction::Requests).feed(request);
    ASSERT_EQ(kinds(asRequest), (std::vector{K::Frame}));
    EXPECT_FALSE(asRequest[0].frame.isReply());
    EXPECT_EQ(asRequest[0].frame.data, lookalike);

    // The host takes a request (its own, echoed) for noise, whether it is too short to be a reply or not.
    EXPECT_EQ(kinds(FrameDecoder(Direction::Replies).feed(kExampleRequest + kExampleReply)),
              (std::vector{K::Garbage, K::Frame}));
    EXPECT_EQ(kinds(FrameDecoder(Direction::Replies).feed(encodeRequest(0x30, 49, "Oranges\t22.25\t"))),
              (std::vector{K::BadFrame}));
    // The lengths are checked per direction: a request longer than any request is not waited for.
    const QByteArray longest = encodeReply(0x20, 1, QByteArray(kMaxReplyData, 'x'), status);
    EXPECT_EQ(FrameDecoder(Direction::Requests).feed(longest).first().kind, K::Garbage);
}

TEST(ProtocolCodec, FieldsEndWithTab)
{
    EXPECT_EQ(splitFields("a\t\tb\t"), (QList<QByteArray>{"a", "", "b"}));
    EXPECT_EQ(splitFields("a\tlast"), (QList<QByteArray>{"a", "last"}));
    EXPECT_TRUE(splitFields("").isEmpty());
    EXPECT_EQ(joinFields({"P", "12", ""}), "P\t12\t\t");
    EXPECT_EQ(replyErrorCode("-111016\t"), -111016);
    EXPECT_EQ(replyErrorCode("0\t12\t"), 0);
    EXPECT_EQ(replyErrorCode("x\t"), std::nullopt);
    EXPECT_EQ(replyErrorCode(""), std::nullopt);
}

// The manual's table: which bits stop a command ("#" and their OR 0.5), which warn, which tell state,
// each at its byte and bit.
TEST(ProtocolStatus, EachBitMeansWhatTheManualSays)
{
    using M = Status::Meaning;
    const struct {
        int byte;
        int bit;
        M meaning;
    } manual[] = {
        {0, 0, M::Error},   {0, 1, M::Error}, {0, 2, M::Warning}, {0, 4, M::Error},   {0, 5, M::Error},
        {0, 6, M::Warning}, {1, 0, M::Error}, {1, 1, M::Error},   {2, 0, M::Error},   {2, 1, M::Warning},
        {2, 2, M::Warning}, {2, 3, M::State}, {2, 4, M::Warning}, {2, 5, M::State},   {4, 0, M::Warning},
        {4, 1, M::State},   {4, 2, M::State}, {4, 3, M::Warning}, {4, 4, M::Warning}, {4, 5, M::Warning},
        {4, 6, M::Warning}, {5, 1, M::State}, {5, 3, M::State},   {5, 4, M::State},
    };
    ASSERT_EQ(Status::bits().size(), std::size(manual));
    for (const auto& row : manual) {
        const auto bit = Status::Bit(row.byte * 8 + row.bit);
        SCOPED_TRACE(testing::Message() << row.byte << "." << row.bit);
        const Status::BitInfo* info = Status::info(bit);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->meaning, row.meaning);
        Status status;
        status.set(bit);
        EXPECT_EQ(status.bytes()[row.byte], char(0x80 | (1 << row.bit)));
        EXPECT_EQ(status.commandFailed(), row.meaning == M::Error);
        EXPECT_EQ(status.warnings() != 0, row.meaning == M::Warning);
    }
    for (int unused : {3, 7, 1 * 8 + 2, 2 * 8 + 6, 3 * 8, 5 * 8, 5 * 8 + 2, 6 * 8, 7 * 8})
        EXPECT_EQ(Status::info(Status::Bit(unused)), nullptr) << unused;
}

TEST(ProtocolStatus, TextsNameEachBitOnceAndTheGatheringBitsOnlyAlone)
{
    Status status;
    EXPECT_EQ(status.bytes(), QByteArray(8, '\x80'));
    EXPECT_FALSE(status.commandFailed());

    status.set(Status::GeneralError);
    EXPECT_TRUE(status.commandFailed());
    EXPECT_EQ(status.text(Status::Meaning::Error), "general error");
    status.set(Status::CommandNotPermitted);
    status.set(Status::EndOfPaper);
    EXPECT_EQ(status.text(Status::Meaning::Error), "command not permitted, end of paper");

    status.set(Status::FiscalMemoryError);
    EXPECT_EQ(status.text(Status::Meaning::Warning), "fiscal memory error");
    status.set(Status::FiscalMemoryFull);
    status.set(Status::ClockNotSet);
    EXPECT_EQ(status.named(Status::Meaning::Warning),
              (QList<QByteArray>{"clock not synchronised", "fiscal memory full"}));
    EXPECT_EQ(status.warnings(), (uint64_t(1) << Status::ClockNotSet)
                                     | (uint64_t(1) << Status::FiscalMemoryFull)
                                     | (uint64_t(1) << Status::FiscalMemoryError));

    const Status idle = Status::fiscalizedIdle();
    EXPECT_FALSE(idle.commandFailed());
    EXPECT_EQ(idle.warnings(), 0u);
    EXPECT_EQ(idle.bytes(), QByteArray::fromHex("80808080869a8080"));

    EXPECT_FALSE(Status::fromBytes(QByteArray(7, '\x80')));
    EXPECT_FALSE(Status::fromBytes(QByteArray(7, '\x80') + '\x00'));
}

TEST(ProtocolCodec, SeqWrapsWithinItsRange)
{
    EXPECT_EQ(nextSeq(0x20), 0x21);
    EXPECT_EQ(nextSeq(0xFE), 0xFF);
    EXPECT_EQ(nextSeq(0xFF), 0x20);
}
