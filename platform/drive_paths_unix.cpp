#include "platform/drive_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace plukora {

namespace {

bool hasDriveLetter(const QString& path)
{
    return path.size() >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 128;
}

// The entry of `dir` whose name equals `name` regardless of case, or `name` itself when there is none.
QString matchEntry(const QString& dir, const QString& name)
{
    if (QFileInfo::exists(dir + u'/' + name))
        return name;
    const QStringList entries
        = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return name;
}

} // namespace

QString DrivePaths::toNative(const QString& windowsPath) const
{
    if (!hasDriveLetter(windowsPath))
        return windowsPath;

    QString native = m_prefix + QStringLiteral("/drive_") + windowsPath[0].toLower();
    const QStringList parts = windowsPath.mid(2).split(u'\\');
    bool resolving = true;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty()) {
            // A leading backslash, a doubled one, or the trailing one of a folder path.
            if (i == parts.size() - 1 && i > 0)
                native += u'/';
            continue;
        }
        // Once a component is missing, nothing below it can exist: stop searching.
        const QString name = resolving ? matchEntry(native, part) : part;
        resolving = resolving && QFileInfo::exists(native + u'/' + name);
        native += u'/' + name;
    }
    return native;
}

QString DrivePaths::toWindows(const QString& nativePath) const
{
    const QString drives = m_prefix + QStringLiteral("/drive_");
    if (!nativePath.startsWith(drives) || nativePath.size() < drives.size() + 1)
        return nativePath;
    const QChar letter = nativePath[drives.size()];
    const QString rest = nativePath.mid(drives.size() + 1);
    if (!letter.isLetter() || (!rest.isEmpty() && !rest.startsWith(u'/')))
        return nativePath;
    QString windows = QString(letter) + u':' + QString(rest).replace(u'/', u'\\');
    if (rest.isEmpty())
        windows += u'\\';
    return windows;
}

QString DrivePaths::comPortDevice(int comPort) const
{
    const QString link = m_prefix + QStringLiteral("/dosdevices/com") + QString::number(comPort);
    if (QFileInfo::exists(link))
        return link;
    return m_ttyFolder + QStringLiteral("/ttyS") + QString::number(comPort - 1);
}

} // namespace plukora

namespace plukora {

ComPortPlace DrivePaths::comPort(int comPort, bool linkWasThere) const
{
    ComPortPlace place;
    place.name = QStringLiteral("COM %1").arg(comPort);
    const QString link = m_prefix + QStringLiteral("/dosdevices/com") + QString::number(comPort);
    struct stat entry { };
    if (::lstat(QFile::encodeName(link).constData(), &entry) == 0) {
        place.linkThere = true;
        const QFileInfo info(link);
        const QString target = info.isSymLink() ? info.symLinkTarget() : QString();
        if (!info.exists()) {
            place.problem = QStringLiteral("%1: the link %2 leads to %3, which does not exist")
                                .arg(place.name, link, target);
            return place;
        }
        place.device = link;
        place.route = target.isEmpty() ? link : QStringLiteral("the link %1 to %2").arg(link, target);
        return place;
    }
    const QString fallback = m_ttyFolder + QStringLiteral("/ttyS") + QString::number(comPort - 1);
    // A link that was there and is gone is what went wrong, whatever the tty taken without it does:
    // that one is rarely the register's, and its own trouble (the rights on it, say) would mislead.
    const QString gone = QStringLiteral("%1's link in %2/dosdevices is gone; the register's adapter was "
                                        "unplugged or its program ended")
                             .arg(place.name, m_prefix);
    if (!QFileInfo::exists(fallback)) {
        place.problem
            = linkWasThere
                  ? QStringLiteral("%1; the fallback %2 does not exist either").arg(gone, fallback)
                  : QStringLiteral("%1: there is no link %2 to its tty, and %3, taken for it without a "
                                   "link, does not exist (make the link: ln -s /dev/ttyUSB0 %2)")
                        .arg(place.name, link, fallback);
        return place;
    }
    place.device = fallback;
    if (linkWasThere) {
        place.fallbackUnusable = QStringLiteral("%1; the fallback %2 cannot be used: ").arg(gone, fallback);
        place.route
            = QStringLiteral("its link in %1/dosdevices is gone: the register's adapter was unplugged "
                             "or its program ended; tried instead: the fallback %2")
                  .arg(m_prefix, fallback);
    } else {
        place.fallbackUnusable
            = QStringLiteral("%1: there is no link %2 to its tty, and the fallback %3 cannot "
                             "be used: ")
                  .arg(place.name, link, fallback);
        place.route = QStringLiteral("%1, taken for it as there is no link %2").arg(fallback, link);
    }
    return place;
}

} // namespace plukora
