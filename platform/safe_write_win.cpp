#include "platform/safe_write.h"

#include "platform/safe_write_names.h"
#include "platform/win32_files.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <algorithm>

namespace plukora {

namespace {

constexpr int kReplaceTries = 20;
constexpr DWORD kReplacePauseMs = 50;

QString systemError(unsigned long error)
{
    return QString::fromStdWString(win32::systemMessage(error));
}

std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

bool writeFileReplacing(const QString& path, const QByteArray& content, QString& error, Durability durability)
{
    const QFileInfo target(path);
    std::wstring tempName;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses any entry already there, a link included, so the new file is always our own.
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        tempName = wide(target.path() + QStringLiteral("/") + temporaryName(target.fileName(), attempt));
        file = CreateFileW(tempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = systemError(GetLastError());
        return false;
    }
    unsigned long failure = 0;
    const char* at = content.constData();
    qsizetype left = content.size();
    while (left > 0 && failure == 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(left, 1 << 20));
        if (!WriteFile(file, at, chunk, &written, nullptr))
            failure = GetLastError();
        else if (written == 0)
            failure = ERROR_WRITE_FAULT;
        at += written;
        left -= written;
    }
    if (failure == 0 && durability == Durability::SyncedToDisk && !FlushFileBuffers(file))
        failure = GetLastError();
    if (!CloseHandle(file) && failure == 0)
        failure = GetLastError();
    // Replacing moves the new file onto the name; a link under the name is replaced, not followed. A
    // reader that holds the old file without sharing its deletion, as most programs open files, keeps
    // it from being replaced; such a reader is done within moments, so the move is tried again for a
    // second before it counts as failed.
    for (int attempt = 1; failure == 0; ++attempt) {
        if (MoveFileExW(tempName.c_str(), wide(path).c_str(),
                        MOVEFILE_REPLACE_EXISTING
                            | (durability == Durability::SyncedToDisk ? MOVEFILE_WRITE_THROUGH : 0)))
            break;
        failure = GetLastError();
        if ((failure == ERROR_SHARING_VIOLATION || failure == ERROR_ACCESS_DENIED)
            && attempt < kReplaceTries) {
            failure = 0;
            Sleep(kReplacePauseMs);
        }
    }
    if (failure != 0) {
        DeleteFileW(tempName.c_str());
        error = systemError(failure);
        return false;
    }
    return true;
}

bool placeStagedFile(const QString& path, QString& error)
{
    const QFileInfo target(path);
    const std::wstring staged = wide(target.dir().filePath(stagedNameFor(target.fileName())));
    const DWORD attributes = GetFileAttributesW(staged.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES
        || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        error = systemError(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_INVALID_PARAMETER);
        return false;
    }
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(staged.c_str(), wide(path).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const unsigned long failure = GetLastError();
        if ((failure != ERROR_SHARING_VIOLATION && failure != ERROR_ACCESS_DENIED)
            || attempt >= kReplaceTries) {
            error = systemError(failure);
            return false;
        }
        Sleep(kReplacePauseMs);
    }
}

} // namespace plukora
