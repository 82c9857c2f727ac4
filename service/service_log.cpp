/*
 * Sends each operator line to the log file and then, flattened to a single line, to a stream; what
 * the file could not take is written later through the same LogFile.
 */
#include "service/service_log.h"

#include "core/operator_log.h"
#include "platform/clock.h"

namespace plukora {

ServiceLog::ServiceLog(const DrivePaths& paths, std::FILE* stream)
    : m_paths(paths)
    , m_stream(stream)
{
}

void ServiceLog::appendLine(const QString& line)
{
    appendToFileOnly(line);
    // One entry, one line: a journal reads each line as a record of its own.
    QString oneLine = line;
    // The pair goes first: after the single characters, "a\r\nb" would come out with two spaces
    // before the slash, not as "a / b".
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    oneLine.replace(u'\n', QStringLiteral(" / "));
    oneLine.replace(u'\r', u' ');
    const QByteArray bytes = oneLine.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    std::fflush(m_stream);
}

void ServiceLog::appendToFileOnly(const QString& line)
{
    appendToLogFile(m_file, m_paths, systemClock().now(), line);
}

void ServiceLog::writeWaiting()
{
    if (!m_file.waiting())
        return;
    m_file.setPath(m_paths.toNative(QString::fromLatin1(kLogFilePath)));
    m_file.writeWaiting(systemClock().now());
}

} // namespace plukora
