#pragma once
// A throwaway account of the system's own, made for one test and removed after it, for behaviour that
// depends on who a program runs as. Making one needs root; without root `valid()` is false and the test
// says it skipped.
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace plukora::test {

class OtherAccount {
public:
    OtherAccount()
        : m_name(QStringLiteral("plukora-t%1").arg(QCoreApplication::applicationPid() % 1000000))
    {
        if (geteuid() != 0)
            return;
        QProcess::execute(QStringLiteral("userdel"), {m_name});
        if (QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                               QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), m_name})
            != 0)
            return;
        if (const passwd* entry = getpwnam(m_name.toLocal8Bit().constData())) {
            m_uid = entry->pw_uid;
            m_gid = entry->pw_gid;
            m_made = true;
        }
    }
    ~OtherAccount()
    {
        if (m_made)
            QProcess::execute(QStringLiteral("userdel"), {m_name});
    }
    OtherAccount(const OtherAccount&) = delete;
    OtherAccount& operator=(const OtherAccount&) = delete;

    bool valid() const { return m_made; }
    const QString& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    static const char* skipReason() { return "making a second account needs root"; }

private:
    QString m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_made = false;
};

} // namespace plukora::test
