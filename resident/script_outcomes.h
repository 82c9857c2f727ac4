#pragma once
// How each script the resident service took, or would not take, ends: for every kind of outcome, one
// case decides its log line, its answer file, where its file is set aside and what becomes of the record
// of its name beside the working script file. A new kind of outcome is one new case here.
#include "core/device_state.h"
#include "resident/answer_file.h"
#include "resident/own_name_guard.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

namespace plukora {

enum class OutcomeKind {
    Ran, // the register took the whole script: the working file is deleted
    RanButKept, // the register took it, but the working file could not be deleted: kept as one that ran
    Refused, // the run failed with the driver's code: set aside as failed
    CutShort, // the run raised: set aside, the register may have carried out part of it
    Expired, // older than ssmaxage when the service came to it: set aside unrun
    // Found on the working file when a tick starts, told by the record beside it:
    Interrupted, // the program stopped during its run, before its outcome was told
    LeftoverRan, // it ran, and its outcome was told; its file could not be deleted then
    LeftoverFailed, // it failed, and its outcome was told; its file could not be set aside then
    UnknownOrigin, // no record says what it is
};

struct ScriptOutcome {
    OutcomeKind kind = OutcomeKind::Ran;
    QString name{}; // the name it was dropped under, "NAME.inp"; empty for one of unknown origin
    int32_t code = 0; // Refused: the run's result
    QString why{}; // CutShort: the error; RanButKept: why the delete failed
    // Expired: the "File directory:" text it was found under, its age and the limit, in seconds.
    QString folderText{};
    qint64 ageSeconds = 0;
    qint64 maxAgeSeconds = 0;
};

class ScriptOutcomes {
public:
    ScriptOutcomes(DeviceState& device, OwnNameGuard& ownNames);
    ScriptOutcomes(const ScriptOutcomes&) = delete;
    ScriptOutcomes& operator=(const ScriptOutcomes&) = delete;

    // Answer files go to `windowsFolder` (in the same form as the watched folder's); empty: none.
    void setAnswerFolder(const QString& windowsFolder) { m_answerFolder = windowsFolder; }

    // Tells and settles `outcome`. False when its file is still where it was (held by another program,
    // say), for a later tick to settle. Throws FileError when a file must be set aside and cannot be
    // for a reason other than its being held (CutShort and RanButKept swallow it: the error under way,
    // or the trouble that kept the file, is the one to tell; the next tick tries again).
    bool settle(const ScriptOutcome& outcome);
    // The working script file when a tick starts: what the record beside it says it is, settled.
    void settleLeftover();

    // Writes again the answers that could not be written when their scripts ended (a full disk, an
    // answer folder gone), oldest first, and tells in the log when the last of them is written. True
    // when none is left unwritten; while one is, the service takes no further script, so that the shop
    // program never waits for more than one answer it cannot get.
    bool writePendingAnswers();
    // Why the oldest unwritten answer cannot be written; empty when none waits.
    QString pendingAnswerReason() const;

    // "NAME.inp: why" of the last script that failed or was cut short; empty before the first.
    const QString& lastFailure() const { return m_lastFailure; }
    // The latest script run failed or was cut short: the icon says so until one runs.
    bool lastRunFailed() const { return m_lastRunFailed; }

private:
    QString workingFile() const;
    QString setAsideWorkingFile(const char* label);
    // A working file found at a tick's start (`recorded`: with a record beside it), set aside under
    // `label`, told with the log line `line` makes of its new name, and answered by `answerIt` if given.
    // False when it is still there or gone.
    bool settleFound(const char* label, bool recorded,
                     const std::function<QString(const QString& asideName)>& line,
                     const std::function<void(const QString& aside)>& answerIt = {});
    // A file set aside beside the working file, as a Windows path like the working file's own.
    QString besideWorkingFile(const QString& asidePath) const;
    // The message line of a script that ran: empty, or the register's warnings that the run left.
    QString ranMessage() const;
    void failed(const QString& name, const QString& why);
    void answer(const QString& scriptName, int32_t code, const QString& message, const QString& whereNow);
    // Writes `answer` (its name cleared first); the reason it could not be, or empty.
    QString write(const ScriptAnswer& answer);
    void unwrittenBecause(const QString& reason);
    void logLine(const QString& text);

    DeviceState& m_device;
    OwnNameGuard& m_ownNames;
    QString m_answerFolder;
    // Held in memory only: a program that ends with answers unwritten loses them, as before.
    QList<ScriptAnswer> m_unwritten;
    QString m_unwrittenReason; // why the oldest of them could not be written, as the last try said
    QString m_lastFailure;
    bool m_lastRunFailed = false;
};

} // namespace plukora
