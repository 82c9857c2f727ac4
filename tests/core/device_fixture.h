#pragma once
// A DeviceState over a fake driver, a fake desktop, a recording log and a temporary drive prefix.
#include "core/device_state.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_driver.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace plukora::test {

class RecordingLog final : public OperatorLog {
public:
    void appendLine(const QString& line) override { lines << line; }
    QStringList lines;
};

class DeviceFixture : public ::testing::Test {
protected:
    // Writes `bytes` to the file that the Windows path "c:\<relative>" names.
    QString writeOnDriveC(const QString& relative, const QByteArray& bytes)
    {
        const QString path = m_prefix.filePath(QStringLiteral("drive_c/") + relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_prefix;
    FakeDesktop desktop;
    FakeDriver driver;
    RecordingLog log;
    DeviceState state{desktop, DrivePaths(m_prefix.path()), driver.binder(), log};
};

} // namespace plukora::test
