#pragma once
// How far an ANAF download has come, as the driver's progress events tell it, with an estimate of the
// time it still takes.
#include "core/dude_driver.h"
#include "platform/clock.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace plukora {

struct AnafProgressView {
    bool listed = false; // the register has said which files it sends
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesReceived = 0;
    std::optional<std::chrono::seconds> timeLeft; // nothing until one file has arrived whole

    // Each a few words: the files, the bytes, the time left.
    QStringList lines() const;
};

// Follows one download's events. The estimate takes the files that arrived whole as the measure of
// those still to come: the register tells no sizes before it sends a file.
class AnafProgress {
public:
    explicit AnafProgress(const Clock& clock)
        : m_clock(clock)
    {
    }

    // A download begins: nothing listed, nothing received.
    AnafProgressView start();
    AnafProgressView take(const DudeDriver::DownloadProgress& progress);

private:
    const Clock& m_clock;
    AnafProgressView m_view;
    std::chrono::steady_clock::time_point m_listedAt{};
};

// "512 bytes", "34.1 kB", "2.4 MB": decimal units, one decimal.
QString byteCountText(qint64 bytes);
// "45 s", "2 min 5 s", "1 h 3 min".
QString durationText(std::chrono::seconds duration);

} // namespace plukora
