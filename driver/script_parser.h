#pragma once
// The driver's script language: one command per line, "CMD" or "CMD,DATA", CMD a decimal command
// number; in DATA both "\t" and "[\t]" stand for a TAB, since scripts from different programs use
// either. Blank lines are skipped.
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace plukora {

struct ScriptCommand {
    int lineNumber = 0; // 1-based, counting blank lines too, so that it matches the file
    int command = 0;
    QByteArray data; // Windows-1250, escapes already replaced
};

struct ParsedScript {
    std::vector<ScriptCommand> commands;
    // Set on the first malformed line: its number (1-based) and what is wrong with it, in words.
    int errorLine = 0;
    QString error;
    QString errorLineText; // the line as written, shortened when long

    bool ok() const { return errorLine == 0; }
};

// Parses the whole script; lines may end in CR LF, LF or CR. `maxDataBytes` is the most a frame to
// the device can carry.
ParsedScript parseScript(QStringView text, qsizetype maxDataBytes);

} // namespace plukora
