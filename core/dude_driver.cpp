#include "core/dude_driver.h"

#include "core/errors.h"

namespace plukora {

TCFD_DUDE::TCFD_DUDE(DriverBinder binder)
    : m_binder(std::move(binder))
{
}

TCFD_DUDE::~TCFD_DUDE() = default;

void TCFD_DUDE::Disconnect()
{
    m_driver.reset();
}

DudeDriver& TCFD_DUDE::bound()
{
    if (!m_driver) {
        if (m_binder)
            m_driver = m_binder();
        if (!m_driver)
            throw DriverError(kNotConnectedMessage);
    }
    return *m_driver;
}

} // namespace plukora
