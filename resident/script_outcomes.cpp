#include "resident/script_outcomes.h"

#include "core/backend_failure_codes.h"
#include "core/errors.h"
#include "core/operator_log.h"
#include "core/script_run.h"
#include "platform/file_services.h"
#include "platform/own_file.h"
#include "platform/safe_write.h"
#include "resident/answer_codes.h"
#include "resident/answer_file.h"
#include "resident/receipt_settling.h"
#include "resident/watched_folder.h"

#include <QDir>
#include <QFileInfo>

namespace plukora {

namespace {

constexpr const char* kInterruptedMessage
    = "The program stopped during the run; the register may have carried out part of the script";
constexpr const char* kProgramStopped = "the program stopped during the run";

// The run was cut short rather than refused: by the program's end (no cause recorded), by an error it
// raised, or by the link.
bool cutShort(int32_t causeCode)
{
    return causeCode == 0 || causeCode == kInterruptedOutcome
           || answerCodeFor(causeCode).kind == AnswerKind::Link;
}

} // namespace

ScriptOutcomes::ScriptOutcomes(DeviceState& device, OwnNameGuard& ownNames)
    : m_device(device)
    , m_ownNames(ownNames)
{
}

bool ScriptOutcomes::settle(const ScriptOutcome& outcome)
{
    const QString& name = outcome.name;
    const QString working = workingFile();
    // The record of the run, with its last step, as the run left it on the disk.
    ScriptOrigin origin = readScriptOrigin(working).value_or(ScriptOrigin{name});
    origin.name = name;
    const bool reachedReceipt = origin.step && origin.step->kind != ReceiptStep::Kind::Other;
    const QDateTime now = m_device.desktop.now();
    switch (outcome.kind) {
    case OutcomeKind::Ran:
        m_lastRunFailed = false;
        m_registerBusy = false;
        return conclude(origin, {0, ranMessage(), now, QString()}, {});
    case OutcomeKind::RanButKept:
        m_lastRunFailed = false;
        m_registerBusy = false;
        told(name, 0);
        return ranButKept(origin, outcome.why);
    case OutcomeKind::Refused: {
        // Only the built-in driver has a code of its own for a register that keeps signalling busy; with
        // another backend such a run counts as failed, as before.
        m_registerBusy = outcome.code == backend_failure::kBusyTooLong;
        appendCodedLogLine(m_device);
        const QString message = lastErrorMessage(m_device);
        failed(name, message);
        m_device.desktop.showTrayMessage(QStringLiteral("Script %1 failed").arg(name), message);
        if (reachedReceipt) {
            origin.causeCode = outcome.code;
            origin.cause = message;
            return settleWithRegister(origin);
        }
        // Set aside at once, so that the scripts behind it in this pass still run.
        return conclude(origin, {outcome.code, message, now, QString::fromLatin1(kFailedLabel)},
                        [&](const QString& asideName) {
                            return QStringLiteral("Script \"%1\" failed and was set aside as \"%2\"")
                                .arg(name, asideName);
                        });
    }
    case OutcomeKind::CutShort: {
        failed(name, outcome.why);
        if (reachedReceipt) {
            origin.causeCode = kInterruptedOutcome;
            origin.cause = outcome.why;
            return settleWithRegister(origin);
        }
        try {
            return conclude(origin,
                            {kInterruptedOutcome, outcome.why, now, QString::fromLatin1(kFailedLabel)},
                            [&](const QString& asideName) {
                                return QStringLiteral("Script \"%1\" was cut short by an error (%2) and set "
                                                      "aside as \"%3\"; the register may have carried out "
                                                      "part of it")
                                    .arg(name, outcome.why, asideName);
                            });
        } catch (const FileError&) {
            // The error being handled is the one to report; the next tick tries again.
            return false;
        }
    }
    case OutcomeKind::Expired: {
        const QString dropped = outcome.folderText + name;
        const QString aside
            = setAsideWorkingScript(m_device.paths.toNative(dropped), now, kExpiredLabel, dropped);
        if (aside.isEmpty())
            return false; // gone, or held by its writer: looked at again next tick
        const QString asideName = QFileInfo(aside).fileName();
        setAsideCounted(aside);
        ++m_tally.expired;
        logLine(QStringLiteral("Script \"%1\" was %2 s old, older than ssmaxage (%3 s); it was not run and "
                               "was set aside as \"%4\"")
                    .arg(name)
                    .arg(outcome.ageSeconds)
                    .arg(outcome.maxAgeSeconds)
                    .arg(asideName));
        logLine(QStringLiteral("Script \"%1\": answer %2 (%3), not run")
                    .arg(name)
                    .arg(kExpiredOutcome)
                    .arg(answerKindWord(AnswerKind::Expired)));
        answer(name, kExpiredOutcome,
               QStringLiteral("Not run: the script was %1 s old, older than ssmaxage (%2 s)")
                   .arg(outcome.ageSeconds)
                   .arg(outcome.maxAgeSeconds),
               splitSearchText(outcome.folderText).folder + asideName);
        return true;
    }
    case OutcomeKind::Interrupted:
        return settleFound(
            kFailedLabel, true,
            [&](const QString& asideName) {
                return QStringLiteral("Script \"%1\" was cut short and set aside as \"%2\"; the register may "
                                      "have carried out part of it")
                    .arg(name, asideName);
            },
            [&](const QString& aside) {
                told(name, kInterruptedOutcome);
                answer(name, kInterruptedOutcome, QString::fromLatin1(kInterruptedMessage),
                       besideWorkingFile(aside));
            });
    case OutcomeKind::LeftoverRan:
        return settleFound(kRanLabel, true, [&](const QString& asideName) {
            return QStringLiteral(
                       "Script \"%1\" ran; delete failed; do not run again. It was set aside as \"%2\"")
                .arg(name, asideName);
        });
    case OutcomeKind::LeftoverFailed:
        return settleFound(kFailedLabel, true, [&](const QString& asideName) {
            return QStringLiteral("Script \"%1\", which failed, was set aside as \"%2\"")
                .arg(name, asideName);
        });
    case OutcomeKind::UnknownOrigin:
        return settleFound(kFailedLabel, false, [](const QString& asideName) {
            return QStringLiteral("A working script of unknown origin was set aside as \"%1\"")
                .arg(asideName);
        });
    }
    return false;
}

bool ScriptOutcomes::settleLeftover()
{
    const QString working = workingFile();
    // The record is read at every tick: something planted under its name goes aside first.
    m_ownNames.clear(scriptOriginPath(working), QStringLiteral("the record of the running script"));
    const std::optional<ScriptOrigin> origin = readScriptOrigin(working);
    if (!m_ownNames.clear(working, QStringLiteral("the working script file")))
        return false;
    const bool present = entryKindAt(working) != EntryKind::Missing;
    const auto slotFree
        = [&] { return entryKindAt(working) == EntryKind::Missing && !readScriptOrigin(working); };
    if (!origin) {
        if (present)
            settle({.kind = OutcomeKind::UnknownOrigin});
        return slotFree();
    }
    if (origin->answered || (origin->ran && !origin->answer)) {
        // Told already; only its file is left to set aside.
        settle({.kind = origin->ran ? OutcomeKind::LeftoverRan : OutcomeKind::LeftoverFailed,
                .name = origin->name});
        if (!present)
            forgetScriptOrigin(working);
        return slotFree();
    }
    // Whatever a crash left of a write of the record goes: no write of it is under way now.
    removeLeftTemporary(scriptOriginPath(working));
    if (origin->answer) {
        // Decided before a crash: what is left of it is done now, and its answer written unless it is there.
        finishRecorded(
            *origin,
            [&](const QString& asideName) {
                return QStringLiteral("Script \"%1\", whose outcome was decided before the program "
                                      "stopped, was set aside as \"%2\"")
                    .arg(origin->name, asideName);
            },
            true);
        return slotFree();
    }
    if (!present && !origin->step) {
        // Recorded before its move, and never moved (it waits under its own name), or moved back.
        forgetScriptOrigin(working);
        return slotFree();
    }
    if (!origin->followed) {
        settle({.kind = OutcomeKind::Interrupted, .name = origin->name});
        return slotFree();
    }
    if (!settleWithRegister(*origin))
        return false;
    return slotFree();
}

bool ScriptOutcomes::settleWithRegister(ScriptOrigin origin)
{
    const QString& name = origin.name;
    const bool cut = cutShort(origin.causeCode);
    const QString why = origin.cause.isEmpty() ? QString::fromLatin1(kProgramStopped) : origin.cause;
    const QDateTime now = m_device.desktop.now();
    const auto settled = [&](int32_t code, const QString& message, const char* label) {
        if (code != 0)
            failed(name, message);
        const QString kind = answerKindWord(answerCodeFor(code).kind);
        return conclude(
            origin, {code, message, now, QString::fromLatin1(label)}, [&](const QString& asideName) {
                if (code == kInterruptedOutcome)
                    return QStringLiteral(
                               "Script \"%1\" was cut short and set aside as \"%2\"; the register may have "
                               "carried out part of it: %3")
                        .arg(name, asideName, message);
                return QStringLiteral(
                           "Script \"%1\" was settled with the register (%2): %3. It was set aside as "
                           "\"%4\"")
                    .arg(name, kind, message, asideName);
            });
    };
    const auto notRun = [&](const QString& what) {
        return settled(kNotRunOutcome, QStringLiteral("%1 (%2): it can be sent again").arg(what, why),
                       kFailedLabel);
    };
    const auto interrupted = [&](const QString& what) {
        return settled(kInterruptedOutcome, QStringLiteral("%1 (%2)").arg(what, why), kFailedLabel);
    };

    if (!origin.step)
        return notRun(QStringLiteral("Nothing of the script was sent to the register"));
    const ReceiptStep step = *origin.step;
    if (step.kind == ReceiptStep::Kind::Other) {
        // No receipt command went out: the register has nothing to tell of this script.
        const ReceiptVerdict verdict = judgeReceipts(step, {});
        if (step.receiptsInScript > 0 && !verdict.otherChanges)
            return notRun(
                QStringLiteral("No receipt of the script was begun, and nothing else of it changes the "
                               "register"));
        return interrupted(
            QStringLiteral("The run was cut short at line %1 or after it; the register may have "
                           "carried out part of the script")
                .arg(step.line));
    }

    if (origin.causeCode != 0 || !origin.cause.isEmpty()) {
        // The cause goes on the disk with the rest, so that a crash before the answer still tells it.
        const std::optional<ScriptOrigin> onDisk = readScriptOrigin(workingFile());
        if (onDisk && (onDisk->causeCode != origin.causeCode || onDisk->cause != origin.cause))
            recordScriptOrigin(workingFile(), origin);
    }
    ReceiptState state;
    if (const int32_t asked = m_device.dude->readReceiptState(state, true); asked != 0) {
        m_registerBusy = asked == backend_failure::kBusyTooLong;
        waitingToSettle(name, QStringLiteral("the register cannot be asked what became of its receipt (%1)")
                                  .arg(lastErrorMessage(m_device)));
        return false;
    }
    m_registerBusy = false;
    const ReceiptVerdict verdict = judgeReceipts(step, state);
    using Current = ReceiptVerdict::Current;
    bool cancelledHere = false;
    if (verdict.current == Current::StillOpen) {
        // The cancel is recorded before it goes out, so that a crash during it is settled the same way.
        ScriptOrigin cancelling = origin;
        cancelling.step = ReceiptStep{.line = 0,
                                      .command = 60,
                                      .kind = ReceiptStep::Kind::Cancels,
                                      .receiptsInScript = step.receiptsInScript,
                                      .receiptsClosed = step.receiptsClosed,
                                      .changesBefore = step.changesBefore};
        QString error;
        if (!recordScriptOrigin(workingFile(), cancelling, &error)) {
            waitingToSettle(name,
                            QStringLiteral("the cancel of its open receipt No. %1 cannot be recorded (%2)")
                                .arg(state.number)
                                .arg(error));
            return false;
        }
        origin = cancelling;
        if (m_device.dude->execute_Script_V1(0, u"60") != 0) {
            waitingToSettle(name, QStringLiteral("its open receipt No. %1 cannot be cancelled (%2)")
                                      .arg(state.number)
                                      .arg(lastErrorMessage(m_device)));
            return false;
        }
        cancelledHere = true;
        logLine(QStringLiteral("The open receipt No. %1 of script \"%2\" was cancelled")
                    .arg(state.number)
                    .arg(name));
    }
    m_unsettled.clear();
    m_unsettledName.clear();

    const QString number = QString::number(state.number);
    const bool cancelled = cancelledHere || verdict.current == Current::CancelledByScript;
    if (verdict.printed > 0) {
        QString what = verdict.current == Current::Closed
                           ? QStringLiteral("Receipt No. %1 closed at %2")
                                 .arg(number, QString::fromStdU16String(state.lastRecordTime))
                           : QStringLiteral("%1 receipt(s) of the script closed").arg(verdict.printed);
        if (cancelled)
            what += QStringLiteral(", and its receipt No. %1 was cancelled,").arg(number);
        else if (verdict.printed < step.receiptsInScript)
            what += QStringLiteral(", and its other receipts did not print,");
        return settled(
            kDoneBeforeInterruptionOutcome,
            QStringLiteral("%1 before the run ended (%2); do not send the script again").arg(what, why),
            kRanLabel);
    }
    if (!cut) {
        // Refused by the register: its code is the answer, and nothing of it printed.
        QString message = why;
        if (cancelled)
            message += QStringLiteral("; its receipt No. %1 was cancelled: no sale was recorded").arg(number);
        return settled(origin.causeCode, message, kFailedLabel);
    }
    switch (verdict.current) {
    case Current::StillOpen: // cancelled above
    case Current::CancelledByScript:
        return settled(
            kCancelledOutcome,
            QStringLiteral("The run ended (%1) with receipt No. %2 open; it was cancelled: no sale was "
                           "recorded, and the script can be sent again")
                .arg(why, number),
            kFailedLabel);
    case Current::NotBegun:
        if (!verdict.otherChanges)
            return notRun(QStringLiteral("The register did not begin the script's receipt"));
        return interrupted(
            QStringLiteral("The register did not begin the script's receipt at line %1, but the "
                           "commands before it may have been carried out")
                .arg(step.line));
    case Current::EndedUnseen:
        return interrupted(
            QStringLiteral("Receipt No. %1 is no longer open, though neither its close nor its cancel "
                           "was sent; check the register before sending the script again")
                .arg(number));
    case Current::Closed: break; // counted as printed above
    }
    return false;
}

void ScriptOutcomes::waitingToSettle(const QString& name, const QString& reason)
{
    // Told once for each reason, not at every tick that tries again.
    if (name != m_unsettledName || reason != m_unsettled)
        logLine(QStringLiteral("Script \"%1\" is not settled yet: %2; no further script is taken until it is")
                    .arg(name, reason));
    m_unsettled = reason;
    m_unsettledName = name;
}

bool ScriptOutcomes::conclude(ScriptOrigin origin, const DecidedAnswer& answer, const LineFor& line)
{
    origin.answer = answer;
    QString error;
    if (!recordScriptOrigin(workingFile(), origin, &error)) {
        // Nothing is moved or answered before the outcome is on the disk: a crash meanwhile is settled
        // from what the disk holds. Tried again before anything else at the next tick.
        if (error != m_unrecordedReason)
            logLine(
                QStringLiteral("The outcome of script \"%1\" cannot be recorded (%2); no further script is "
                               "taken until it is")
                    .arg(origin.name, error));
        m_unrecordedReason = error;
        m_unrecorded = Unrecorded{origin, line};
        return false;
    }
    if (m_unrecorded)
        logLine(QStringLiteral("The outcome of script \"%1\" is recorded now").arg(origin.name));
    m_unrecorded.reset();
    m_unrecordedReason.clear();
    return finishRecorded(origin, line, false);
}

bool ScriptOutcomes::ranButKept(ScriptOrigin origin, const QString& why)
{
    // The register took it: it must never run again, whatever happens next. The record says so first,
    // so that even a crash leaves the file labelled as one that ran.
    const QString working = workingFile();
    origin.ran = true;
    origin.answer = DecidedAnswer{0, ranMessage(), m_device.desktop.now(), QString::fromLatin1(kRanLabel)};
    recordScriptOrigin(working, origin);
    QString aside;
    try {
        aside = setAsideWorkingScript(working, origin.answer->when, kRanLabel, m_device.plukora_filename);
    } catch (const FileError&) {
        // Whatever keeps it from being deleted may keep it from being renamed: the next tick tries.
    }
    if (!aside.isEmpty())
        setAsideCounted(aside);
    if (aside.isEmpty()) {
        logLine(QStringLiteral("Script \"%1\" ran, but its working file could not be deleted (%2); the next "
                               "tick sets it aside: ran; delete failed; do not run again")
                    .arg(origin.name, why));
        origin.answered = true;
        recordScriptOrigin(working, origin);
        answer({origin.name, 0, origin.answer->message, origin.answer->when, m_device.plukora_filename});
        return false;
    }
    logLine(
        QStringLiteral("Script \"%1\" ran; delete failed; do not run again. It was set aside as \"%2\" (%3)")
            .arg(origin.name, QFileInfo(aside).fileName(), why));
    answer({origin.name, 0, origin.answer->message, origin.answer->when, besideWorkingFile(aside)}, true);
    return true;
}

bool ScriptOutcomes::finishRecorded(ScriptOrigin origin, const LineFor& line, bool recovering)
{
    const QString working = workingFile();
    DecidedAnswer decided = *origin.answer;
    told(origin.name, decided.code);
    QString where;
    if (entryKindAt(working) != EntryKind::Missing) {
        if (decided.asideLabel.isEmpty()) {
            const FileStatus deleted = deleteFile(working);
            if (!deleted.ok() && deleted.fault != FileFault::NotFound)
                return ranButKept(origin, deleted.reason());
        } else {
            const QString aside = setAsideWorkingScript(
                working, decided.when, decided.asideLabel.toLatin1().constData(), m_device.plukora_filename);
            if (aside.isEmpty()) {
                // Held open by another program: answered now, set aside by the next tick, which knows that
                // it was answered.
                origin.answered = true;
                recordScriptOrigin(working, origin);
                answer({origin.name, decided.code, decided.message, decided.when, m_device.plukora_filename});
                return false;
            }
            where = besideWorkingFile(aside);
            setAsideCounted(aside);
            if (line)
                logLine(line(QFileInfo(aside).fileName()));
        }
    } else if (!decided.asideLabel.isEmpty()) {
        // Set aside before the program stopped.
        const QString aside
            = setAsideNameTaken(working, decided.when, decided.asideLabel.toLatin1().constData());
        if (!aside.isEmpty())
            where = besideWorkingFile(aside);
    }
    answer({origin.name, decided.code, decided.message, decided.when, where}, true, recovering);
    return true;
}

QString ScriptOutcomes::workingFile() const
{
    return m_device.paths.toNative(m_device.plukora_filename);
}

QString ScriptOutcomes::setAsideWorkingFile(const char* label)
{
    return setAsideWorkingScript(workingFile(), m_device.desktop.now(), label, m_device.plukora_filename);
}

bool ScriptOutcomes::settleFound(const char* label, bool recorded, const LineFor& line,
                                 const std::function<void(const QString& aside)>& answerIt)
{
    const QString working = workingFile();
    const QString aside = setAsideWorkingFile(label);
    if (aside.isEmpty()) {
        // A record beside no working file: something planted under the working name went aside, or
        // the file was removed by hand. Either way there is nothing left to tell of it.
        if (recorded && entryKindAt(working) == EntryKind::Missing)
            forgetScriptOrigin(working);
        return false;
    }
    setAsideCounted(aside);
    logLine(line(QFileInfo(aside).fileName()));
    if (answerIt)
        answerIt(aside);
    forgetScriptOrigin(working);
    return true;
}

QString ScriptOutcomes::besideWorkingFile(const QString& asidePath) const
{
    return splitSearchText(m_device.plukora_filename).folder + QFileInfo(asidePath).fileName();
}

QString ScriptOutcomes::ranMessage() const
{
    const QString warnings = registerWarningsText(m_device);
    return warnings.isEmpty() ? QString() : QStringLiteral("register warning: ") + warnings;
}

void ScriptOutcomes::runStarts()
{
    m_runStarted = m_device.desktop.steadyNow();
}

ScriptTally ScriptOutcomes::tally(const QDate& today) const
{
    ScriptTally tally = m_tally;
    if (tally.day != today) {
        tally.day = today;
        tally.runToday = 0;
        tally.failedToday = 0;
    }
    return tally;
}

void ScriptOutcomes::told(const QString& name, int32_t code)
{
    const QDateTime now = m_device.desktop.now();
    if (m_tally.day != now.date()) {
        m_tally.day = now.date();
        m_tally.runToday = 0;
        m_tally.failedToday = 0;
    }
    ++m_tally.run;
    ++m_tally.runToday;
    if (code != 0) {
        ++m_tally.failed;
        ++m_tally.failedToday;
    } else {
        m_tally.lastSuccess = now;
    }
    m_tally.lastRun = now;

    QString took = QStringLiteral("its run began before this program started");
    if (m_runStarted) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_device.desktop.steadyNow()
                                                                              - *m_runStarted)
                            .count();
        took = QStringLiteral("in %1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
    }
    m_runStarted.reset();
    logLine(QStringLiteral("Script \"%1\": answer %2 (%3), %4")
                .arg(name)
                .arg(code)
                .arg(answerKindWord(answerCodeFor(code).kind), took));
}

void ScriptOutcomes::setAsideCounted(const QString&)
{
    ++m_tally.setAside;
}

void ScriptOutcomes::failed(const QString& name, const QString& why)
{
    m_lastFailure = QStringLiteral("%1: %2").arg(name, why);
    m_lastRunFailed = true;
}

void ScriptOutcomes::answer(const QString& scriptName, int32_t code, const QString& message,
                            const QString& whereNow)
{
    answer({scriptName, code, message, m_device.desktop.now(), whereNow});
}

void ScriptOutcomes::answer(const ScriptAnswer& answer, bool ownsRecord, bool recovering)
{
    const auto done = [&] {
        if (ownsRecord)
            forgetScriptOrigin(workingFile());
    };
    if (m_answerFolder.isEmpty()) {
        done();
        return;
    }
    const QString name = answerFileName(answer.scriptName);
    if (name.isEmpty()) {
        // No name can ever hold it: told, and the service goes on.
        logLine(QStringLiteral("No answer for script \"%1\": %2").arg(answer.scriptName, write(answer)));
        done();
        return;
    }
    if (recovering) {
        const QString folder = m_device.paths.toNative(m_answerFolder);
        // Whatever a write cut short by the crash left under a temporary name goes.
        removeLeftTemporary(QDir(folder).filePath(stagedNameFor(name)));
        removeLeftTemporary(QDir(folder).filePath(name));
        const std::optional<ScriptOrigin> origin = readScriptOrigin(workingFile());
        if (origin && origin->answerStaged && !answerFileStaged(folder, answer.scriptName)) {
            // It took its place before the crash; the shop program may have taken it away since.
            done();
            return;
        }
    }
    if (!m_unwritten.isEmpty()) {
        m_unwritten.append(
            {answer, ownsRecord}); // after the older ones, which the shop program waits for first
        return;
    }
    const QString reason = ownsRecord ? writeOwned(answer) : write(answer);
    if (reason.isEmpty()) {
        done();
        return;
    }
    // The shop program waits for it: no further script is taken until it is written.
    m_unwritten.append({answer, ownsRecord});
    unwrittenBecause(reason);
}

QString ScriptOutcomes::writeOwned(const ScriptAnswer& answer)
{
    // Staged first, and the record told so, so that a crash at any point after it neither loses the
    // answer nor writes it a second time once it has taken its place.
    const QString folder = m_device.paths.toNative(m_answerFolder);
    m_ownNames.clear(QDir(folder).filePath(answerFileName(answer.scriptName)),
                     QStringLiteral("the answer to script \"%1\"").arg(answer.scriptName));
    if (const AnswerFileResult staged = stageAnswerFile(folder, answer, m_answerFolder); !staged.written)
        return staged.reason;
    if (std::optional<ScriptOrigin> origin = readScriptOrigin(workingFile());
        origin && !origin->answerStaged) {
        origin->answerStaged = true;
        QString error;
        if (!recordScriptOrigin(workingFile(), *origin, &error))
            return QStringLiteral("the record of script \"%1\" cannot be written (%2)")
                .arg(answer.scriptName, error);
    }
    const AnswerFileResult placed = placeAnswerFile(folder, answer.scriptName, m_answerFolder);
    return placed.written ? QString() : placed.reason;
}

QString ScriptOutcomes::write(const ScriptAnswer& answer)
{
    const QString name = answerFileName(answer.scriptName);
    if (!name.isEmpty())
        m_ownNames.clear(QDir(m_device.paths.toNative(m_answerFolder)).filePath(name),
                         QStringLiteral("the answer to script \"%1\"").arg(answer.scriptName));
    const AnswerFileResult result
        = writeAnswerFile(m_device.paths.toNative(m_answerFolder), answer, m_answerFolder);
    return result.written ? QString() : result.reason;
}

bool ScriptOutcomes::writePendingAnswers()
{
    if (m_unrecorded) {
        const Unrecorded unrecorded = *m_unrecorded;
        if (!conclude(unrecorded.origin, *unrecorded.origin.answer, unrecorded.line) && m_unrecorded)
            return false;
    }
    if (m_unwritten.isEmpty())
        return true;
    const QString first = m_unwritten.constFirst().answer.scriptName;
    // Bounded by the answers waiting, each tried once per call.
    while (!m_unwritten.isEmpty()) {
        const Pending& pending = m_unwritten.constFirst();
        const QString reason = pending.ownsRecord ? writeOwned(pending.answer) : write(pending.answer);
        if (!reason.isEmpty()) {
            unwrittenBecause(reason);
            return false;
        }
        if (m_unwritten.constFirst().ownsRecord)
            forgetScriptOrigin(workingFile());
        m_unwritten.removeFirst();
    }
    m_unwrittenReason.clear();
    logLine(
        QStringLiteral("The answer for script \"%1\" is written now; scripts are taken again").arg(first));
    return true;
}

void ScriptOutcomes::unwrittenBecause(const QString& reason)
{
    // Told once for each reason, not at every tick that tries again.
    if (reason != m_unwrittenReason)
        logLine(QStringLiteral("No answer for script \"%1\" yet: %2; no further script is taken until it "
                               "is written")
                    .arg(m_unwritten.constFirst().answer.scriptName, reason));
    m_unwrittenReason = reason;
}

QString ScriptOutcomes::pendingAnswerReason() const
{
    if (m_unrecorded)
        return QStringLiteral("the outcome of script \"%1\" cannot be recorded (%2)")
            .arg(m_unrecorded->origin.name, m_unrecordedReason);
    return m_unwritten.isEmpty() ? QString() : m_unwrittenReason;
}

void ScriptOutcomes::logLine(const QString& text)
{
    m_device.log.appendLine(plainLogLine(m_device.desktop.now(), text));
}

} // namespace plukora
