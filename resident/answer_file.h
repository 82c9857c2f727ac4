#pragma once
// The answer file: for each script the resident service takes (NAME.inp), a file NAME.ans in the answer
// folder that tells the program which dropped the script how it ended. Five lines, each ended with
// CR LF, in the ANSI code page:
//   1. the outcome, a code of resident/answer_codes.h: 0 on success, the driver's code on failure,
//      kInterruptedOutcome when the run was cut short, kExpiredOutcome for a script too old to run;
//   2. the driver's message (empty on success);
//   3. the date-time text of the moment the outcome was known;
//   4. where the script is now: empty when it ran and was deleted, else the path it was set aside to;
//   5. the outcome's kind in one word (answerKindWord).
// The first four lines are those of the earlier four-line answer, so that a reader of four lines still
// finds what it knew.
// The service only writes answer files; it never reads or deletes them.
#include "platform/format_settings.h"
#include "resident/answer_codes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

namespace plukora {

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
// keeps its five lines. An outcome the code table does not list is written as kOtherFailureOutcome,
// with the code it was named on line 2: the answer never carries a code outside the table.
QByteArray answerFileText(const ScriptAnswer& answer, const FormatSettings& formats = programFormats());

// Writes the answer into `answerFolder` (a native path) whole, with writeFileReplacing: the bytes go to
// a short hidden temporary name in the same folder first (it fits wherever the answer's name fits),
// which is then renamed over any older answer of the same name, so that a reader sees either the old
// answer or the new one complete. A link found under the name is replaced, never followed. Never
// throws. A reason names the answer file in `shownFolder`, the folder as the settings name it
// (c:\zorvawest\answers\), when one is given; else in `answerFolder`.
AnswerFileResult writeAnswerFile(const QString& answerFolder, const ScriptAnswer& answer,
                                 const QString& shownFolder = {});

// The same answer in two steps (platform/safe_write.h: stageFileBeside, placeStagedFile), for a writer
// that records between them that it is staged, so that after a crash it knows whether the answer took
// its place: written whole under a hidden name beside its own, then moved onto it.
AnswerFileResult stageAnswerFile(const QString& answerFolder, const ScriptAnswer& answer,
                                 const QString& shownFolder = {});
AnswerFileResult placeAnswerFile(const QString& answerFolder, const QString& scriptName,
                                 const QString& shownFolder = {});
// Whether an answer to `scriptName` is staged and not yet in place.
bool answerFileStaged(const QString& answerFolder, const QString& scriptName);

} // namespace plukora
