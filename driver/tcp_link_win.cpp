#include "driver/link.h"

namespace plukora {

// Windows has no plain-socket link of its own; Qt's socket serves there.
std::unique_ptr<Link> openTcpLink(const QString& host, quint16 port, int connectTimeoutMs, QString& error)
{
    return openQtTcpLink(host, port, connectTimeoutMs, error);
}

} // namespace plukora
