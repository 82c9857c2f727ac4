#include "driver/com/com_driver.h"

#include "core/errors.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

namespace plukora::com {

namespace {

// Variants are move-only, which an initializer list cannot hold.
template <typename... Values>
std::vector<Variant> arguments(Values&&... values)
{
    std::vector<Variant> list;
    list.reserve(sizeof...(values));
    (list.push_back(std::move(values)), ...);
    return list;
}

std::wstring clsidText(const CLSID& clsid)
{
    wchar_t text[64] = {};
    StringFromGUID2(clsid, text, 64);
    return text;
}

bool hasServerKey(const std::wstring& clsidKey, REGSAM view)
{
    for (const wchar_t* server : {L"\\LocalServer32", L"\\InprocServer32"}) {
        HKEY key = nullptr;
        const std::wstring path = clsidKey + server;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return true;
        }
    }
    return false;
}

} // namespace

ComDudeDriver::ComDudeDriver(IDispatch* dispatch, DispatchBinder rebind, DriverNotice notice)
    : m_client(std::make_unique<DispatchClient>(dispatch))
    , m_rebind(std::move(rebind))
    , m_notice(std::move(notice))
{
}

template <typename Use>
auto ComDudeDriver::guarded(Use&& use) -> decltype(use(std::declval<DispatchClient&>()))
{
    if (!m_client) {
        IDispatch* dispatch = m_rebind ? m_rebind() : nullptr;
        if (!dispatch)
            throw DriverError(kNotConnectedMessage);
        m_client = std::make_unique<DispatchClient>(dispatch);
    }
    try {
        return use(*m_client);
    } catch (const ServerGone& gone) {
        // The proxy is dead: letting it go costs nothing, and keeping it would fail every call.
        m_client.reset();
        const std::string line = std::string("The fiscal-device driver's server has gone (") + gone.what()
                                 + "); the next call binds to it afresh";
        if (m_notice) {
            m_notice(line);
        } else {
            OutputDebugStringA(line.c_str());
        }
        throw;
    }
}

int32_t ComDudeDriver::callForCode(const wchar_t* member, std::vector<Variant> arguments)
{
    return guarded(
        [&](DispatchClient& client) { return client.call(member, std::move(arguments)).toInt32(member); });
}

bool ComDudeDriver::readSwitch(const wchar_t* member)
{
    return guarded([&](DispatchClient& client) { return client.get(member).toBool(member); });
}

std::u16string ComDudeDriver::readText(const wchar_t* member)
{
    return guarded([&](DispatchClient& client) { return client.get(member).toText(member); });
}

void ComDudeDriver::write(const wchar_t* member, Variant value)
{
    guarded([&](DispatchClient& client) { client.put(member, std::move(value)); });
}

int32_t ComDudeDriver::set_TransportType(int32_t transportType)
{
    return callForCode(L"set_TransportType", arguments(Variant::int32(transportType)));
}

int32_t ComDudeDriver::set_RS232(int32_t comPort, int32_t baudRate)
{
    return callForCode(L"set_RS232", arguments(Variant::int32(comPort), Variant::int32(baudRate)));
}

int32_t ComDudeDriver::set_TCPIP(const std::u16string& ipAddress, uint16_t port)
{
    return callForCode(L"set_TCPIP", arguments(Variant::text(ipAddress), Variant::uint16(port)));
}

int32_t ComDudeDriver::open_Connection()
{
    return callForCode(L"open_Connection");
}

int32_t ComDudeDriver::close_Connection()
{
    return callForCode(L"close_Connection");
}

bool ComDudeDriver::connected_ToDevice()
{
    return readSwitch(L"connected_ToDevice");
}

int32_t ComDudeDriver::execute_Script_V1(int32_t scriptType, std::u16string_view script)
{
    return callForCode(L"execute_Script_V1", arguments(Variant::int32(scriptType), Variant::text(script)));
}

std::u16string ComDudeDriver::lastError_Message()
{
    return readText(L"lastError_Message");
}

int32_t ComDudeDriver::set_Download_Path(const std::u16string& folder)
{
    return callForCode(L"set_Download_Path", arguments(Variant::text(folder)));
}

int32_t ComDudeDriver::set_CommunicationEvents(bool onSendCommand, bool onWait, bool onReceiveAnswer,
                                               bool onStatusChange, bool onError, bool saveToSettings)
{
    return callForCode(L"set_CommunicationEvents",
                       arguments(Variant::boolean(onSendCommand), Variant::boolean(onWait),
                                 Variant::boolean(onReceiveAnswer), Variant::boolean(onStatusChange),
                                 Variant::boolean(onError), Variant::boolean(saveToSettings)));
}

int32_t ComDudeDriver::set_FirstProgressEvents(bool onInit, bool onLoop, bool onComplete, bool saveToSettings)
{
    return callForCode(L"set_FirstProgressEvents",
                       arguments(Variant::boolean(onInit), Variant::boolean(onLoop),
                                 Variant::boolean(onComplete), Variant::boolean(saveToSettings)));
}

int32_t ComDudeDriver::set_SecondProgressEvents(bool onInit, bool onLoop, bool onComplete,
                                                bool saveToSettings)
{
    return callForCode(L"set_SecondProgressEvents",
                       arguments(Variant::boolean(onInit), Variant::boolean(onLoop),
                                 Variant::boolean(onComplete), Variant::boolean(saveToSettings)));
}

bool ComDudeDriver::active_OnSendCommand()
{
    return readSwitch(L"active_OnSendCommand");
}

bool ComDudeDriver::active_OnWait()
{
    return readSwitch(L"active_OnWait");
}

bool ComDudeDriver::active_OnReceiveAnswer()
{
    return readSwitch(L"active_OnReceiveAnswer");
}

bool ComDudeDriver::active_OnStatusChange()
{
    return readSwitch(L"active_OnStatusChange");
}

bool ComDudeDriver::active_OnError()
{
    return readSwitch(L"active_OnError");
}

bool ComDudeDriver::active_OnFirstProgress_Init()
{
    return readSwitch(L"active_OnFirstProgress_Init");
}

bool ComDudeDriver::active_OnFirstProgress_Loop()
{
    return readSwitch(L"active_OnFirstProgress_Loop");
}

bool ComDudeDriver::active_OnFirstProgress_Complete()
{
    return readSwitch(L"active_OnFirstProgress_Complete");
}

bool ComDudeDriver::active_OnSecondProgress_Init()
{
    return readSwitch(L"active_OnSecondProgress_Init");
}

bool ComDudeDriver::active_OnSecondProgress_Loop()
{
    return readSwitch(L"active_OnSecondProgress_Loop");
}

bool ComDudeDriver::active_OnSecondProgress_Complete()
{
    return readSwitch(L"active_OnSecondProgress_Complete");
}

void ComDudeDriver::set_zRange_StartValue(int32_t value)
{
    write(L"zRange_StartValue", Variant::int32(value));
}

void ComDudeDriver::set_zRange_EndValue(int32_t value)
{
    write(L"zRange_EndValue", Variant::int32(value));
}

void ComDudeDriver::set_DateRange_StartValue(const std::u16string& value)
{
    write(L"DateRange_StartValue", Variant::text(value));
}

void ComDudeDriver::set_DateRange_EndValue(const std::u16string& value)
{
    write(L"DateRange_EndValue", Variant::text(value));
}

int32_t ComDudeDriver::download_ANAF_ZRange()
{
    return callForCode(L"download_ANAF_ZRange");
}

int32_t ComDudeDriver::download_ANAF_DTRange()
{
    return callForCode(L"download_ANAF_DTRange");
}

void enterComApartment()
{
    thread_local bool entered = false;
    if (entered)
        return;
    const HRESULT status = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE: this thread is already a single-threaded apartment. RPC_E_CHANGED_MODE: somebody made
    // it a multithreaded one first; calls still work there, through the driver's own apartment.
    // The apartment lives as long as the thread, so it is never left.
    if (FAILED(status) && status != RPC_E_CHANGED_MODE)
        raiseStatus(status);
    entered = true;
}

namespace {

// The running instance if one is registered as active, else a new one; null without IDispatch.
IDispatch* bindDispatch(const CLSID& clsid)
{
    enterComApartment();

    IUnknown* running = nullptr;
    IDispatch* dispatch = nullptr;
    if (SUCCEEDED(GetActiveObject(clsid, nullptr, &running)) && running) {
        const HRESULT status = running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        running->Release();
        if (FAILED(status))
            dispatch = nullptr;
    } else {
        const HRESULT status = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                                IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        // An object without IDispatch binds to nothing; the driver object reports that itself.
        if (status == E_NOINTERFACE)
            return nullptr;
        if (FAILED(status))
            raiseStatus(status);
    }
    return dispatch;
}

} // namespace

std::unique_ptr<DudeDriver> bindComDriver(const CLSID& clsid, DriverNotice notice)
{
    IDispatch* dispatch = bindDispatch(clsid);
    if (!dispatch)
        return nullptr;
    return std::make_unique<ComDudeDriver>(
        dispatch, [clsid] { return bindDispatch(clsid); }, std::move(notice));
}

DriverBinder comDriverBinder(const CLSID& clsid, DriverNotice notice)
{
    return [clsid, notice = std::move(notice)] { return bindComDriver(clsid, notice); };
}

bool isComClassRegistered(const CLSID& clsid)
{
    const std::wstring key = L"CLSID\\" + clsidText(clsid);
    return hasServerKey(key, KEY_WOW64_64KEY) || hasServerKey(key, KEY_WOW64_32KEY);
}

} // namespace plukora::com
