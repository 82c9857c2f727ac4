#pragma once
// A drive prefix of the test's own laid out as a shop's machine, for tests that start the real program
// or the real service on it: the default watched folder ("c:\zorvawest\datecs\"), the settings file,
// the log and the answers at their Windows places, and a simulated register on a pseudo-terminal linked
// as COM 1.
#include "base/ansi_codec.h"
#include "platform/folder_lock.h"
#include "resident/script_origin.h"
#include "sim/register_simulator.h"
#include "tests/support/register_journal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plukora::test {

class ShopPrefixTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        ASSERT_TRUE(QDir().mkpath(folder())); // "c:\zorvawest\datecs\", the default "ssfiledir"
    }
    // A fixture that starts a program stops it first, then calls this.
    void TearDown() override
    {
        if (simulator)
            simulator->stop();
    }

    void startSimulator(sim::SimulatorOptions options = {})
    {
        simulator = std::make_unique<sim::RegisterSimulator>(std::move(options));
        ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());
    }
    std::vector<std::string> received() const { return commandsReceived(*simulator); }

    QString folder() const { return prefix.filePath("drive_c/zorvawest/datecs"); }
    QString pathOf(const QString& name) const { return folder() + u'/' + name; }
    void drop(const QString& name, const QByteArray& bytes, int secondsOld = 0)
    {
        // Written under a name the service does not look at, then renamed, as a careful shop program does.
        QFile file(pathOf(".writing"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush();
        // Back-dated before it is renamed, so that the service never sees it new.
        if (secondsOld > 0) {
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsOld),
                                         QFileDevice::FileModificationTime));
        }
        file.close();
        ASSERT_TRUE(QFile::rename(file.fileName(), pathOf(name)));
    }
    // The folder's files, but for the service's own hidden ones: its lock and the running script's name.
    QStringList entries() const
    {
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        names.removeAll(QLatin1String(kFolderLockName));
        names.removeAll(QLatin1String(kScriptOriginName));
        return names;
    }

    void writeSettings(const QByteArray& lines)
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/plukora")));
        QFile file(prefix.filePath("drive_c/plukora/plukora.kvs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
    }
    QString log() const
    {
        QFile file(prefix.filePath("drive_c/plukora/plukora.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // An answer file's lines, read as the shop program reads them (Windows-1250, CR LF); empty when
    // there is none.
    QStringList answer(const QString& name) const
    {
        QFile file(prefix.filePath("drive_c/zorvawest/answers/") + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = decodeAnsi(file.readAll());
        EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
        EXPECT_EQ(text.count(QStringLiteral("\r\n")), text.count(u'\n')) << "CR LF throughout";
        text.chop(2);
        return text.split(QStringLiteral("\r\n"));
    }

    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> simulator;
};

} // namespace plukora::test
