#pragma once
// The settings file: fixed-column "key  value" lines, read once at start-up and never written.
#include <QByteArrayView>
#include <QString>
#include <array>

namespace plukora {

inline constexpr const char* kSettingsFilePath = "c:\\plukora\\plukora.kvs";

// The settings fields; ssip[0] holds "ssip1", and so on for the six register slots.
struct Settings {
    std::array<QString, 6> ssip;
    std::array<QString, 6> ssport;
    std::array<QString, 6> ssk;
    QString ssfiledir;
    QString sscom;
    QString ssbaud;
    QString sstimer;
    QString ssresident;
    QString sscaredude;
    // Additions of ours, empty unless the file sets them: the folder that receives an answer file per
    // script the resident service takes, "D" to start a tick early when the watched folder changes, and
    // the age in seconds past which a dropped script is no longer run.
    QString ssanswers;
    QString sswake;
    QString ssmaxage;
};

// The values start-up gives before the file is read; every other field stays empty.
Settings defaultSettings();

// `settings` with the settings lines in `bytes` (ANSI text) applied. Never fails: lines that carry no
// known key are ignored, and reading stops at the end or before a line that starts with CR or Ctrl-Z.
Settings applySettingsText(QByteArrayView bytes, Settings settings = defaultSettings());

// `settings` with the file at `nativePath` applied. A file that cannot be opened, or anything but a
// plain file, is skipped without a word; a failure while reading keeps what was read before it.
Settings readSettingsFile(const QString& nativePath, Settings settings = defaultSettings());

} // namespace plukora
