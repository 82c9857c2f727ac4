#pragma once
// The settings file: fixed-column "key  value" lines, read once at start-up and never written.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>
#include <vector>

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
    // the age in seconds past which a dropped script is no longer run, "D" for START to program the
    // registers side by side rather than one after another, and the file that the resident service
    // rewrites at each tick with its state for a monitoring system.
    QString ssanswers;
    QString sswake;
    QString ssmaxage;
    QString ssparallel;
    QString ssmetrics;
};

// The values start-up gives before the file is read; every other field stays empty.
Settings defaultSettings();

// `settings` with the settings lines in `bytes` applied. Never fails: lines that carry no known key are
// ignored, and reading stops at the end or before a line that starts with CR or Ctrl-Z. The bytes are
// ANSI text, or UTF-8 when they start with its byte-order mark (which is then no part of the first line).
Settings applySettingsText(QByteArrayView bytes, Settings settings = defaultSettings());

// `settings` with the file at `nativePath` applied. A file that cannot be opened, or anything but a
// plain file, is skipped without a word; a failure while reading keeps what was read before it.
Settings readSettingsFile(const QString& nativePath, Settings settings = defaultSettings());

// The bytes of the settings file at `nativePath` as readSettingsFile takes them: nothing when it is no
// plain file or cannot be opened, what came before a read failure otherwise.
std::optional<QByteArray> readSettingsBytes(const QString& nativePath);

// The pieces of the format, for the reader and for the checks made at start-up.

inline constexpr qsizetype kSettingsKeyColumns = 12; // the key is read from columns 1 to 12
inline constexpr qsizetype kSettingsValueColumn = 15; // the value from column 15

bool startsWithUtf8Mark(QByteArrayView bytes);
// The text of the bytes: UTF-8 after its byte-order mark, else the ANSI code page.
QString decodeSettingsText(QByteArrayView bytes);

// One line as the reader takes it: its text without the break, and its number as an editor counts
// lines (one more than the line feeds before it).
struct SettingsLine {
    int number = 0;
    QString text;
};

// What ended the reading of the settings.
enum class SettingsEnd {
    EndOfText,
    EmptyLine, // an empty line ended by CR LF
    CarriageReturn, // a line that starts with a CR and holds more
    CtrlZ, // a line that starts with Ctrl-Z
};

struct SettingsLines {
    std::vector<SettingsLine> read; // the lines the reader takes, in order
    SettingsEnd end = SettingsEnd::EndOfText;
    int endLine = 0; // the number of the line that ended the reading, unless it was the end of the text
    std::vector<SettingsLine> unread; // the lines after that one, split the same way
};

SettingsLines splitSettingsLines(QStringView text);

// Columns 1 to 12 of a line, trimmed of characters of code 0 to 32.
QStringView settingsKeyOf(QStringView line);
// The value of a line for a key of `width` columns: from column 15, trimmed.
QString settingsValueOf(QStringView line, qsizetype width);
// The width of a known key's value, or nothing for a text that is no key.
std::optional<qsizetype> settingsKeyWidth(QStringView key);
// Every key the reader knows, in the order it compares them.
QStringList settingsKeys();

// Trims characters of code 0 to 32 at both ends.
QStringView trimSettingsText(QStringView text);

} // namespace plukora
