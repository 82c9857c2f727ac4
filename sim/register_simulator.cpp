#include "sim/register_simulator.h"

#include "sim/host_protocol.h"
#include "sim/posix_transports.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QThread>

#include <unistd.h>
#include <utility>

namespace plukora::sim {

// The simulator's thread, where the links live, and the state they share.
class RegisterSimulator::Worker {
public:
    explicit Worker(SimulatorOptions options)
        : shared(std::move(options))
    {
        context = new QObject;
        context->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("register-simulator"));
        thread.start();
    }

    ~Worker()
    {
        stop();
        delete context;
    }

    template <typename F>
    void inThread(F&& f)
    {
        if (!thread.isRunning())
            return;
        QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    uint16_t listenTcp(const QString& host, uint16_t port)
    {
        uint16_t result = 0;
        if (!shared.startError.isEmpty())
            return result;
        inThread([&] {
            QTcpServer* server = newTcpListener(
                shared,
                [this] {
                    QMutexLocker lock(&shared.mutex);
                    ++shared.connections;
                },
                context);
            if (!server->listen(QHostAddress(host), port)) {
                qWarning("register simulator: cannot listen on %s:%u: %s", qPrintable(host), port,
                         qPrintable(server->errorString()));
                delete server;
                return;
            }
            result = server->serverPort();
        });
        return result;
    }

    QString openPty(const QString& path)
    {
        QString result;
        if (!shared.startError.isEmpty())
            return result;
        inThread([&] { result = openPtyHere(path); });
        return result;
    }

    // Runs on the simulator's thread.
    QString openPtyHere(const QString& path)
    {
        const QString slavePath = openPtyLink(
            shared, path, [this, path] { openPtyHere(path); }, context);
        if (slavePath.isEmpty())
            return {};
        linkPath = path;
        QMutexLocker lock(&shared.mutex);
        shared.ptyPath = slavePath;
        ++shared.connections;
        return slavePath;
    }

    void stop()
    {
        inThread([&] {
            qDeleteAll(context->children());
            if (!linkPath.isEmpty() && QFileInfo(linkPath).isSymLink())
                ::unlink(QFile::encodeName(linkPath).constData());
            linkPath.clear();
        });
        thread.quit();
        thread.wait();
    }

    Shared shared;
    QThread thread;
    QObject* context;
    QString linkPath; // used on the simulator's thread only
};

RegisterSimulator::RegisterSimulator(SimulatorOptions options)
    : m_worker(std::make_unique<Worker>(std::move(options)))
{
}

RegisterSimulator::~RegisterSimulator() = default;

uint16_t RegisterSimulator::listenTcp(const QString& host, uint16_t port)
{
    return m_worker->listenTcp(host, port);
}

QString RegisterSimulator::openPty(const QString& linkPath)
{
    return m_worker->openPty(linkPath);
}

QString RegisterSimulator::ptyPath() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.ptyPath;
}

void RegisterSimulator::stop()
{
    m_worker->stop();
}

QString RegisterSimulator::startError() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.startError;
}

QList<JournalEntry> RegisterSimulator::journal() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.entries;
}

QMap<int, Plu> RegisterSimulator::pluTable() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.reg.pluTable();
}

int RegisterSimulator::zCounter() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.reg.zCounter();
}

bool RegisterSimulator::fiscalReceiptOpen() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.reg.fiscalReceiptOpen();
}

bool RegisterSimulator::nonFiscalReceiptOpen() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.reg.nonFiscalReceiptOpen();
}

int RegisterSimulator::executedCount() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.executed;
}

int RegisterSimulator::nakCount() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.naks;
}

int RegisterSimulator::connectionCount() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.connections;
}

int RegisterSimulator::framesReceived() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.frames;
}

void RegisterSimulator::setPaperOut(bool on)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.reg.setPaperOut(on);
}

void RegisterSimulator::setPaperLow(bool on)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.reg.setPaperLow(on);
}

void RegisterSimulator::setFiscalized(bool on)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.reg.setFiscalized(on);
}

void RegisterSimulator::setSwitchedOff(bool off)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.switchedOff = off;
}

void RegisterSimulator::setCoverOpen(bool on)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.reg.setCoverOpen(on);
}

void RegisterSimulator::setClockNotSet(bool on)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.reg.setClockNotSet(on);
}

} // namespace plukora::sim
