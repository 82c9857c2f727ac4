/*
 * Turns the driver's progress events into a view of counts with a time estimate, and that view
 * into short lines of text. start() clears the view for a new download, take() updates it from one
 * event and hands back a copy, and lines() words it. Only the listed flag and the listing time
 * carry over between events; counts and estimate are replaced at each one.
 */
#include "anaf/anaf_progress.h"

#include <QLocale>

#include <algorithm>

namespace plukora {

QString byteCountText(qint64 bytes)
{
    // The C locale keeps the decimal mark a point whatever the user's settings: 34120 bytes reads
    // "34.1 kB".
    const QLocale c = QLocale::c();
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000)
        return c.toString(double(bytes) / 1000.0, 'f', 1) + QStringLiteral(" kB");
    return c.toString(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

QString durationText(std::chrono::seconds duration)
{
    const qint64 s = std::max<qint64>(0, duration.count());
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    // Seconds are dropped from an hour up: 3785 s gives 3785 / 3600 = 1 h and 185 / 60 = 3 min.
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

QStringList AnafProgressView::lines() const
{
    if (!listed)
        return {QStringLiteral("Asking the register for its files")};
    QStringList result{QStringLiteral("Files: %1 of %2").arg(filesDone).arg(filesTotal),
                       QStringLiteral("Received: %1").arg(byteCountText(bytesReceived))};
    if (filesDone == filesTotal)
        return result;
    result << (timeLeft ? QStringLiteral("Time left: about %1").arg(durationText(*timeLeft))
                        : QStringLiteral("Time left: estimating"));
    return result;
}

AnafProgressView AnafProgress::start()
{
    m_view = {};
    return m_view;
}

AnafProgressView AnafProgress::take(const DudeDriver::DownloadProgress& progress)
{
    using Event = DudeDriver::ProgressEvent;
    const auto now = m_clock.steadyNow();
    if (progress.event == Event::FirstInit || !m_view.listed) {
        // Timed from the listing on: finding the range and listing it take their own time, which
        // says little about the files.
        m_view.listed = true;
        m_listedAt = now;
    }
    m_view.filesDone = progress.filesDone;
    m_view.filesTotal = progress.filesTotal;
    m_view.bytesReceived = progress.bytesReceived;
    m_view.timeLeft.reset();
    // Both are divisors below; without an estimate, lines() says "estimating".
    if (progress.filesDone == 0 || progress.bytesReceived == 0)
        return m_view;
    // The file under way counts in the bytes received, and in the files done only once it is whole.
    const qint64 whole = progress.event == Event::SecondComplete
                             ? progress.bytesReceived
                             : progress.bytesReceived - progress.fileBytes;
    const double perFile = double(whole) / progress.filesDone;
    // With 2 of 10 files whole at 100 kB each and 50 kB of the third in, 1000 kB are expected.
    // After 5 s, the 750 kB still to come take 750 * 5 / 250 = 15 s. The max keeps the remainder
    // from going negative when the file under way outgrows the average.
    const double expected = std::max(perFile * progress.filesTotal, double(progress.bytesReceived));
    const double elapsed = std::chrono::duration<double>(now - m_listedAt).count();
    const double left
        = (expected - double(progress.bytesReceived)) * elapsed / double(progress.bytesReceived);
    m_view.timeLeft = std::chrono::seconds(qint64(left + 0.5));
    return m_view;
}

} // namespace plukora
