/*
 * Plays the part of a driver with no device behind it: settings report success, while opening,
 * running a script and downloading report failure. Those results go through succeed and fail,
 * which return 0 or -1 and keep the last error text in step. Event switches are remembered for
 * their active_ getters; other settings are dropped. builtInDriverBinder supplies the function
 * that makes such drivers.
 */
#include "driver/builtin_backend.h"

namespace plukora {

namespace {

// Stands in until a register driver is built in: accepts every setting and fails to open a link.
class UnavailableDriver final : public DudeDriver {
public:
    int32_t set_TransportType(int32_t) override { return succeed(); }
    int32_t set_RS232(int32_t, int32_t) override { return succeed(); }
    int32_t set_TCPIP(const std::u16string&, uint16_t) override { return succeed(); }
    int32_t open_Connection() override { return fail(u"No register driver is available on this machine"); }
    // There is nothing to close, but success wipes the message of a failed open, so
    // lastError_Message has to be read first.
    int32_t close_Connection() override { return succeed(); }
    bool connected_ToDevice() override { return false; }
    int32_t execute_Script_V1(int32_t, const std::u16string&) override { return fail(u"Not connected"); }
    std::u16string lastError_Message() override { return m_lastError; }

    int32_t set_Download_Path(const std::u16string&) override { return succeed(); }
    // The first five flags fill slots 0 to 4 in the order given; the sixth is ignored.
    int32_t set_CommunicationEvents(bool a, bool b, bool c, bool d, bool e, bool) override
    {
        m_events[0] = a, m_events[1] = b, m_events[2] = c, m_events[3] = d, m_events[4] = e;
        return succeed();
    }
    int32_t set_FirstProgressEvents(bool a, bool b, bool c, bool) override
    {
        m_events[5] = a, m_events[6] = b, m_events[7] = c;
        return succeed();
    }
    // Slots 8 to 10 follow the first progress group's 5 to 7: true, false, true sets 8 and 10 and
    // clears 9.
    int32_t set_SecondProgressEvents(bool a, bool b, bool c, bool) override
    {
        m_events[8] = a, m_events[9] = b, m_events[10] = c;
        return succeed();
    }
    bool active_OnSendCommand() override { return m_events[0]; }
    bool active_OnWait() override { return m_events[1]; }
    bool active_OnReceiveAnswer() override { return m_events[2]; }
    bool active_OnStatusChange() override { return m_events[3]; }
    bool active_OnError() override { return m_events[4]; }
    bool active_OnFirstProgress_Init() override { return m_events[5]; }
    bool active_OnFirstProgress_Loop() override { return m_events[6]; }
    bool active_OnFirstProgress_Complete() override { return m_events[7]; }
    bool active_OnSecondProgress_Init() override { return m_events[8]; }
    bool active_OnSecondProgress_Loop() override { return m_events[9]; }
    bool active_OnSecondProgress_Complete() override { return m_events[10]; }

    // The range setters return nothing and do not call succeed, so an earlier error text survives
    // them.
    void set_zRange_StartValue(int32_t) override {}
    void set_zRange_EndValue(int32_t) override {}
    void set_DateRange_StartValue(const std::u16string&) override {}
    void set_DateRange_EndValue(const std::u16string&) override {}
    int32_t download_ANAF_ZRange() override { return fail(u"Not connected"); }
    int32_t download_ANAF_DTRange() override { return fail(u"Not connected"); }

private:
    int32_t succeed()
    {
        m_lastError.clear();
        return 0;
    }
    int32_t fail(std::u16string message)
    {
        m_lastError = std::move(message);
        return -1;
    }

    std::u16string m_lastError;
    // 5 + 3 + 3 slots, off until set; the setters and getters must agree on the indexes.
    bool m_events[11] = {};
};

} // namespace

DriverBinder builtInDriverBinder(const DrivePaths&)
{
    // The lambda captures nothing, and each call makes a separate driver with its own flags and
    // error text.
    return [] { return std::make_unique<UnavailableDriver>(); };
}

} // namespace plukora
