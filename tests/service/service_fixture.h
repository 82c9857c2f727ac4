#pragma once
// The real plukora-service started as a shop's server starts it: a drive prefix of the test's own, no
// display of any kind in its environment, its standard output and error kept for the test to read.
#include "tests/support/shop_prefix.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_for.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <functional>

namespace plukora::test {

class ServiceProgram : public ShopPrefixTest {
protected:
    void SetUp() override
    {
        ShopPrefixTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/plukora")));
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/zorvawest/answers")));
    }
    void TearDown() override
    {
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(30000);
        }
        ShopPrefixTest::TearDown();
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
        return waitForWhileRunning(service, done, ms, [this] { collect(); });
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

    QProcess service;
    QString stdoutText, stderrText;
};

} // namespace plukora::test
