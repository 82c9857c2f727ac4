#pragma once
// The ANAF electronic-journal files of a register: which Z reports a date range covers, and the
// files of a Z range written into a folder. No manual at hand documents these commands; the
// conversation follows how a public open-source client for the same family of registers reads them.
// It is kept here, in one place, so that it can be corrected against a real register; what is still
// a guess is marked in anaf_files.cpp.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace plukora {

// Bounds of one download. A register that misbehaves (a stream that never ends, empty or repeated
// parts) runs into one of these and the download ends with an error instead of holding the window.
// They lie far above what a register sends: a day's files are a few hundred kilobytes.
struct AnafLimits {
    qsizetype listingBytes = 1 << 20; // base64 text of the listing
    qsizetype fileBytes = 4 << 20; // base64 text of one file
    qsizetype totalBytes = 256 << 20; // every text of the download
    int files = 10'000; // entries of the listing
    int callsPerStream = 60'000; // replies to one "hand out the next part" stream
};

class AnafSession {
public:
    // Sends one command and returns the register's code (0 success) with the reply's data, or a
    // failure code with its reason in words.
    using Command = std::function<int32_t(uint16_t command, const QByteArray& data, QByteArray& reply,
                                          QString& reason)>;

    explicit AnafSession(Command command, AnafLimits limits = {});

    // The first and last Z report made between two moments "DD-MM-YY hh:mm:ss[ DST]".
    bool findZRange(const QString& from, const QString& to, int& firstZ, int& lastZ);
    // Every file of the Z reports firstZ..lastZ, written into `folder` under the register's names.
    // Nothing is written unless every file arrived whole.
    bool downloadZRange(int firstZ, int lastZ, const QString& folder);

    int32_t code() const { return m_code; }
    const QString& message() const { return m_message; }
    const QStringList& writtenFiles() const { return m_written; }

private:
    struct ListedFile {
        QByteArray name; // the register's name, used to select the file
        QString saveAs; // the name the register suggests for the saved file
    };
    struct Stream {
        uint16_t command;
        QString what; // for messages: "the list of ANAF files", "the ANAF file X"
        qsizetype maxBytes;
    };

    bool fail(int32_t code, const QString& message);
    bool ask(uint16_t command, const QByteArray& data, const QString& what,
             QList<QByteArray>* fields = nullptr);
    // Repeats `command` with "1" until the register sends its end code; each text goes to `take`.
    bool readStream(const Stream& stream, QByteArray next,
                    const std::function<bool(const QByteArray&)>& take);
    bool readListing(int firstZ, int lastZ, QList<ListedFile>& files);
    bool readFile(const ListedFile& file, QByteArray& content);
    bool zNumberOfDocument(int document, int& z);

    Command m_command;
    AnafLimits m_limits;
    qsizetype m_totalBytes = 0;
    int32_t m_code = 0;
    QString m_message;
    QStringList m_written;
};

// The register's name for a file made safe to use inside the download folder: a plain file name,
// never a path. Empty when nothing usable is left.
QString safeAnafFileName(const QString& deviceName);

// `name`, or "stem (2).ext", "stem (3).ext", ... : the first that no name in `taken` already uses,
// compared without regard to case, since the folder may live on a file system that ignores case.
QString distinctFileName(const QString& name, const QStringList& taken);

} // namespace plukora
