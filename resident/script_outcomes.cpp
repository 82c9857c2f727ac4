#include "resident/script_outcomes.h"

#include "core/errors.h"
#include "core/operator_log.h"
#include "core/script_run.h"
#include "platform/file_services.h"
#include "platform/own_file.h"
#include "resident/answer_file.h"
#include "resident/script_origin.h"
#include "resident/watched_folder.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace plukora {

namespace {

constexpr const char* kInterruptedMessage
    = "The program stopped during the run; the register may have carried out part of the script";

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
    switch (outcome.kind) {
    case OutcomeKind::Ran: {
        const FileStatus deleted = deleteFile(working);
        m_lastRunFailed = false;
        if (!deleted.ok() && deleted.fault != FileFault::NotFound)
            return settle({.kind = OutcomeKind::RanButKept, .name = name, .why = deleted.reason()});
        forgetScriptOrigin(working);
        answer(name, 0, ranMessage(), QString());
        return true;
    }
    case OutcomeKind::RanButKept: {
        m_lastRunFailed = false;
        // The register took it: it must never run again, whatever happens next. The record says so
        // first, so that even a crash leaves the file labelled as one that ran.
        recordScriptOrigin(working, {name, false, true});
        QString aside;
        try {
            aside = setAsideWorkingFile(kRanLabel);
        } catch (const FileError&) {
            // Whatever keeps it from being deleted may keep it from being renamed: the next tick tries.
        }
        if (aside.isEmpty()) {
            logLine(QStringLiteral("Script \"%1\" ran, but its working file could not be deleted (%2); the "
                                   "next tick sets it aside: ran; delete failed; do not run again")
                        .arg(name, outcome.why));
            answer(name, 0, ranMessage(), m_device.plukora_filename);
            return false;
        }
        forgetScriptOrigin(working);
        logLine(QStringLiteral(
                    "Script \"%1\" ran; delete failed; do not run again. It was set aside as \"%2\" (%3)")
                    .arg(name, QFileInfo(aside).fileName(), outcome.why));
        answer(name, 0, ranMessage(), besideWorkingFile(aside));
        return true;
    }
    case OutcomeKind::Refused: {
        appendCodedLogLine(m_device);
        const QString message = lastErrorMessage(m_device);
        failed(name, message);
        m_device.desktop.showTrayMessage(QStringLiteral("Script %1 failed").arg(name), message);
        // Set aside at once, so that the scripts behind it in this pass still run.
        const QString aside = setAsideWorkingFile(kFailedLabel);
        if (aside.isEmpty()) {
            // Held open by another program: the next tick sets it aside, knowing it was answered.
            recordScriptOrigin(working, {name, true});
            answer(name, outcome.code, message, m_device.plukora_filename);
            return false;
        }
        forgetScriptOrigin(working);
        logLine(QStringLiteral("Script \"%1\" failed and was set aside as \"%2\"")
                    .arg(name, QFileInfo(aside).fileName()));
        answer(name, outcome.code, message, besideWorkingFile(aside));
        return true;
    }
    case OutcomeKind::CutShort: {
        failed(name, outcome.why);
        QString aside;
        try {
            aside = setAsideWorkingFile(kFailedLabel);
        } catch (const FileError&) {
            // The error being handled is the one to report; the next tick tries again.
        }
        if (aside.isEmpty())
            return false; // still there: the next tick finds the unanswered record and tells
        forgetScriptOrigin(working);
        logLine(QStringLiteral("Script \"%1\" was cut short by an error (%2) and set aside as \"%3\"; the "
                               "register may have carried out part of it")
                    .arg(name, outcome.why, QFileInfo(aside).fileName()));
        answer(name, kInterruptedOutcome, outcome.why, besideWorkingFile(aside));
        return true;
    }
    case OutcomeKind::Expired: {
        const QString dropped = outcome.folderText + name;
        const QString aside = setAsideWorkingScript(m_device.paths.toNative(dropped), m_device.desktop.now(),
                                                    kExpiredLabel, dropped);
        if (aside.isEmpty())
            return false; // gone, or held by its writer: looked at again next tick
        const QString asideName = QFileInfo(aside).fileName();
        logLine(QStringLiteral("Script \"%1\" was %2 s old, older than ssmaxage (%3 s); it was not run and "
                               "was set aside as \"%4\"")
                    .arg(name)
                    .arg(outcome.ageSeconds)
                    .arg(outcome.maxAgeSeconds)
                    .arg(asideName));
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

void ScriptOutcomes::settleLeftover()
{
    const QString working = workingFile();
    // The record is read at every tick: something planted under its name goes aside first.
    m_ownNames.clear(scriptOriginPath(working), QStringLiteral("the record of the running script"));
    const std::optional<ScriptOrigin> origin = readScriptOrigin(working);
    if (!m_ownNames.clear(working, QStringLiteral("the working script file")))
        return;
    if (!origin) {
        settle({.kind = OutcomeKind::UnknownOrigin});
        return;
    }
    const OutcomeKind kind = origin->ran        ? OutcomeKind::LeftoverRan
                             : origin->answered ? OutcomeKind::LeftoverFailed
                                                : OutcomeKind::Interrupted;
    settle({.kind = kind, .name = origin->name});
}

QString ScriptOutcomes::workingFile() const
{
    return m_device.paths.toNative(m_device.plukora_filename);
}

QString ScriptOutcomes::setAsideWorkingFile(const char* label)
{
    return setAsideWorkingScript(workingFile(), m_device.desktop.now(), label, m_device.plukora_filename);
}

bool ScriptOutcomes::settleFound(const char* label, bool recorded,
                                 const std::function<QString(const QString& asideName)>& line,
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

void ScriptOutcomes::failed(const QString& name, const QString& why)
{
    m_lastFailure = QStringLiteral("%1: %2").arg(name, why);
    m_lastRunFailed = true;
}

void ScriptOutcomes::answer(const QString& scriptName, int32_t code, const QString& message,
                            const QString& whereNow)
{
    if (m_answerFolder.isEmpty())
        return;
    const ScriptAnswer answer{scriptName, code, message, m_device.desktop.now(), whereNow};
    if (answerFileName(scriptName).isEmpty()) {
        // No name can ever hold it: told, and the service goes on.
        logLine(QStringLiteral("No answer for script \"%1\": %2").arg(scriptName, write(answer)));
        return;
    }
    if (!m_unwritten.isEmpty()) {
        m_unwritten.append(answer); // after the older ones, which the shop program waits for first
        return;
    }
    const QString reason = write(answer);
    if (reason.isEmpty())
        return;
    // The shop program waits for it: no further script is taken until it is written.
    m_unwritten.append(answer);
    unwrittenBecause(reason);
}

QString ScriptOutcomes::write(const ScriptAnswer& answer)
{
    const QString name = answerFileName(answer.scriptName);
    if (!name.isEmpty())
        m_ownNames.clear(QDir(m_device.paths.toNative(m_answerFolder)).filePath(name),
                         QStringLiteral("the answer to script \"%1\"").arg(answer.scriptName));
    const AnswerFileResult result = writeAnswerFile(m_device.paths.toNative(m_answerFolder), answer);
    return result.written ? QString() : result.reason;
}

bool ScriptOutcomes::writePendingAnswers()
{
    if (m_unwritten.isEmpty())
        return true;
    const QString first = m_unwritten.constFirst().scriptName;
    // Bounded by the answers waiting, each tried once per call.
    while (!m_unwritten.isEmpty()) {
        const QString reason = write(m_unwritten.constFirst());
        if (!reason.isEmpty()) {
            unwrittenBecause(reason);
            return false;
        }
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
                    .arg(m_unwritten.constFirst().scriptName, reason));
    m_unwrittenReason = reason;
}

QString ScriptOutcomes::pendingAnswerReason() const
{
    return m_unwritten.isEmpty() ? QString() : m_unwrittenReason;
}

void ScriptOutcomes::logLine(const QString& text)
{
    m_device.log.appendLine(plainLogLine(m_device.desktop.now(), text));
}

} // namespace plukora
