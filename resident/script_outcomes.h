#pragma once
// How each script the resident service took, or would not take, ends: for every kind of outcome, one
// case decides its log line, its answer file, where its file is set aside and what becomes of the record
// beside the working script file. A new kind of outcome is one new case here.
//
// An outcome is told in an order that a crash or a power cut at any point leaves settled at the next
// start, with one answer: the answer decided is recorded beside the working file first, then the file is
// deleted or set aside, then the answer is written, and only then is the record forgotten. A run cut short
// (a crash, a lost link, a reply that never came, an error) that had reached a receipt command is settled
// by asking the register what became of the receipt (resident/receipt_settling.h); while the register
// cannot be asked, the script waits, unanswered, and no further script is taken.
#include "core/device_state.h"
#include "resident/answer_file.h"
#include "resident/own_name_guard.h"
#include "resident/script_origin.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace plukora {

enum class OutcomeKind {
    Ran, // the register took the whole script: the working file is deleted
    RanButKept, // the register took it, but the working file could not be deleted: kept as one that ran
    Refused, // the run failed with the driver's code: set aside as failed
    CutShort, // the run raised: set aside, the register may have carried out part of it
    Expired, // older than ssmaxage when the service came to it: set aside unrun
    // Found on the working file when a tick starts, told by the record beside it:
    Interrupted, // the program stopped during its run, with a driver that does not tell its steps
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

// What the outcomes told since the program started came to: for the tray's tooltip and the metrics file.
struct ScriptTally {
    qint64 run = 0; // scripts answered after a run, whatever the answer (a run settled after a restart too)
    qint64 failed = 0; // of those, the ones whose answer is not 0
    qint64 expired = 0; // set aside unrun, older than ssmaxage
    qint64 setAside = 0; // files set aside, for any reason: failed, expired, kept after a run, unknown
    QDateTime lastRun; // when the last run was answered; invalid before the first
    QDateTime lastSuccess; // when the last run that the register took whole was answered
    QDate day; // the day of the clock that runToday and failedToday count
    qint64 runToday = 0;
    qint64 failedToday = 0;
};

class ScriptOutcomes {
public:
    ScriptOutcomes(DeviceState& device, OwnNameGuard& ownNames);
    ScriptOutcomes(const ScriptOutcomes&) = delete;
    ScriptOutcomes& operator=(const ScriptOutcomes&) = delete;

    // Answer files go to `windowsFolder` (in the same form as the watched folder's); empty: none.
    void setAnswerFolder(const QString& windowsFolder) { m_answerFolder = windowsFolder; }

    // Tells and settles `outcome`. False when its file is still where it was (held by another program,
    // say), or when it waits to be settled, for a later tick. A failed or cut-short run that had reached
    // a receipt command is settled by asking the register (see the header's note). Throws FileError when
    // a file must be set aside and cannot be for a reason other than its being held (CutShort and
    // RanButKept swallow it: the error under way, or the trouble that kept the file, is the one to tell;
    // the next tick tries again).
    bool settle(const ScriptOutcome& outcome);
    // The working script file and its record when a tick starts, settled. False while a script waits
    // there to be settled (the register cannot be asked yet, its outcome cannot be recorded): no further
    // script may be taken.
    bool settleLeftover();

    // Finishes what is left of the last outcome: records the outcome that could not be recorded, then
    // writes again the answers that could not be written when their scripts ended (a full disk, an answer
    // folder gone), oldest first, and tells in the log when the last of them is written. True when
    // nothing is left unfinished; while something is, the service takes no further script, so that the
    // shop program never waits for more than one answer it cannot get.
    bool writePendingAnswers();
    // Why the last outcome is not finished (its record or its answer cannot be written); empty when
    // nothing waits.
    QString pendingAnswerReason() const;
    // Why the script on the working file waits to be settled; empty when none waits.
    const QString& unsettledReason() const { return m_unsettled; }
    // The dropped name of the script that waits to be settled; empty when none waits.
    const QString& unsettledName() const { return m_unsettledName; }

    // The run of the script just moved onto the working file begins: its outcome's line tells the time
    // from here.
    void runStarts();
    // The outcomes so far; runToday and failedToday as of `today`.
    ScriptTally tally(const QDate& today) const;
    // The latest answer from the register, or the question it did not answer, came to nothing because it
    // stayed busy up to the command's deadline: it is there, but does not take commands. Cleared by the
    // next script it answers.
    bool registerBusy() const { return m_registerBusy; }

    // "NAME.inp: why" of the last script that failed or was cut short; empty before the first.
    const QString& lastFailure() const { return m_lastFailure; }
    // The latest script run failed or was cut short: the icon says so until one runs.
    bool lastRunFailed() const { return m_lastRunFailed; }

private:
    using LineFor = std::function<QString(const QString& asideName)>;
    // An outcome decided whose record could not be written: tried again before anything else.
    struct Unrecorded {
        ScriptOrigin origin;
        LineFor line;
    };
    struct Pending {
        ScriptAnswer answer;
        bool ownsRecord = false; // the record beside the working file waits for it to be written
    };

    QString workingFile() const;
    QString setAsideWorkingFile(const char* label);
    // Records `answer` as decided for `origin`, then moves the working file where it says, tells the log
    // line `line` makes of its new name, writes the answer and forgets the record.
    bool conclude(ScriptOrigin origin, const DecidedAnswer& answer, const LineFor& line);
    // What conclude does once the decided answer is on disk; `recovering`: after a crash, when part of
    // it may be done already.
    bool finishRecorded(ScriptOrigin origin, const LineFor& line, bool recovering);
    // It ran, but its working file could not be deleted (`why`): set aside as one that ran.
    bool ranButKept(ScriptOrigin origin, const QString& why);
    // A run that was cut short or failed after it reached a receipt command: the register asked, its
    // receipt cancelled if it is still open, and the script answered with what the register did. False
    // while the register cannot be asked or the receipt cannot be cancelled.
    bool settleWithRegister(ScriptOrigin origin);
    void waitingToSettle(const QString& name, const QString& reason);
    // A working file found at a tick's start (`recorded`: with a record beside it), set aside under
    // `label`, told with the log line `line` makes of its new name, and answered by `answerIt` if given.
    // False when it is still there or gone.
    bool settleFound(const char* label, bool recorded, const LineFor& line,
                     const std::function<void(const QString& aside)>& answerIt = {});
    // A file set aside beside the working file, as a Windows path like the working file's own.
    QString besideWorkingFile(const QString& asidePath) const;
    // The message line of a script that ran: empty, or the register's warnings that the run left.
    QString ranMessage() const;
    void failed(const QString& name, const QString& why);
    // Counts the answer decided for a script that ran and tells it in one log line: its name, the answer's
    // code and kind, and the time since its run began when this program began it.
    void told(const QString& name, int32_t code);
    // A file set aside: counted.
    void setAsideCounted(const QString& aside);
    // Writes the answer; kept for the next tick when it cannot be. `ownsRecord`: the answer of the script
    // on the working file, staged and placed as the record follows it (writeOwned), which is forgotten
    // once it is written. `recovering`: after a crash, not written again if it took its place before.
    void answer(const ScriptAnswer& answer, bool ownsRecord = false, bool recovering = false);
    QString writeOwned(const ScriptAnswer& answer);
    void answer(const QString& scriptName, int32_t code, const QString& message, const QString& whereNow);
    // Writes `answer` (its name cleared first); the reason it could not be, or empty.
    QString write(const ScriptAnswer& answer);
    void unwrittenBecause(const QString& reason);
    void logLine(const QString& text);

    DeviceState& m_device;
    OwnNameGuard& m_ownNames;
    QString m_answerFolder;
    QList<Pending> m_unwritten;
    QString m_unwrittenReason; // why the oldest of them could not be written, as the last try said
    std::optional<Unrecorded> m_unrecorded;
    QString m_unrecordedReason;
    QString m_unsettled;
    QString m_unsettledName;
    QString m_lastFailure;
    bool m_lastRunFailed = false;
    bool m_registerBusy = false;
    std::optional<std::chrono::steady_clock::time_point> m_runStarted;
    ScriptTally m_tally;
};

} // namespace plukora
