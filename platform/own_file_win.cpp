#include "platform/own_file.h"

#include <QDir>

#include <windows.h>

namespace plukora {

namespace {

std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

EntryKind kindOfAttributes(DWORD attributes)
{
    // A reparse point (a symbolic link, a junction, a mount point) is never followed.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Folder;
    return EntryKind::File;
}

FileStatus statusOf(DWORD error)
{
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {FileFault::NotFound, static_cast<int>(error)};
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return {FileFault::InUse, static_cast<int>(error)};
    return {FileFault::Other, static_cast<int>(error)};
}

// Opens the entry itself (FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as the link, not followed)
// and checks that it is a plain file on a disk: a pipe, a device or a folder is refused by its kind.
HANDLE openOwn(const QString& nativePath, DWORD access, DWORD disposition, EntryKind& kind,
               FileStatus& status)
{
    HANDLE file = CreateFileW(wide(nativePath).c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        status = statusOf(GetLastError());
        kind = status.fault == FileFault::NotFound ? EntryKind::Missing : entryKindAt(nativePath);
        if (kind == EntryKind::File && status.systemError == ERROR_ACCESS_DENIED)
            kind = EntryKind::Unreadable;
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        kind = EntryKind::Device;
    } else if (!GetFileInformationByHandle(file, &info)) {
        kind = EntryKind::Other;
    } else {
        kind = kindOfAttributes(info.dwFileAttributes);
    }
    if (kind != EntryKind::File) {
        CloseHandle(file);
        status = {FileFault::Other, ERROR_INVALID_FUNCTION};
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

} // namespace

EntryKind entryKindAt(const QString& nativePath)
{
    const DWORD attributes = GetFileAttributesW(wide(nativePath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Missing
                                                                              : EntryKind::Other;
    }
    return kindOfAttributes(attributes);
}

qint64 ownFileSize(const QString& nativePath)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(nativePath).c_str(), GetFileExInfoStandard, &data)
        || kindOfAttributes(data.dwFileAttributes) != EntryKind::File)
        return -1;
    return (static_cast<qint64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

OwnFileContents readOwnFile(const QString& nativePath, qint64 maxBytes)
{
    OwnFileContents result;
    HANDLE file = openOwn(nativePath, GENERIC_READ, OPEN_EXISTING, result.kind, result.status);
    if (file == INVALID_HANDLE_VALUE)
        return result;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart > maxBytes) {
        CloseHandle(file);
        result.status = {FileFault::Other, ERROR_FILE_TOO_LARGE};
        return result;
    }
    QByteArray bytes(static_cast<qsizetype>(size.QuadPart), '\0');
    DWORD got = 0;
    const bool read
        = bytes.isEmpty() || ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    if (!read)
        result.status = statusOf(GetLastError());
    CloseHandle(file);
    if (read) {
        bytes.truncate(static_cast<qsizetype>(got));
        result.bytes = bytes;
    }
    return result;
}

OwnFileAppend appendToOwnFile(const QString& nativePath, const QByteArray& bytes)
{
    OwnFileAppend result;
    HANDLE file = openOwn(nativePath, FILE_APPEND_DATA, OPEN_ALWAYS, result.kind, result.status);
    if (file == INVALID_HANDLE_VALUE)
        return result;
    DWORD written = 0;
    if (!WriteFile(file, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        result.status = statusOf(GetLastError());
    else if (written != static_cast<DWORD>(bytes.size()))
        result.status = {FileFault::Other, ERROR_WRITE_FAULT};
    result.written = written;
    CloseHandle(file);
    return result;
}

namespace own_file_detail {

QByteArray entryIdentity(const QString&)
{
    // A rename on Windows refuses a file that its holder keeps open without sharing deletion, which
    // the folder lock does; nothing further to compare.
    return {};
}

} // namespace own_file_detail

} // namespace plukora
