#pragma once
// The vendor's fiscal-device driver, a COM server, reached through IDispatch by member name.
// Standard C++ and Win32 only, so that it builds and is tested without Qt.
#include "core/dude_driver.h"
#include "driver/com/dispatch_client.h"

#include <guiddef.h>

#include <functional>
#include <memory>
#include <string>

namespace plukora::com {

// The driver's class, CFD_DUDE.
inline constexpr CLSID kClsidCFD_DUDE
    = {0xA5A6DCE0, 0x449A, 0x43FC, {0xB3, 0x1C, 0x3C, 0xE5, 0x44, 0x2B, 0x1C, 0xCF}};

// Binds afresh to the driver's server; returns null when it offers no IDispatch, and may throw.
using DispatchBinder = std::function<IDispatch*()>;
// Where the client tells of something the operator should know but that is no error of the call: one
// line of text, UTF-8.
using DriverNotice = std::function<void(const std::string&)>;

// The driver object. It passes no progress events on and cannot cancel a download (the interface's
// defaults): the vendor's interface has no call that stops a download, and the members and arguments
// of its event interface are not documented in the material at hand, so no sink is linked to it.
// When a call finds that the server's process has gone, the call fails as any
// other, the binding is dropped with one notice, and the next call binds afresh through `rebind`
// (without it, the next call fails as not connected), so that a driver that crashed and was started
// again is reached without Stop connection.
class ComDudeDriver final : public DudeDriver {
public:
    // Takes over the caller's reference; released when the driver goes.
    explicit ComDudeDriver(IDispatch* dispatch, DispatchBinder rebind = {}, DriverNotice notice = {});

    int32_t set_TransportType(int32_t transportType) override;
    int32_t set_RS232(int32_t comPort, int32_t baudRate) override;
    int32_t set_TCPIP(const std::u16string& ipAddress, uint16_t port) override;
    int32_t open_Connection() override;
    int32_t close_Connection() override;
    bool connected_ToDevice() override;
    int32_t execute_Script_V1(int32_t scriptType, std::u16string_view script) override;
    std::u16string lastError_Message() override;

    int32_t set_Download_Path(const std::u16string& folder) override;
    int32_t set_CommunicationEvents(bool onSendCommand, bool onWait, bool onReceiveAnswer,
                                    bool onStatusChange, bool onError, bool saveToSettings) override;
    int32_t set_FirstProgressEvents(bool onInit, bool onLoop, bool onComplete, bool saveToSettings) override;
    int32_t set_SecondProgressEvents(bool onInit, bool onLoop, bool onComplete, bool saveToSettings) override;

    bool active_OnSendCommand() override;
    bool active_OnWait() override;
    bool active_OnReceiveAnswer() override;
    bool active_OnStatusChange() override;
    bool active_OnError() override;
    bool active_OnFirstProgress_Init() override;
    bool active_OnFirstProgress_Loop() override;
    bool active_OnFirstProgress_Complete() override;
    bool active_OnSecondProgress_Init() override;
    bool active_OnSecondProgress_Loop() override;
    bool active_OnSecondProgress_Complete() override;

    void set_zRange_StartValue(int32_t value) override;
    void set_zRange_EndValue(int32_t value) override;
    void set_DateRange_StartValue(const std::u16string& value) override;
    void set_DateRange_EndValue(const std::u16string& value) override;
    int32_t download_ANAF_ZRange() override;
    int32_t download_ANAF_DTRange() override;

private:
    int32_t callForCode(const wchar_t* member, std::vector<Variant> arguments = {});
    bool readSwitch(const wchar_t* member);
    std::u16string readText(const wchar_t* member);
    void write(const wchar_t* member, Variant value);
    // Runs `use` on the bound client, binding first where the last binding was dropped.
    template <typename Use>
    auto guarded(Use&& use) -> decltype(use(std::declval<DispatchClient&>()));

    std::unique_ptr<DispatchClient> m_client;
    DispatchBinder m_rebind;
    DriverNotice m_notice;
};

// Joins the calling thread to a single-threaded apartment, once per thread. A thread that the
// toolkit has already initialised (as an apartment of either kind) is left as it is.
void enterComApartment();

// Binds to a running instance of the class if one is registered as active, else creates one.
// Raises DriverError when neither works; returns null when the object has no IDispatch. `notice`
// receives the line that tells of a binding dropped because the server went; without one it goes to
// the debugger's output.
std::unique_ptr<DudeDriver> bindComDriver(const CLSID& clsid = kClsidCFD_DUDE, DriverNotice notice = {});
DriverBinder comDriverBinder(const CLSID& clsid = kClsidCFD_DUDE, DriverNotice notice = {});

// Whether the class is registered with a server, in the 64-bit or the 32-bit view of the registry
// (the vendor's server may be a 32-bit program).
bool isComClassRegistered(const CLSID& clsid = kClsidCFD_DUDE);

} // namespace plukora::com
