#pragma once
// One command and its reply over a link: numbering, retries and the device's busy and refusal
// signals. A retry reuses the SEQ of the first try, so a register that did execute the command but
// whose reply was lost answers again without executing it twice.
#include "driver/link.h"
#include "driver/protocol.h"

#include <cstdint>
#include <memory>

namespace plukora {

struct ChannelTiming {
    int silenceMs = 500; // resend when nothing has come for this long since the last byte seen
    int tries = 3; // sends of one command, the first included
    int busyLimitMs = 60'000; // a register that signals "busy" for longer than this counts as silent
};

struct Exchange {
    enum class Outcome {
        Reply, // `reply` holds the register's answer
        NoAnswer, // silent on every try
        Refused, // the last try was answered with NAK or a damaged frame
        Broken, // the link is gone
    };
    Outcome outcome = Outcome::NoAnswer;
    protocol::Frame reply;
};

class CommandChannel {
public:
    CommandChannel(std::unique_ptr<Link> link, ChannelTiming timing);

    Link& link() { return *m_link; }
    void setTiming(ChannelTiming timing) { m_timing = timing; }

    // `data` must fit a request (protocol::kMaxRequestData).
    Exchange exchange(uint16_t command, QByteArrayView data);

private:
    enum class Step { Done, SeqCollision };
    Step transact(const QByteArray& frame, uint16_t command, Exchange& result);

    std::unique_ptr<Link> m_link;
    ChannelTiming m_timing;
    protocol::FrameDecoder m_decoder{protocol::Direction::Replies};
    uint8_t m_seq = protocol::kFirstSeq;
    bool m_unsettled = true;
};

} // namespace plukora
