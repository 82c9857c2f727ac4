#include "service/manager_notice.h"

namespace plukora {

// Built without libsystemd: no service manager listens for these.
ManagerNotice::ManagerNotice() = default;
void ManagerNotice::ready()
{
    m_ready = true;
}
void ManagerNotice::alive() { }
void ManagerNotice::stopping() { }
void ManagerNotice::status(const QString&) { }

} // namespace plukora
