#pragma once
// The settings file looked over at start-up for the mistakes that its reader takes in silence: a key
// it does not know, a value in the wrong columns, a number that is none, a folder without its
// backslash, an empty line with settings behind it. The reading itself is not changed by any of them.
#include "settings/settings_file.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <vector>

namespace plukora {

// One thing worth telling about the file: the line it is on (0 for the file as a whole), the key it
// concerns (empty for the file as a whole) and what it means for the reading.
struct SettingsFinding {
    int line = 0;
    QString key;
    QString text;

    friend bool operator==(const SettingsFinding&, const SettingsFinding&) = default;
};

// How many findings the log lists at start; the rest are counted in one more line, so that a file of
// junk cannot flood the log.
inline constexpr size_t kSettingsFindingsTold = 20;

// The findings for a settings file of these bytes, in the order of its lines.
std::vector<SettingsFinding> checkSettingsText(QByteArrayView bytes);

// The known key closest to `key` when one is close and no other is as close, else empty. Case counts
// for nothing here, so that "SSCOM" is offered "sscom".
QString nearestSettingsKey(QStringView key);

// The finding as one line of the operator log, naming the file and the line.
QString settingsFindingText(const SettingsFinding& finding);

// The log's lines for the findings read at start: the first kSettingsFindingsTold of them, then one
// line that counts the rest when there are more.
QStringList settingsFindingLines(const std::vector<SettingsFinding>& findings);

// The file read as readSettingsFile reads it, with the findings for what it held.
struct CheckedSettings {
    Settings settings;
    std::vector<SettingsFinding> findings;
};
CheckedSettings readCheckedSettingsFile(const QString& nativePath, Settings settings = defaultSettings());

} // namespace plukora
