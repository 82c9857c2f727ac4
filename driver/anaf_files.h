#pragma once
// The ANAF electronic-journal files of a register: which Z reports a date range covers, and the
// files of a Z range written into a folder. No manual at hand documents these commands; the
// conversation follows how a public open-source client for the same family of registers reads them.
// It is kept here, in one place, so that it can be corrected against a real register; what is still
// a guess is marked in anaf_files.cpp.
#include "core/dude_driver.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace plukora {

// Bounds of one download. A register that misbehaves (a stream that never ends, empty, tiny or
// repeated parts) runs into one of these and the download ends with an error instead of holding the
// window. They lie far above what a register sends: a day's file is a few hundred kilobytes, about
// 3,000 parts of 152 characters, and a month of them takes some 17 minutes at 115,200 baud.
struct AnafLimits {
    qsizetype listingBytes = 1 << 20; // base64 text of the listing
    qsizetype fileBytes = 4 << 20; // base64 text of one file
    qsizetype totalBytes = 256 << 20; // every text of the download
    int files = 10'000; // entries of the listing
    int callsPerStream = 60'000; // replies to one "hand out the next part" stream
    int replies = 200'000; // replies to every command of the download together
    qint64 timeMs = 30 * 60 * 1000; // from the first command to the last, each command's own deadline aside
};

class AnafSession {
public:
    // Sends one command and returns the register's code (0 success) with the reply's data, or a
    // failure code with its reason in words.
    using Command = std::function<int32_t(uint16_t command, const QByteArray& data, QByteArray& reply,
                                          QString& reason)>;

    // The download's bound on time is measured on `clock`, which must outlive the session.
    explicit AnafSession(Command command, AnafLimits limits = {}, const Clock& clock = systemClock());

    struct ZRange {
        int first = 0;
        int last = 0;
    };

    // The first and last Z report made between two moments "DD-MM-YY hh:mm:ss[ DST]"; nothing, with
    // the reason stored, when the register cannot tell.
    std::optional<ZRange> findZRange(const QString& from, const QString& to);
    // Every file of the Z reports firstZ..lastZ, written into `folder` under the register's names.
    // Nothing is written unless every file arrived whole and every name is usable, or the download was
    // cancelled, which writes the files that arrived whole before it; whatever stands in the folder
    // under one of the names, a symbolic link included, is replaced and never followed.
    bool downloadZRange(int firstZ, int lastZ, const QString& folder);

    // Every progress event of the download from now on, whatever the driver's switches say.
    void setProgress(std::function<void(const DudeDriver::DownloadProgress&)> progress)
    {
        m_progress = std::move(progress);
    }
    // Asked before each command: true ends the download there, between two frames. A download of a Z
    // range then writes the files that arrived whole, and ends with DudeDriver::kDownloadCancelled.
    void setCancelled(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

    int32_t code() const { return m_code; }
    const QString& message() const { return m_message; }
    // The files written, under the names they were given in the folder.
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

    // What the reader of a stream made of one text.
    enum class Part { Label, Data, Failed };

    bool fail(int32_t code, const QString& message);
    // One command within the download's bounds of replies and time; false (with the reason stored)
    // when a bound is reached before it is sent.
    bool withinBounds();
    bool ask(uint16_t command, const QByteArray& data, const QString& what,
             QList<QByteArray>* fields = nullptr);
    // Repeats `command` with `next` until the register ends the stream; each text goes to `take`.
    bool readStream(const Stream& stream, QByteArray next,
                    const std::function<Part(const QByteArray&)>& take);
    // Reads a stream of base64 parts, labels among them, and decodes the whole. `acceptLabel` sees each
    // label and refuses it, with the reason stored, by returning false. Nothing when the stream failed,
    // arrived damaged, or, for a listed file, brought labels alone.
    std::optional<QByteArray> readBase64Stream(const Stream& stream, bool listedFile,
                                               const std::function<bool(const QByteArray&)>& acceptLabel);
    std::optional<QList<ListedFile>> readListing(int firstZ, int lastZ);
    std::optional<QByteArray> readFile(const ListedFile& file);
    // The names the files of `listed` are written under, all judged before anything is fetched.
    std::optional<QStringList> nameFiles(const QList<ListedFile>& listed);
    std::optional<int> zNumberOfDocument(int document);
    // A progress event; `fileBytes` of the file under way, which counts into the bytes received.
    void tell(DudeDriver::ProgressEvent event, int64_t fileBytes = 0);

    Command m_command;
    AnafLimits m_limits;
    const Clock& m_clock;
    std::chrono::steady_clock::time_point m_deadline;
    int m_replies = 0;
    qsizetype m_totalBytes = 0;
    int32_t m_code = 0;
    QString m_message;
    QStringList m_written;
    std::function<void(const DudeDriver::DownloadProgress&)> m_progress;
    std::function<bool()> m_cancelled;
    int32_t m_filesDone = 0;
    int32_t m_filesTotal = 0;
    int64_t m_bytesDone = 0; // of the files that arrived whole
    QString m_fileUnderWay;
};

} // namespace plukora
