#pragma once
// Files that tests write and read back: the program's own files at their Windows paths, settings files
// in the program's fixed columns, and what a file holds as bytes or as lines.
#include "platform/drive_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace plukora::test {

// What the file at `path` holds, or "<missing>" when it cannot be read.
inline QByteArray bytesOrMissing(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file in `folder` (hidden ones too) by name, with what it holds.
using FilesByName = std::map<QString, QByteArray>;
inline FilesByName filesIn(const QString& folder)
{
    FilesByName files;
    for (const QFileInfo& entry :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QFile file(entry.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << entry.filePath().toStdString();
        files[entry.fileName()] = file.readAll();
    }
    return files;
}

// The UTF-8 lines of the file at `path`, each of which must end with LF, or the one line "<missing>"
// when it cannot be read.
inline QStringList linesOrMissing(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    EXPECT_EQ(lines.takeLast(), QString()) << "every line ends with LF";
    return lines;
}

// Writes `bytes` to the file that `windowsPath` names under `paths`, making its folders first. False
// when the file could not be written whole.
[[nodiscard]] inline bool writeAtWindowsPath(const DrivePaths& paths, const QString& windowsPath,
                                             const QByteArray& bytes)
{
    const QString path = paths.toNative(windowsPath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One line of a settings file: the key padded to column 15, where the value starts, then `end`.
inline QByteArray settingsLine(const QByteArray& key, const QByteArray& value, const char* end = "\r\n")
{
    return key.leftJustified(14, ' ') + value + end;
}

// A settings file's text, one line a key and value in the given order.
inline QByteArray settingsText(const std::vector<std::pair<QByteArray, QByteArray>>& lines,
                               const char* end = "\r\n")
{
    QByteArray text;
    for (const auto& [key, value] : lines)
        text += settingsLine(key, value, end);
    return text;
}

} // namespace plukora::test
