#pragma once
// The real plukora-service started as a shop's server starts it: a drive prefix of the test's own, no
// display of any kind in its environment, its standard output and error kept for the test to read.
#include "base/ansi_codec.h"
#include "platform/folder_lock.h"
#include "serial/script_origin.h"
#include "sim/register_simulator.h"
#include "tests/support/register_journal.h"
#include "tests/support/test_files.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plukora::test {

class ServiceProgram : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/plukora")));
        ASSERT_TRUE(QDir().mkpath(folder())); // "c:\zorvawest\datecs\", the default "ssfiledir"
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/zorvawest/answers")));
    }
    void TearDown() override
    {
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(30000);
        }
        if (simulator)
            simulator->stop();
    }

    void startSimulator(sim::SimulatorOptions options = {})
    {
        simulator = std::make_unique<sim::RegisterSimulator>(std::move(options));
        ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());
    }

    // The environment of a server: PLUKORA_PREFIX, and nothing that names a display or a Qt platform.
    QProcessEnvironment serverEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix.path());
        return environment;
    }
    void startService(QProcess& process, const QStringList& arguments = {})
    {
        process.setProcessEnvironment(serverEnvironment());
        process.start(QStringLiteral(PLUKORA_SERVICE_FILE), arguments);
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
    }
    void startService(const QStringList& arguments = {})
    {
        stdoutText.clear();
        stderrText.clear();
        startService(service, arguments);
    }
    // Runs a job to its end; false when it did not end within `ms`.
    struct Run {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QString out, err;
        qint64 elapsedMs = 0;
    };
    Run runJob(const QStringList& arguments, int ms = 60000)
    {
        QProcess job;
        QElapsedTimer clock;
        clock.start();
        startService(job, arguments);
        Run run;
        if (!job.waitForFinished(ms)) {
            job.kill();
            job.waitForFinished(10000);
            ADD_FAILURE() << "the job did not end within " << ms << " ms";
        }
        run.elapsedMs = clock.elapsed();
        run.exitCode = job.exitCode();
        run.status = job.exitStatus();
        run.out = QString::fromUtf8(job.readAllStandardOutput());
        run.err = QString::fromUtf8(job.readAllStandardError());
        return run;
    }
    // Polls until `done` holds or the time is up, failing early when the service has ended; the
    // service's output is read meanwhile, so that its pipes never fill.
    bool waitFor(const std::function<bool()>& done, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired() || service.state() == QProcess::NotRunning)
                return false;
            service.waitForFinished(20);
            collect();
        }
        return true;
    }
    // Waits for the service to end; false when it does not within `ms`.
    bool waitForEnd(int ms)
    {
        const bool ended = service.waitForFinished(ms);
        collect();
        return ended;
    }
    void collect()
    {
        stdoutText += QString::fromUtf8(service.readAllStandardOutput());
        stderrText += QString::fromUtf8(service.readAllStandardError());
    }

    QString folder() const { return prefix.filePath("drive_c/zorvawest/datecs"); }
    QString pathOf(const QString& name) const { return folder() + u'/' + name; }
    void drop(const QString& name, const QByteArray& bytes)
    {
        // Written under a name the service does not look at, then renamed, as a careful shop program does.
        QFile file(pathOf(".writing"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_TRUE(QFile::rename(file.fileName(), pathOf(name)));
    }
    void writeSettings(const QByteArray& lines)
    {
        QFile file(prefix.filePath("drive_c/plukora/plukora.kvs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
    }
    QString log() const
    {
        QFile file(prefix.filePath("drive_c/plukora/plukora.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // An answer file's lines, read as the shop program reads them; empty when there is none.
    QStringList answer(const QString& name) const
    {
        QFile file(prefix.filePath("drive_c/zorvawest/answers/") + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = decodeAnsi(file.readAll());
        text.chop(2);
        return text.split(QStringLiteral("\r\n"));
    }
    // The folder's files, but for the service's own hidden ones.
    QStringList entries() const
    {
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        names.removeAll(QLatin1String(kFolderLockName));
        names.removeAll(QLatin1String(kScriptOriginName));
        return names;
    }
    std::vector<std::string> received() const { return commandsReceived(*simulator); }

    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    QProcess service;
    QString stdoutText, stderrText;
};

} // namespace plukora::test
