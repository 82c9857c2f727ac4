#pragma once
// Where the script in the working script file came from, and how far its run got. The working file's
// own name is always the same, so its origin is kept in a small hidden file beside it from before the
// script is moved onto it until its outcome is settled and answered. After a crash or a power cut the
// next tick still knows which dropped script it is settling, the last step of its run that may have
// reached the register, and the answer already decided for it.
#include "core/dude_driver.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

namespace plukora {

// Hidden, so that no folder search returns it.
inline constexpr const char* kScriptOriginName = ".__plukora.origin";

// The answer decided for a script, kept until it is written and the script's file has gone where the
// answer says.
struct DecidedAnswer {
    int32_t code = 0;
    QString message;
    QDateTime when; // the moment the outcome was known, as the answer tells it
    // Where the working file goes: empty, it is deleted; else the label it is set aside under
    // (setAsideWorkingScript), with `when` as its stamp.
    QString asideLabel;
};

struct ScriptOrigin {
    QString name; // the dropped file's name, "NAME.inp"
    bool answered = false; // its outcome has been told already; only its file is left to set aside
    // It ran and the register took it, but the working file could not be deleted: it must never run
    // again, and is set aside as one that ran.
    bool ran = false;
    // The driver tells this run's steps: a record without a step then means nothing was sent.
    bool followed = false;
    // The last step of the run recorded before its command went out; none before the first.
    std::optional<ReceiptStep> step{};
    // Why the run ended before its end, when it did: the driver's code and message, or an error's.
    int32_t causeCode = 0;
    QString cause{};
    std::optional<DecidedAnswer> answer{};
    // The answer is staged beside its name (resident/answer_file.h): once the staged file is gone, the
    // answer has taken its place, and is never written again.
    bool answerStaged = false;
};

// The record's path beside `nativeWorkingFile`.
QString scriptOriginPath(const QString& nativeWorkingFile);

// Writes the record beside `nativeWorkingFile`, replacing any older one, and makes it durable before
// returning: a crash or a power cut leaves the old record or the new one, never a part. False, with the
// system's reason in `error`, when it cannot be written.
bool recordScriptOrigin(const QString& nativeWorkingFile, const ScriptOrigin& origin,
                        QString* error = nullptr);
// The record beside `nativeWorkingFile`; nothing when there is none or it cannot be read. Never waits
// and never follows a link: only a plain file is read.
std::optional<ScriptOrigin> readScriptOrigin(const QString& nativeWorkingFile);
void forgetScriptOrigin(const QString& nativeWorkingFile);

} // namespace plukora
