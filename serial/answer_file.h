#pragma once
// The answer file: for each script the resident service takes (NAME.inp), a file NAME.ans in the answer
// folder that tells the program which dropped the script how it ended. Four lines, each ended with
// CR LF, in the ANSI code page:
//   1. the outcome: 0 on success, the driver's code on failure, kInterruptedOutcome when the program
//      stopped during the run;
//   2. the driver's message (empty on success);
//   3. the date-time text of the moment the outcome was known;
//   4. where the script is now: empty when it ran and was deleted, else the path it was set aside to.
// The service only writes answer files; it never reads or deletes them.
#include "platform/format_settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

namespace plukora {

// The program stopped during the run, and the register may have executed part of the script.
inline constexpr int32_t kInterruptedOutcome = -90000;

struct ScriptAnswer {
    QString scriptName; // the name the script was dropped under, "NAME.inp" in any case
    int32_t outcome = 0;
    QString message;
    QDateTime when;
    QString scriptLocation; // empty when the script was deleted
};

struct AnswerFileResult {
    bool written = false;
    QString reason; // why not, as a sentence for the log; empty when written
};

// "NAME.ans" for "NAME.inp" (the extension in any case); a name without that extension gets ".ans"
// added. Empty for a name that could leave the folder or name none ("", ".", "..", a separator in it).
QString answerFileName(const QString& scriptName);

// The file's bytes. Line breaks inside the message or the location become spaces, so that the file
// keeps its four lines.
QByteArray answerFileText(const ScriptAnswer& answer, const FormatSettings& formats = programFormats());

// Writes the answer into `answerFolder` (a native path) whole, with writeFileReplacing: the bytes go to
// a short hidden temporary name in the same folder first (it fits wherever the answer's name fits),
// which is then renamed over any older answer of the same name, so that a reader sees either the old
// answer or the new one complete. A link found under the name is replaced, never followed. Never
// throws.
AnswerFileResult writeAnswerFile(const QString& answerFolder, const ScriptAnswer& answer);

} // namespace plukora
