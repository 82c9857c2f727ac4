#include "driver/link.h"

namespace plukora {

// Windows has no plain-socket link of its own; Qt's socket serves there.
OpenedLink openTcpLink(const QString& host, quint16 port, int connectTimeoutMs,
                       const WhileWaiting& whileWaiting)
{
    return openQtTcpLink(host, port, connectTimeoutMs, whileWaiting);
}

} // namespace plukora
