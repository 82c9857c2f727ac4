#pragma once
// The Win32 side of the Windows file services: wide paths in and out, no Qt, so that it builds and is
// tested on its own. platform/file_services_win.cpp turns these into the program's types.
#include <string>
#include <vector>

namespace plukora::win32 {

enum class Fault { None, NotFound, InUse, AlreadyExists, Other };

struct Status {
    Fault fault = Fault::None;
    unsigned long systemError = 0; // GetLastError's code, 0 on success

    bool ok() const { return fault == Fault::None; }
};

struct Contents {
    Status status;
    std::string bytes;
};

// Opened with read sharing only: fails (InUse) while another handle may write the file, and keeps
// writers out while it reads.
Contents readFileDenyingWriters(const std::wstring& path);
// A rename that never replaces: AlreadyExists when the target is there, InUse while another program
// holds the source open without allowing it to be moved.
Status moveFileNoReplace(const std::wstring& from, const std::wstring& to);
Status deleteFile(const std::wstring& path);
// Plain files of `folder` whose long names match `pattern`; folders, hidden and system files are
// skipped. Sorted as NTFS lists a folder: ordinal, without regard to case.
// `status`, when given, says whether the folder could be searched: NotFound for a folder that is not
// there, Other for one that cannot be read (no right to list it, a broken share); a folder without a
// match is no failure.
std::vector<std::wstring> findFiles(const std::wstring& folder, const std::wstring& pattern,
                                    Status* status = nullptr);

// The system's sentence for a last-error code, without the line break it ends with.
std::wstring systemMessage(unsigned long error);

} // namespace plukora::win32
