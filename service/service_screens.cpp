#include "service/service_screens.h"

namespace plukora {

bool SettingsRegisterScreen::isTicked(int slot) const
{
    return m_settings.ssk[size_t(slot)] == u"D";
}

QString SettingsRegisterScreen::addressText(int slot) const
{
    return m_settings.ssip[size_t(slot)];
}

QString SettingsRegisterScreen::portText(int slot) const
{
    return m_settings.ssport[size_t(slot)];
}

} // namespace plukora
