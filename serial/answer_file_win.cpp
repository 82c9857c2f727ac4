#include "serial/answer_file.h"

#include <QDir>

#include <windows.h>

namespace plukora {

namespace {

AnswerFileResult failed(const QString& what, DWORD error)
{
    return {false, what + QStringLiteral(": ") + qt_error_string(static_cast<int>(error))};
}

} // namespace

AnswerFileResult replaceFileWhole(const QString& folder, const QString& name, const QString& tempName,
                                  const QByteArray& bytes)
{
    const QString base = QDir::toNativeSeparators(folder);
    const QString separator = base.endsWith(u'\\') ? QString() : QStringLiteral("\\");
    const std::wstring tempPath = (base + separator + tempName).toStdWString();
    const std::wstring targetPath = (base + separator + name).toStdWString();

    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(base.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failed(QStringLiteral("The answer folder %1 cannot be opened").arg(base),
                      attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);

    // CREATE_NEW opens no existing entry, a link included; a leftover is removed (the link itself) and
    // the name tried once more.
    auto create = [&] {
        return CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    HANDLE file = create();
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(tempPath.c_str()))
        file = create();
    if (file == INVALID_HANDLE_VALUE)
        return failed(
            QStringLiteral("The answer file %1 cannot be created").arg(QString::fromStdWString(tempPath)),
            GetLastError());

    DWORD error = 0;
    DWORD written = 0;
    if (!WriteFile(file, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        error = GetLastError();
    else if (written != static_cast<DWORD>(bytes.size()))
        error = ERROR_WRITE_FAULT;
    if (error == 0 && !FlushFileBuffers(file))
        error = GetLastError();
    CloseHandle(file);
    // The answer itself is not hidden.
    if (error == 0 && !SetFileAttributesW(tempPath.c_str(), FILE_ATTRIBUTE_NORMAL))
        error = GetLastError();
    if (error == 0
        && !MoveFileExW(tempPath.c_str(), targetPath.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(tempPath.c_str());
        return failed(
            QStringLiteral("The answer file %1 cannot be written").arg(QString::fromStdWString(targetPath)),
            error);
    }
    return {true, {}};
}

} // namespace plukora
