#include "settings/one_program.h"

#include "core/operator_log.h"
#include "core/screen_modes.h"
#include "platform/format_settings.h"
#include "platform/log_file.h"
#include "settings/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>
#include <cstdio>

namespace plukora {

namespace {

// The home as a message shows it: the program's own form, and on a system where that is not the
// path itself, the path as well.
QString shownHome(const DrivePaths& paths)
{
    const QString home = QString::fromLatin1(kProgramHome);
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(paths.toNative(home)));
    if (QDir::cleanPath(QDir::fromNativeSeparators(native))
            .compare(QDir::cleanPath(QDir::fromNativeSeparators(home)), Qt::CaseInsensitive)
        == 0)
        return home;
    return QStringLiteral("%1 (%2)").arg(home, native);
}

} // namespace

std::optional<QString> ProgramClaim::take(const DrivePaths& paths, const QString& program)
{
    const QString home = paths.toNative(QString::fromLatin1(kProgramHome));
    // A first start on a fresh machine finds no folder yet; the log would make it at its first line.
    QDir().mkpath(home);
    const QString description = QStringLiteral("%1 (process %2 on %3)")
                                    .arg(program)
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(QSysInfo::machineHostName());
    // The folder lock's own rules hold here too: no link followed, only a plain file counts, and the
    // system lets go of the lock when the process ends.
    const FolderLockOutcome taken = m_lock.take(home, description);
    if (taken.state != FolderLockState::HeldByOther)
        return std::nullopt;
    const QString holder = taken.holder.isEmpty() ? QStringLiteral("another program") : taken.holder;
    return QStringLiteral("Plukora is already running from %1: %2. This second start ends; that one goes on.")
        .arg(shownHome(paths), holder);
}

SecondStartNotice secondStartNotice(const DrivePaths& paths)
{
    const Settings settings = readSettingsFile(paths.toNative(QString::fromLatin1(kSettingsFilePath)));
    return settings.sscaredude == kResidentMode ? SecondStartNotice::LogLine : SecondStartNotice::Box;
}

void tellSecondStart(Desktop& desktop, const DrivePaths& paths, const QString& text, SecondStartNotice notice)
{
    std::fprintf(stderr, "%s: %s\n", programCaption().toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (notice == SecondStartNotice::Box) {
        desktop.showMessage(
            {programCaption(), text, MessageIcon::Information, {MessageButton::Ok}, MessageButton::Ok});
        return;
    }
    // Dated as every other line of the log, though no window was made to set the forms.
    useTheProgramsFormats();
    LogFile file(QString{});
    appendToLogFile(file, paths, desktop.now(), plainLogLine(desktop.now(), text));
}

} // namespace plukora
