#include "driver/com_port_link.h"

namespace plukora {

namespace {

// The serial link as it is, under the port's own name: a message about it ("no answer from the
// register on ...") names what the user set, not only a device path they may never have seen.
class NamedLink final : public Link {
public:
    NamedLink(std::unique_ptr<Link> link, QString name)
        : m_link(std::move(link))
        , m_name(std::move(name))
    {
    }
    bool isOpen() override { return m_link->isOpen(); }
    bool send(QByteArrayView bytes) override { return m_link->send(bytes); }
    Wait receive(QByteArray& into, int timeoutMs) override { return m_link->receive(into, timeoutMs); }
    void discardInput() override { m_link->discardInput(); }
    bool hearsLineNoise() const override { return m_link->hearsLineNoise(); }
    int wireTimeMs(qsizetype bytes) const override { return m_link->wireTimeMs(bytes); }
    QString describe() const override { return m_name; }
    QString errorText() const override { return m_link->errorText(); }

private:
    std::unique_ptr<Link> m_link;
    QString m_name;
};

} // namespace

OpenedLink openComPort(const DrivePaths& paths, int comPort, qint32 baudRate, ComPortLinksSeen& seen)
{
    const ComPortPlace place = paths.comPort(comPort, seen.seen(comPort));
    if (place.linkThere)
        seen.note(comPort);
    if (place.device.isEmpty())
        return {nullptr, place.problem};
    const QString named = place.route == place.device || place.route.isEmpty()
                              ? QStringLiteral("%1 (%2)").arg(place.name, place.device)
                              : QStringLiteral("%1 (%2)").arg(place.name, place.route);
    OpenedLink opened = openSerialLink(place.device, baudRate);
    if (!opened.link && !place.fallbackUnusable.isEmpty())
        return {nullptr, place.fallbackUnusable + opened.error};
    if (!opened.link)
        return {nullptr, QStringLiteral("%1: %2").arg(named, opened.error)};
    return {std::make_unique<NamedLink>(std::move(opened.link), named), QString()};
}

} // namespace plukora
