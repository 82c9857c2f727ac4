#include "driver/command_channel.h"

#include <chrono>

namespace plukora {

namespace {
using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point since)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}
} // namespace

CommandChannel::CommandChannel(std::unique_ptr<Link> link, ChannelTiming timing)
    : m_link(std::move(link))
    , m_timing(timing)
{
}

Exchange CommandChannel::exchange(uint16_t command, QByteArrayView data)
{
    Exchange result;
    // The register remembers the SEQ of its last command across links; when a fresh link happens to
    // start with that same SEQ, the register repeats its old reply instead of executing. One more
    // try with the next SEQ is then safe: nothing was executed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_seq = protocol::nextSeq(m_seq);
        const QByteArray frame = protocol::encodeRequest(m_seq, command, data);
        Q_ASSERT(!frame.isEmpty());
        if (transact(frame, command, result) == Step::Done)
            return result;
    }
    result.outcome = Exchange::Outcome::NoAnswer;
    return result;
}

CommandChannel::Step CommandChannel::transact(const QByteArray& frame, uint16_t command, Exchange& result)
{
    // After a clean reply the register has nothing more to say; only an exchange that ended in
    // silence or refusal can leave late bytes behind.
    if (m_unsettled)
        m_link->discardInput();
    m_decoder.reset();
    m_unsettled = true;
    result.outcome = Exchange::Outcome::NoAnswer;

    for (int tryNumber = 0; tryNumber < m_timing.tries; ++tryNumber) {
        if (!m_link->send(frame)) {
            result.outcome = Exchange::Outcome::Broken;
            return Step::Done;
        }
        const Clock::time_point sent = Clock::now();
        Clock::time_point lastByte = sent;
        bool resend = false;
        while (!resend) {
            const int remaining = m_timing.silenceMs - msSince(lastByte);
            if (remaining <= 0 || msSince(sent) > m_timing.busyLimitMs) {
                result.outcome = Exchange::Outcome::NoAnswer;
                break;
            }
            QByteArray bytes;
            const Link::Wait wait = m_link->receive(bytes, remaining);
            if (wait == Link::Wait::Broken) {
                result.outcome = Exchange::Outcome::Broken;
                return Step::Done;
            }
            if (wait == Link::Wait::Timeout)
                continue;
            lastByte = Clock::now();
            for (const protocol::DecodedItem& item : m_decoder.feed(bytes)) {
                using Kind = protocol::DecodedItem::Kind;
                if (item.kind == Kind::Nak || item.kind == Kind::BadFrame) {
                    result.outcome = Exchange::Outcome::Refused;
                    resend = true;
                    break;
                }
                // A reply with another SEQ is a late answer to an earlier command.
                if (item.kind != Kind::Frame || !item.frame.isReply() || item.frame.seq != m_seq)
                    continue;
                if (item.frame.command != command)
                    return Step::SeqCollision;
                result.outcome = Exchange::Outcome::Reply;
                result.reply = item.frame;
                m_unsettled = m_decoder.hasPartialFrame();
                return Step::Done;
            }
        }
        m_decoder.reset();
    }
    return Step::Done;
}

} // namespace plukora
