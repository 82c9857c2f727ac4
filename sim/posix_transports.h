#pragma once
// The POSIX links of the register: TCP connections and pseudo-terminals, read and written with plain
// system calls. Each link belongs to `parent` and lives on its thread; a link the host or the register
// ends deletes itself.
#include <QString>

#include <functional>

class QObject;
class QTcpServer;

namespace plukora::sim {

struct Shared;

// A listener that makes each connection it accepts a link of the register.
QTcpServer* newTcpListener(Shared& shared, std::function<void()> onConnection, QObject* parent);

// Opens a pseudo-terminal in raw mode, points the symbolic link `linkPath` at its slave (replacing a
// link there) and makes its master a link of the register. Returns the slave's path, empty on failure.
// `onDropped` runs, on `parent`'s thread, after the register has dropped the link.
QString openPtyLink(Shared& shared, const QString& linkPath, std::function<void()> onDropped,
                    QObject* parent);

} // namespace plukora::sim
