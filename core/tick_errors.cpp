#include "core/tick_errors.h"

#include <exception>

namespace plukora {

void TickErrors::run(const std::function<void()>& tick,
                     const std::function<void(const QString& message)>& tell)
{
    try {
        tick();
        m_told.clear();
    } catch (const std::exception& error) {
        const QString message = QString::fromUtf8(error.what());
        if (message == m_told)
            return;
        m_told = message;
        tell(message);
    }
}

} // namespace plukora
