#pragma once
// One program per home: the window program, and plukora-service while it serves, hold a lock in the
// program's own folder c:\plukora\ (the settings file's and the log's) for as long as they run. Two
// programs there would read the same settings and reach for the same COM port and watched folder, so
// the second start says that the first runs, and ends. On Windows that folder is the machine's (a Wine
// prefix's, under Wine), on Linux the prefix's. The jobs of plukora-service run beside a program and take
// no part; programs of other homes that share a watched folder (another prefix, another machine on a
// share) meet at that folder's own lock instead (platform/folder_lock.h).
#include "platform/desktop.h"
#include "platform/drive_paths.h"
#include "platform/folder_lock.h"

#include <QString>
#include <optional>

namespace plukora {

inline constexpr const char* kProgramHome = "c:\\plukora\\";
// Hidden, like the watched folder's lock, and named apart from it: the home may be the watched folder.
inline constexpr const char* kProgramLockName = ".plukora.program.lock";

// The exit code of a start that found its home held by another program.
inline constexpr int kExitSecondStart = 3;

class ProgramClaim {
public:
    // Claims the home of `paths` for this process, which the lock names as `program` with its process
    // id and host, and keeps it until the claim is destroyed or the process ends, however it ends.
    // Returns nothing when this program may run: it holds the home now, or no lock can be had there at
    // all (the folder cannot be made, a file that is no lock stands in the way), where the program runs
    // as it would without the rule. Otherwise the text that tells the second start why it ends.
    std::optional<QString> take(const DrivePaths& paths, const QString& program);

private:
    FolderLock m_lock{QString::fromLatin1(kProgramLockName)};
};

// How a second start tells its end: in a box, or where nobody looks at the screen (the resident mode
// starts minimised, at logon too) in one line of the log. Both go to standard error as well.
enum class SecondStartNotice { Box, LogLine };

// The notice the window program gives for the screen mode of its settings file.
SecondStartNotice secondStartNotice(const DrivePaths& paths);

void tellSecondStart(Desktop& desktop, const DrivePaths& paths, const QString& text,
                     SecondStartNotice notice);

} // namespace plukora
