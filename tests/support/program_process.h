#pragma once
// The real program started as a shop would start it: on a drive prefix of the test's own, offscreen.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace plukora::test {

// Starts `programFile` on `prefix`; its output goes to the test's own. False when it did not start.
inline bool startProgramOn(QProcess& program, const QString& programFile, const QString& prefix)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(programFile, QStringList());
    return program.waitForStarted(30000);
}

} // namespace plukora::test
