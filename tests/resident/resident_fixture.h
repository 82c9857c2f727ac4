#pragma once
// The real window in resident mode on a temporary prefix: the watched folder's files, and ticks as the
// timer raises them, with the recording driver and desktop (whose waits take no time).
#include "app/main_window.h"
#include "platform/enabled_timer.h"
#include "platform/folder_lock.h"
#include "resident/script_origin.h"
#include "tests/resident/serial_fixture.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <string>
#include <vector>

namespace plukora::test {

// The watched folder of a start without an "ssfiledir" setting.
inline const QString kWatched = QStringLiteral("c:\\zorvawest\\datecs\\");
inline const QString kWorking = kWatched + QStringLiteral("__plukora.txt");

inline std::string text(const std::u16string& script)
{
    return QStringView(script).toString().toStdString();
}

class ResidentTest : public SerialWindowTest {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder())); }

    QString folder() const { return paths().toNative(QStringLiteral("c:\\")) + "/zorvawest/datecs"; }
    QString pathOf(const QString& name) const { return folder() + u'/' + name; }
    void drop(const QString& name, const QByteArray& bytes) { writeFile(kWatched + name, bytes); }
    QByteArray contents(const QString& name) const { return bytesOrMissing(pathOf(name)); }
    // Every entry of the watched folder, hidden ones and folders included, sorted; but for the
    // service's own hidden files: its lock, which stays while it serves the folder, and the record of
    // the running script's name.
    QStringList entries() const
    {
        QStringList all = QDir(folder()).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        all.removeAll(QLatin1String(kFolderLockName));
        all.removeAll(QLatin1String(kScriptOriginName));
        return all;
    }
    QStringList setAside() const
    {
        // System: a link or a pipe set aside is listed too.
        return QDir(folder()).entryList({QStringLiteral("__plukora.failed.*")}, QDir::Files | QDir::System,
                                        QDir::Name);
    }

    // What the service did, in order: each wait of the desktop, and each script run with the entries
    // of the folder at that moment (which shows what had been moved before it).
    void recordRuns()
    {
        driver.onScript = [this](const std::u16string& script) {
            takeWaits();
            events.push_back("run " + text(script) + " [" + entries().join(u' ').toStdString() + "]");
        };
    }
    void takeWaits()
    {
        for (; m_waitsSeen < desktop.waits.size(); ++m_waitsSeen)
            events.push_back("wait " + std::to_string(desktop.waits[m_waitsSeen]));
    }
    // A tick as the timer raises it, through the window's handler wrapper.
    void tick()
    {
        emit window->Timer1->timeout();
        takeWaits();
    }

    std::vector<std::string> events;

private:
    size_t m_waitsSeen = 0;
};

} // namespace plukora::test
