#include "platform/file_services.h"

#include "platform/system_error.h"
#include "platform/win32_files.h"

namespace plukora {

namespace {

FileStatus toStatus(const win32::Status& status)
{
    FileFault fault = FileFault::Other;
    switch (status.fault) {
    case win32::Fault::None: fault = FileFault::None; break;
    case win32::Fault::NotFound: fault = FileFault::NotFound; break;
    case win32::Fault::InUse: fault = FileFault::InUse; break;
    case win32::Fault::AlreadyExists: fault = FileFault::AlreadyExists; break;
    case win32::Fault::Other: break;
    }
    return {fault, static_cast<int>(status.systemError)};
}

} // namespace

QString systemErrorText(int code)
{
    return QString::fromStdWString(win32::systemMessage(static_cast<unsigned long>(code)));
}

// The share modes deny writers by themselves: there is nothing for a WriterCheck to judge.
FileContents readFileDenyingWriters(const QString& nativePath, WriterCheck*)
{
    win32::Contents contents = win32::readFileDenyingWriters(nativePath.toStdWString());
    FileContents result;
    result.status = toStatus(contents.status);
    result.bytes = QByteArray(contents.bytes.data(), static_cast<qsizetype>(contents.bytes.size()));
    return result;
}

FileStatus readFileDenyingWritersInPieces(const QString& nativePath,
                                          const std::function<void(qint64 size)>& opened,
                                          const std::function<void(QByteArrayView piece)>& take, WriterCheck*)
{
    // One piece: the whole file, read the one way that is tested against Windows' sharing rules.
    const win32::Contents contents = win32::readFileDenyingWriters(nativePath.toStdWString());
    if (contents.status.fault == win32::Fault::None) {
        opened(static_cast<qint64>(contents.bytes.size()));
        if (!contents.bytes.empty())
            take(QByteArrayView(contents.bytes.data(), static_cast<qsizetype>(contents.bytes.size())));
    }
    return toStatus(contents.status);
}

FileStatus moveFileNoReplace(const QString& fromNativePath, const QString& toNativePath)
{
    return toStatus(win32::moveFileNoReplace(fromNativePath.toStdWString(), toNativePath.toStdWString()));
}

FileStatus moveEntryNoReplace(const QString& fromNativePath, const QString& toNativePath)
{
    // Windows renames a link or a folder itself, and never opens the entry to do so.
    return toStatus(win32::moveFileNoReplace(fromNativePath.toStdWString(), toNativePath.toStdWString()));
}

FileStatus moveFileNoReplace(const QString& fromNativePath, const QString& toNativePath, WriterCheck&)
{
    // The share modes already refuse the move while any program holds the file open for writing.
    return moveFileNoReplace(fromNativePath, toNativePath);
}

FileStatus deleteFile(const QString& nativePath)
{
    return toStatus(win32::deleteFile(nativePath.toStdWString()));
}

FoundFiles listFiles(const QString& nativeFolder, const QString& namePattern)
{
    FoundFiles found;
    win32::Status searched;
    for (const std::wstring& name :
         win32::findFiles(nativeFolder.toStdWString(), namePattern.toStdWString(), &searched))
        found.names.append(QString::fromStdWString(name));
    found.status = toStatus(searched);
    return found;
}

QStringList findUndecodableNames(const QString&, const QString&)
{
    return {}; // names are UTF-16, and every one of them reaches the program as text
}

} // namespace plukora
