#pragma once
// A system account made for one test and removed after it, so that a test can run a writer or the
// service under an account that owns nothing of the other's. Making accounts needs root: ok() is false
// otherwise, and the test skips with why().
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <pwd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plukora::test {

class ThrowawayAccount {
public:
    explicit ThrowawayAccount(const QString& stem)
        : m_name(stem + QString::number(getpid()))
    {
        if (geteuid() != 0) {
            m_why = QStringLiteral("needs root to create a throwaway account");
            return;
        }
        for (int attempt = 0; attempt < 2 && !m_created; ++attempt) {
            if (attempt > 0)
                remove(); // left over from a run that did not end
            m_created = run(QStringLiteral("useradd"),
                            {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                             QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), m_name});
        }
        const passwd* entry = m_created ? getpwnam(m_name.toLocal8Bit().constData()) : nullptr;
        if (!entry) {
            m_why = QStringLiteral("useradd could not create the account %1").arg(m_name);
            return;
        }
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
    }
    ~ThrowawayAccount()
    {
        if (m_created)
            remove();
    }
    ThrowawayAccount(const ThrowawayAccount&) = delete;
    ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;

    bool ok() const { return m_why.isEmpty(); }
    QString why() const { return m_why; }
    QString name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // The program and arguments that run `command` as this account, without any of root's groups.
    QStringList wrap(const QStringList& command) const
    {
        return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                           QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"),
                           QStringLiteral("--")}
               + command;
    }

    // Runs `work` on a thread of its own that has this account's identity and no capabilities: the raw
    // system calls change the calling thread only (the C library would change every thread), and the
    // thread ends with `work`. False when the identity could not be taken.
    bool runAs(const std::function<void()>& work) const
    {
        bool dropped = false;
        std::thread thread([&] {
            dropped = syscall(SYS_setgroups, 0, nullptr) == 0
                      && syscall(SYS_setresgid, m_gid, m_gid, m_gid) == 0
                      && syscall(SYS_setresuid, m_uid, m_uid, m_uid) == 0;
            if (dropped)
                work();
        });
        thread.join();
        return dropped;
    }

private:
    static bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }
    void remove() { run(QStringLiteral("userdel"), {m_name}); }

    QString m_name;
    QString m_why;
    bool m_created = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// While alive, the calling thread has the account's identity and no capabilities in effect; its saved
// identity stays root's, so that it can take root's back at the end. The raw system calls change this
// thread only.
class ServiceIdentity {
public:
    explicit ServiceIdentity(const ThrowawayAccount& account)
    {
        m_groups.resize(64);
        const long count = syscall(SYS_getgroups, m_groups.size(), m_groups.data());
        m_groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
        m_taken = syscall(SYS_setgroups, 0, nullptr) == 0
                  && syscall(SYS_setresgid, account.gid(), account.gid(), 0) == 0
                  && syscall(SYS_setresuid, account.uid(), account.uid(), 0) == 0;
    }
    ~ServiceIdentity() { restore(); }
    ServiceIdentity(const ServiceIdentity&) = delete;
    ServiceIdentity& operator=(const ServiceIdentity&) = delete;

    bool taken() const { return m_taken; }
    void restore()
    {
        syscall(SYS_setresuid, 0, 0, 0);
        syscall(SYS_setresgid, 0, 0, 0);
        syscall(SYS_setgroups, m_groups.size(), m_groups.data());
        m_taken = false;
    }

private:
    std::vector<gid_t> m_groups;
    bool m_taken = false;
};

} // namespace plukora::test
