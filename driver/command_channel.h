#pragma once
// One command and its reply over a link: numbering, retries and the device's busy and refusal
// signals. A retry reuses the SEQ of the first try, so a register that did execute the command but
// whose reply was lost answers again without executing it twice.
#include "base/protocol.h"
#include "driver/link.h"

#include <cstdint>
#include <memory>

namespace plukora {

struct ChannelTiming {
    // Resend when nothing has come for this long after the frame has left the wire.
    int silenceMs = 500;
    int tries = 3; // sends of one command, the first included
    // The whole command, every try and every busy signal included, ends by this deadline.
    int deadlineMs = 60'000;
};

struct Exchange {
    enum class Outcome {
        Reply, // `reply` holds the register's answer
        NoAnswer, // silent on every try
        Refused, // every try was answered with NAK or a damaged frame
        Busy, // the register was still signalling "busy" at the deadline
        Broken, // the link is gone
        TooLong, // the data do not fit a frame: nothing was sent
    };
    Outcome outcome = Outcome::NoAnswer;
    protocol::Frame reply;
    int tries = 0; // frames sent for this command
};

class CommandChannel {
public:
    // `whileWaiting` is called at least every kWaitingSliceMs while a reply is awaited.
    CommandChannel(std::unique_ptr<Link> link, ChannelTiming timing, WhileWaiting whileWaiting = {});

    Link& link() { return *m_link; }
    void setTiming(ChannelTiming timing) { m_timing = timing; }

    Exchange exchange(uint16_t command, QByteArrayView data);

    // The SEQ of the last frame sent; a new channel to the same register goes on from there.
    uint8_t lastSeq() const { return m_seq; }
    void continueAfter(uint8_t seq) { m_seq = seq; }

private:
    enum class Step { Done, SeqCollision };
    Step transact(const QByteArray& frame, uint16_t command, Exchange& result);

    std::unique_ptr<Link> m_link;
    ChannelTiming m_timing;
    WhileWaiting m_whileWaiting;
    protocol::FrameDecoder m_decoder{protocol::Direction::Replies};
    uint8_t m_seq = protocol::kFirstSeq;
    bool m_unsettled = true; // the last exchange may have left bytes behind
    bool m_fresh = true; // no exchange yet on this link
    QByteArray m_incoming; // what the last wait received
};

} // namespace plukora
