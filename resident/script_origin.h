#pragma once
// Where the script in the working script file came from. The working file's own name is always the
// same, so its origin is kept in a small hidden file beside it from before the run until the outcome is
// settled. After a crash the next tick still knows which dropped script it is setting aside.
#include <QString>
#include <optional>

namespace plukora {

// Hidden, so that no folder search returns it.
inline constexpr const char* kScriptOriginName = ".__plukora.origin";

struct ScriptOrigin {
    QString name; // the dropped file's name, "NAME.inp"
    bool answered = false; // its outcome has been told already (a failure whose file could not be set aside)
    // It ran and the register took it, but the working file could not be deleted: it must never run
    // again, and is set aside as one that ran.
    bool ran = false;
};

// The record's path beside `nativeWorkingFile`.
QString scriptOriginPath(const QString& nativeWorkingFile);

// Writes the record beside `nativeWorkingFile`, replacing any older one, and makes it durable before
// returning. False when it cannot be written.
bool recordScriptOrigin(const QString& nativeWorkingFile, const ScriptOrigin& origin);
// The record beside `nativeWorkingFile`; nothing when there is none or it cannot be read. Never waits
// and never follows a link: only a plain file is read.
std::optional<ScriptOrigin> readScriptOrigin(const QString& nativeWorkingFile);
void forgetScriptOrigin(const QString& nativeWorkingFile);

} // namespace plukora
