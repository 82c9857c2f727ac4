#pragma once
// What the program does with its own command line before any window exists: it answers --help and
// --version on standard output and ends; everything else on the line is left unread, so that the
// program starts as it always does.
#include <QString>

namespace plukora {

enum class CommandLineRequest { Run, Help, Version };

// `argv` as main() received it.
CommandLineRequest readCommandLine(int argc, char** argv);

// The texts printed for --help and --version, each ending with a line break.
QString usageText();
QString versionText();

// Prints the answer to --help or --version (one of the texts above, or the service's usage) on
// standard output, in the system's encoding; returns the program's exit code after it, 0.
int printCommandLineAnswer(const QString& text);

} // namespace plukora
