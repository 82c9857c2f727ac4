#include "driver/command_channel.h"

#include <algorithm>
#include <chrono>

namespace plukora {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int msUntil(Clock::time_point until)
{
    return int(std::chrono::ceil<milliseconds>(until - Clock::now()).count());
}
} // namespace

CommandChannel::CommandChannel(std::unique_ptr<Link> link, ChannelTiming timing, WhileWaiting whileWaiting)
    : m_link(std::move(link))
    , m_timing(timing)
    , m_whileWaiting(std::move(whileWaiting))
{
}

Exchange CommandChannel::exchange(uint16_t command, QByteArrayView data)
{
    Exchange result;
    if (data.size() > protocol::kMaxRequestData) {
        result.outcome = Exchange::Outcome::TooLong;
        return result;
    }
    // The register remembers the SEQ of its last command across links; when a fresh link happens to
    // start with that same SEQ, the register repeats its old reply instead of executing. One more
    // try with the next SEQ is then safe: nothing was executed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_seq = protocol::nextSeq(m_seq);
        const QByteArray frame = protocol::encodeRequest(m_seq, command, data);
        const Step step = transact(frame, command, result);
        m_fresh = false;
        if (step == Step::Done)
            return result;
    }
    result.outcome = Exchange::Outcome::NoAnswer;
    return result;
}

CommandChannel::Step CommandChannel::transact(const QByteArray& frame, uint16_t command, Exchange& result)
{
    using Kind = protocol::DecodedItem::Kind;
    const Clock::time_point deadline = Clock::now() + milliseconds(m_timing.deadlineMs);
    const milliseconds silence(m_timing.silenceMs);
    const milliseconds onTheWire(m_link->wireTimeMs(frame.size()));
    int refusedTries = 0;
    bool busy = false;
    // A reply normally comes within the first slice, so slicing costs nothing then; a register that
    // is silent or signals busy for long is waited for slice by slice.
    const milliseconds slice(m_whileWaiting ? kWaitingSliceMs : m_timing.deadlineMs);
    Clock::time_point lastCall = Clock::now();
    result.tries = 0;

    for (int tryNumber = 0; tryNumber < m_timing.tries; ++tryNumber) {
        // Whatever waits before the frame goes out answers something else: an earlier command, or
        // line noise that the register refused while the link was idle. After a clean reply on a link
        // without noise there is nothing to wait, and the look costs a system call per command.
        if (tryNumber > 0 || m_unsettled || m_link->hearsLineNoise())
            m_link->discardInput();
        m_decoder.reset();
        m_unsettled = true;
        if (!m_link->send(frame)) {
            result.outcome = Exchange::Outcome::Broken;
            return Step::Done;
        }
        ++result.tries;
        // The register cannot answer before the last byte of the frame has reached it.
        Clock::time_point quietUntil = Clock::now() + onTheWire + silence;
        bool refused = false;
        while (!refused) {
            if (m_whileWaiting && Clock::now() - lastCall >= slice) {
                m_whileWaiting();
                lastCall = Clock::now();
            }
            const int remaining = msUntil(std::min(quietUntil, deadline));
            if (remaining <= 0)
                break;
            QByteArray& bytes = m_incoming;
            bytes.resize(0); // keeps its room: one buffer serves every command
            // The same slice every time, so that a link that sets its limit per change sets it once.
            const Link::Wait wait = m_link->receive(bytes, int(std::min<int64_t>(remaining, slice.count())));
            if (wait == Link::Wait::Broken) {
                result.outcome = Exchange::Outcome::Broken;
                return Step::Done;
            }
            if (wait == Link::Wait::Timeout)
                continue;
            // Every byte shows the register is still there: a reply that comes slowly in pieces, or
            // SYN while it works, keeps this try alive. A frame is never sent again while SYN comes.
            quietUntil = std::max(quietUntil, Clock::now() + silence);
            for (const protocol::DecodedItem& item : m_decoder.feed(bytes)) {
                if (item.kind == Kind::Syn)
                    busy = true;
                if (item.kind == Kind::Nak || item.kind == Kind::BadFrame) {
                    refused = true;
                    break;
                }
                // A reply with another SEQ is a late answer to an earlier command.
                if (item.kind != Kind::Frame || item.frame.seq != m_seq)
                    continue;
                if (item.frame.command != command) {
                    // Only a fresh link's first command can meet the register's memory of another
                    // program's last SEQ. Later, a reply with our SEQ and another command is line
                    // noise that the checksum missed: the same frame goes again, never a new SEQ,
                    // which the register would take for a new command and run a second time.
                    if (m_fresh)
                        return Step::SeqCollision;
                    refused = true;
                    break;
                }
                result.outcome = Exchange::Outcome::Reply;
                result.reply = item.frame;
                m_unsettled = m_decoder.hasPartialFrame();
                return Step::Done;
            }
        }
        if (refused)
            ++refusedTries;
        if (Clock::now() >= deadline) {
            result.outcome = busy ? Exchange::Outcome::Busy : Exchange::Outcome::NoAnswer;
            return Step::Done;
        }
        busy = false;
    }
    result.outcome = refusedTries == result.tries ? Exchange::Outcome::Refused : Exchange::Outcome::NoAnswer;
    return Step::Done;
}

} // namespace plukora
