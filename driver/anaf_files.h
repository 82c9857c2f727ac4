#pragma once
// The ANAF electronic-journal files of a register: which Z reports a date range covers, and the
// files of a Z range written into a folder. No public manual documents these commands; the
// conversation follows what is known of the devices and is kept here, in one place, so that it can
// be corrected against a real register.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace plukora {

class AnafSession {
public:
    // Sends one command and returns the register's code (0 success) with the reply's data, or a
    // failure code with its reason in words.
    using Command = std::function<int32_t(uint16_t command, const QByteArray& data, QByteArray& reply,
                                          QString& reason)>;

    explicit AnafSession(Command command);

    // The first and last Z report made between two moments "DD-MM-YY hh:mm:ss[ DST]".
    bool findZRange(const QString& from, const QString& to, int& firstZ, int& lastZ);
    // Every file of the Z reports firstZ..lastZ, written into `folder` under the register's names.
    bool downloadZRange(int firstZ, int lastZ, const QString& folder);

    int32_t code() const { return m_code; }
    const QString& message() const { return m_message; }
    const QStringList& writtenFiles() const { return m_written; }

private:
    bool fail(int32_t code, const QString& message);
    std::optional<QList<QByteArray>> ask(uint16_t command, const QByteArray& data, const QString& what);

    Command m_command;
    int32_t m_code = 0;
    QString m_message;
    QStringList m_written;
};

// The register's name for a file made safe to use inside the download folder: a plain file name,
// never a path. Empty when nothing usable is left.
QString safeAnafFileName(const QString& deviceName);

} // namespace plukora
