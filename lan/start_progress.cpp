/*
 * Keeps a row for each slot and estimates the time left from the pace of the registers now
 * sending. The calls for waiting, starting, taken lines and ending only update the rows;
 * progress() works on a copy and computes the estimate afresh for the time it is given, and
 * timeLeftText() turns such a time into text.
 */
#include "lan/start_progress.h"

#include <algorithm>

namespace plukora {

void ProgressTracker::waiting(int slot)
{
    m_progress.bySlot[size_t(slot)].state = StartProgress::State::Waiting;
}

void ProgressTracker::started(int slot, Clock::time_point when)
{
    m_progress.bySlot[size_t(slot)].state = StartProgress::State::Sending;
    m_lanes[size_t(slot)].start = when;
}

void ProgressTracker::taken(int slot, int taken, int lines)
{
    StartProgress::Slot& row = m_progress.bySlot[size_t(slot)];
    row.taken = taken;
    row.lines = lines;
}

void ProgressTracker::ended(int slot)
{
    m_progress.bySlot[size_t(slot)].state = StartProgress::State::Ended;
}

StartProgress ProgressTracker::progress(Clock::time_point now) const
{
    using State = StartProgress::State;
    StartProgress shown = m_progress;

    // Each measured register's pace in milliseconds a line, and the table's length as any run told it:
    // every register gets the same table.
    std::array<std::optional<double>, kProgressSlotCount> pace{};
    double paceSum = 0;
    int measured = 0;
    int tableLines = 0;
    for (size_t n = 0; n < pace.size(); ++n) {
        const StartProgress::Slot& row = m_progress.bySlot[n];
        tableLines = std::max(tableLines, row.lines);
        // Ended slots no longer count towards the pace, and a slot without a line yet would divide
        // by zero; both stay out of the mean.
        if (row.state != State::Sending || row.taken <= 0)
            continue;
        const double elapsed = std::chrono::duration<double, std::milli>(now - m_lanes[n].start).count();
        pace[n] = std::max(elapsed, 0.0) / row.taken;
        paceSum += *pace[n];
        ++measured;
    }
    // With nothing measured the mean would be 0 / 0, so timeLeft stays empty.
    if (measured == 0 || tableLines == 0)
        return shown;
    const double meanPace = paceSum / measured;

    double left = 0;
    for (size_t n = 0; n < pace.size(); ++n) {
        const StartProgress::Slot& row = m_progress.bySlot[n];
        if (row.state != State::Sending && row.state != State::Waiting)
            continue;
        const int lines = row.lines > 0 ? row.lines : tableLines;
        const double slotLeft = std::max(lines - row.taken, 0) * pace[n].value_or(meanPace);
        // With 100 lines and one slot at 20 after 2000 ms, the pace is 100 ms a line and 8000 ms
        // remain; a waiting slot adds 100 lines at that pace, 10000 ms. One after another that
        // makes 18000 ms, side by side 10000.
        left = m_sideBySide ? std::max(left, slotLeft) : left + slotLeft;
    }
    shown.timeLeft = std::chrono::milliseconds(static_cast<long long>(left + 0.5));
    return shown;
}

QString timeLeftText(std::chrono::milliseconds left)
{
    // Rounds up to whole seconds: 41001 ms gives 42, shown as "0:42".
    const long long seconds = (left.count() + 999) / 1000; // never "0:00" while lines remain
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    const QString tail = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(tail);
    return QStringLiteral("%1:%2").arg(minutes).arg(tail);
}

} // namespace plukora
