#include "platform/folder_lock.h"

#include <QDir>

#include <windows.h>

namespace plukora {

namespace {

constexpr DWORD kMaxDescriptionBytes = 1024;
// The lock covers one byte far past anything written, so that the description at the start of the
// file stays readable while the lock is held.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

HANDLE toHandle(long long value)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}

QString readDescription(HANDLE file)
{
    QByteArray bytes(kMaxDescriptionBytes, '\0');
    DWORD got = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(file, bytes.data(), kMaxDescriptionBytes, &got, nullptr))
        return {};
    return QString::fromUtf8(bytes.constData(), static_cast<qsizetype>(got)).trimmed();
}

} // namespace

FolderLock::~FolderLock()
{
    release();
}

void FolderLock::release()
{
    if (!held())
        return;
    // Closing the handle ends the lock, as the end of the process would.
    CloseHandle(toHandle(m_handle));
    m_handle = kNoHandle;
    m_folder.clear();
}

bool FolderLock::stillInPlace() const
{
    // The lock file is held open without sharing deletion: nobody can move or replace it meanwhile.
    return held();
}

FolderLockOutcome FolderLock::take(const QString& nativeFolder, const QString& description)
{
    if (held() && nativeFolder == m_folder)
        return {FolderLockState::Held, {}, {}};
    release();

    const std::wstring path = QDir::toNativeSeparators(QDir(nativeFolder).filePath(m_name)).toStdWString();
    // FILE_FLAG_OPEN_REPARSE_POINT: a link planted under the name is opened as the link, and then
    // refused below, never followed. A folder cannot be opened this way at all.
    HANDLE file
        = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
            return {FolderLockState::NoFolder, {}, {FileFault::NotFound, static_cast<int>(error)}};
        const EntryKind kind = entryKindAt(QString::fromStdWString(path));
        if (kind == EntryKind::Link || kind == EntryKind::Folder)
            return {FolderLockState::Planted, {}, {FileFault::Other, static_cast<int>(error)}, kind};
        return {FolderLockState::Unavailable, {}, {FileFault::Other, static_cast<int>(error)}};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    EntryKind found = EntryKind::File;
    if (GetFileType(file) != FILE_TYPE_DISK)
        found = EntryKind::Device;
    else if (!GetFileInformationByHandle(file, &info))
        found = EntryKind::Other;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        found = EntryKind::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        found = EntryKind::Folder;
    if (found != EntryKind::File) {
        CloseHandle(file);
        return {FolderLockState::Planted, {}, {FileFault::Other, ERROR_INVALID_FUNCTION}, found};
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        FolderLockOutcome outcome;
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            outcome = {FolderLockState::HeldByOther,
                       readDescription(file),
                       {FileFault::InUse, static_cast<int>(error)}};
        else
            outcome = {FolderLockState::Unavailable, {}, {FileFault::Other, static_cast<int>(error)}};
        CloseHandle(file);
        return outcome;
    }
    const QByteArray text = description.toUtf8().left(kMaxDescriptionBytes) + "\r\n";
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    if (WriteFile(file, text.constData(), static_cast<DWORD>(text.size()), &written, nullptr)
        && written == static_cast<DWORD>(text.size()))
        SetEndOfFile(file);
    m_handle = static_cast<long long>(reinterpret_cast<intptr_t>(file));
    m_folder = nativeFolder;
    return {FolderLockState::Held, {}, {}};
}

} // namespace plukora
