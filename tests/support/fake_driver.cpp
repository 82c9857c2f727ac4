#include "tests/support/fake_driver.h"

#include "core/errors.h"

#include <QString>

namespace plukora::test {

namespace {

std::string utf8(const std::u16string& text)
{
    return QStringView(text).toString().toStdString();
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

class BoundFake final : public DudeDriver {
public:
    explicit BoundFake(FakeDriver& fake)
        : f(fake)
    {
    }
    ~BoundFake() override { f.calls.push_back("release"); }

    int32_t set_TransportType(int32_t type) override
    {
        return f.call("set_TransportType(" + std::to_string(type) + ")", "set_TransportType");
    }
    int32_t set_RS232(int32_t comPort, int32_t baudRate) override
    {
        return f.call("set_RS232(" + std::to_string(comPort) + ", " + std::to_string(baudRate) + ")",
                      "set_RS232");
    }
    int32_t set_TCPIP(const std::u16string& address, uint16_t port) override
    {
        return f.call("set_TCPIP(" + utf8(address) + ", " + std::to_string(port) + ")", "set_TCPIP");
    }
    int32_t open_Connection() override
    {
        const int32_t result = f.call("open_Connection()", "open_Connection");
        if (result == 0)
            f.connected = true;
        return result;
    }
    int32_t close_Connection() override
    {
        const int32_t result = f.call("close_Connection()", "close_Connection");
        if (result == 0)
            f.connected = false;
        return result;
    }
    bool connected_ToDevice() override
    {
        f.record("connected_ToDevice()", "connected_ToDevice");
        return f.connected;
    }
    int32_t execute_Script_V1(int32_t scriptType, std::u16string_view script) override
    {
        f.record("execute_Script_V1(" + std::to_string(scriptType) + ")", "execute_Script_V1");
        f.scripts.emplace_back(script);
        if (f.onScript)
            f.onScript(f.scripts.back());
        return f.call({}, "execute_Script_V1");
    }
    std::u16string lastError_Message() override
    {
        f.record("lastError_Message()", "lastError_Message");
        return f.lastError;
    }
    std::vector<std::u16string> statusWarnings() override { return f.warnings; }

    int32_t set_Download_Path(const std::u16string& folder) override
    {
        return f.call("set_Download_Path(" + utf8(folder) + ")", "set_Download_Path");
    }
    int32_t set_CommunicationEvents(bool a, bool b, bool c, bool d, bool e, bool save) override
    {
        setEvents(0, {a, b, c, d, e});
        return f.call("set_CommunicationEvents(" + flag(a) + flag(b) + flag(c) + flag(d) + flag(e) + ", "
                          + flag(save) + ")",
                      "set_CommunicationEvents");
    }
    int32_t set_FirstProgressEvents(bool a, bool b, bool c, bool save) override
    {
        setEvents(5, {a, b, c});
        return f.call("set_FirstProgressEvents(" + flag(a) + flag(b) + flag(c) + ", " + flag(save) + ")",
                      "set_FirstProgressEvents");
    }
    int32_t set_SecondProgressEvents(bool a, bool b, bool c, bool save) override
    {
        setEvents(8, {a, b, c});
        return f.call("set_SecondProgressEvents(" + flag(a) + flag(b) + flag(c) + ", " + flag(save) + ")",
                      "set_SecondProgressEvents");
    }
    bool active_OnSendCommand() override { return event(0, "active_OnSendCommand"); }
    bool active_OnWait() override { return event(1, "active_OnWait"); }
    bool active_OnReceiveAnswer() override { return event(2, "active_OnReceiveAnswer"); }
    bool active_OnStatusChange() override { return event(3, "active_OnStatusChange"); }
    bool active_OnError() override { return event(4, "active_OnError"); }
    bool active_OnFirstProgress_Init() override { return event(5, "active_OnFirstProgress_Init"); }
    bool active_OnFirstProgress_Loop() override { return event(6, "active_OnFirstProgress_Loop"); }
    bool active_OnFirstProgress_Complete() override { return event(7, "active_OnFirstProgress_Complete"); }
    bool active_OnSecondProgress_Init() override { return event(8, "active_OnSecondProgress_Init"); }
    bool active_OnSecondProgress_Loop() override { return event(9, "active_OnSecondProgress_Loop"); }
    bool active_OnSecondProgress_Complete() override { return event(10, "active_OnSecondProgress_Complete"); }

    void set_zRange_StartValue(int32_t value) override
    {
        f.record("zRange_StartValue=" + std::to_string(value), "zRange_StartValue");
    }
    void set_zRange_EndValue(int32_t value) override
    {
        f.record("zRange_EndValue=" + std::to_string(value), "zRange_EndValue");
    }
    void set_DateRange_StartValue(const std::u16string& value) override
    {
        f.record("DateRange_StartValue=" + utf8(value), "DateRange_StartValue");
    }
    void set_DateRange_EndValue(const std::u16string& value) override
    {
        f.record("DateRange_EndValue=" + utf8(value), "DateRange_EndValue");
    }
    int32_t download_ANAF_ZRange() override
    {
        return f.call("download_ANAF_ZRange()", "download_ANAF_ZRange");
    }
    int32_t download_ANAF_DTRange() override
    {
        return f.call("download_ANAF_DTRange()", "download_ANAF_DTRange");
    }

private:
    void setEvents(int first, std::initializer_list<bool> values)
    {
        for (bool value : values)
            f.events[first++] = value;
    }
    bool event(int index, const std::string& name)
    {
        f.record(name + "()", name);
        return f.events[index];
    }

    FakeDriver& f;
};

} // namespace

DriverBinder FakeDriver::binder()
{
    return [this]() -> std::unique_ptr<DudeDriver> {
        calls.push_back(bindable ? "bind" : "bind failed");
        if (!bindable)
            return nullptr;
        return std::make_unique<BoundFake>(*this);
    };
}

void FakeDriver::record(const std::string& text, const std::string& operation)
{
    if (!text.empty())
        calls.push_back(text);
    if (onCall)
        onCall(operation);
    if (auto it = m_raise.find(operation); it != m_raise.end())
        throw DriverError(it->second);
}

int32_t FakeDriver::call(const std::string& text, const std::string& operation)
{
    record(text, operation);
    if (auto it = m_queued.find(operation); it != m_queued.end() && !it->second.empty()) {
        const int32_t result = it->second.front();
        it->second.pop_front();
        return result;
    }
    if (auto it = m_fixed.find(operation); it != m_fixed.end())
        return it->second;
    return 0;
}

} // namespace plukora::test
