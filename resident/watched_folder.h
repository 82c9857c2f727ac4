#pragma once
// The watched folder of the resident service: where other programs drop their scripts, the working
// script file each one is moved onto before it runs, and the names under which a working script file
// that did not finish is kept for the operator.
#include <QDateTime>
#include <QString>

namespace plukora {

// Added to the "File directory:" text as they stand; no separator is put in between.
inline constexpr const char* kWorkingScriptName = "__plukora.txt";
inline constexpr const char* kDroppedScriptPattern = "*.inp";

// The working script file of the watched folder that the "File directory:" text names, as a Windows path.
inline QString workingScriptPath(const QString& folderText)
{
    return folderText + QLatin1String(kWorkingScriptName);
}

struct FolderSearch {
    QString folder; // a Windows path up to and including its last separator; empty for none
    QString namePattern;
};

// Splits a Windows search text ("c:\in\*.inp") at its last separator, '\' or '/', as Windows does.
FolderSearch splitSearchText(const QString& searchText);

// A working script file that is still there when a tick starts either failed or was cut short with the
// program, and the register may have carried out part of it; or it ran and could not be deleted. It is
// never run again unseen, nor deleted: it is renamed to "__plukora.<label>.<yyyyMMdd-hhmmsszzz>.txt"
// in its own folder (the label "failed", or "ran" for one that ran), with "-2", "-3" ... before ".txt"
// when that name is taken, so that no search picks it up and nothing is replaced. Returns the new native
// path; empty when there was no working script file, or when another program still has it open (it then
// stays, and a later tick tries again). Throws FileError when it cannot be renamed for any other reason.
// A dropped script too old to run goes aside the same way under the label "expired".
inline constexpr const char* kFailedLabel = "failed";
inline constexpr const char* kRanLabel = "ran";
inline constexpr const char* kExpiredLabel = "expired"; // too old to run: never run
// Errors name the file as `shownPath` (its Windows path), or by its native path when that is empty.
QString setAsideWorkingScript(const QString& nativeWorkingFile, const QDateTime& when,
                              const char* label = kFailedLabel, const QString& shownPath = {});

// The name a working script file set aside under `label` with the stamp `when` took: the last of its
// stamped names that is there (a later name is only taken when the earlier ones are). Empty when none is.
QString setAsideNameTaken(const QString& nativeWorkingFile, const QDateTime& when, const char* label);

} // namespace plukora
