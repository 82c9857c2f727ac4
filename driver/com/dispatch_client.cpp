#include "driver/com/dispatch_client.h"

#include "platform/win32_files.h"

#include <windows.h>

#include <cstdio>

namespace plukora::com {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "automation texts are UTF-16");

namespace {

std::string memberFault(const wchar_t* member, const char* what)
{
    const std::wstring name(member);
    return toUtf8(name.c_str(), name.size()) + ": " + what;
}

// VT_EMPTY is what a server leaves when it sets no result; a VT_NULL result says "no value" as well.
// Either would convert to 0, false or "" without complaint.
void requireAnswer(const VARIANT& value, const wchar_t* member)
{
    if (value.vt == VT_EMPTY || value.vt == VT_NULL)
        throw DriverError(memberFault(member, "the driver returned no value"));
}

// Frees the texts an exception report carries, whatever path leaves the call.
class ExceptionReport {
public:
    ExceptionReport() { ZeroMemory(&m_info, sizeof m_info); }
    ~ExceptionReport()
    {
        SysFreeString(m_info.bstrSource);
        SysFreeString(m_info.bstrDescription);
        SysFreeString(m_info.bstrHelpFile);
    }
    ExceptionReport(const ExceptionReport&) = delete;
    ExceptionReport& operator=(const ExceptionReport&) = delete;

    EXCEPINFO* get() { return &m_info; }

    [[noreturn]] void raise()
    {
        // A server may leave the texts to be filled in only when somebody asks for them.
        if (m_info.pfnDeferredFillIn)
            m_info.pfnDeferredFillIn(&m_info);
        if (m_info.bstrDescription && SysStringLen(m_info.bstrDescription) > 0)
            throw DriverError(toUtf8(m_info.bstrDescription, SysStringLen(m_info.bstrDescription)));
        raiseStatus(FAILED(m_info.scode) ? m_info.scode : DISP_E_EXCEPTION);
    }

private:
    EXCEPINFO m_info;
};

// What a server that reports through the error object of the thread says about its last failure.
std::string errorInfoText()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return {};
    BSTR description = nullptr;
    std::string text;
    if (SUCCEEDED(info->GetDescription(&description)) && description)
        text = toUtf8(description, SysStringLen(description));
    SysFreeString(description);
    info->Release();
    return text;
}

} // namespace

std::string toUtf8(const wchar_t* text, size_t length)
{
    if (length == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string result(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), result.data(), size, nullptr, nullptr);
    return result;
}

std::string statusText(HRESULT status)
{
    const std::wstring text = win32::systemMessage(static_cast<unsigned long>(status));
    if (!text.empty())
        return toUtf8(text.c_str(), text.size());
    char code[32];
    std::snprintf(code, sizeof code, "COM error 0x%08lX", static_cast<unsigned long>(status));
    return code;
}

void raiseStatus(HRESULT status)
{
    throw DriverError(statusText(status));
}

bool isServerGone(HRESULT status)
{
    return status == RPC_E_DISCONNECTED || status == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)
           || status == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) || status == RPC_E_SERVER_DIED
           || status == RPC_E_SERVER_DIED_DNE;
}

Variant::Variant(Variant&& other) noexcept
{
    m_value = other.m_value;
    VariantInit(&other.m_value);
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    if (this != &other) {
        VariantClear(&m_value);
        m_value = other.m_value;
        VariantInit(&other.m_value);
    }
    return *this;
}

Variant Variant::int32(int32_t value)
{
    Variant v;
    v.m_value.vt = VT_I4;
    v.m_value.lVal = value;
    return v;
}

Variant Variant::uint16(uint16_t value)
{
    Variant v;
    v.m_value.vt = VT_UI2;
    v.m_value.uiVal = value;
    return v;
}

Variant Variant::boolean(bool value)
{
    Variant v;
    v.m_value.vt = VT_BOOL;
    v.m_value.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::text(std::u16string_view value)
{
    Variant v;
    v.m_value.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(value.data()), UINT(value.size()));
    if (!v.m_value.bstrVal)
        raiseStatus(E_OUTOFMEMORY);
    v.m_value.vt = VT_BSTR;
    return v;
}

int32_t Variant::toInt32(const wchar_t* member) const
{
    requireAnswer(m_value, member);
    Variant converted;
    if (FAILED(VariantChangeType(converted.get(), const_cast<VARIANT*>(&m_value), 0, VT_I4)))
        throw DriverError(memberFault(member, "the driver's answer is not a number"));
    return converted.m_value.lVal;
}

bool Variant::toBool(const wchar_t* member) const
{
    requireAnswer(m_value, member);
    Variant converted;
    if (FAILED(VariantChangeType(converted.get(), const_cast<VARIANT*>(&m_value), 0, VT_BOOL)))
        throw DriverError(memberFault(member, "the driver's answer is not a yes or no"));
    return converted.m_value.boolVal != VARIANT_FALSE;
}

std::u16string Variant::toText(const wchar_t* member) const
{
    requireAnswer(m_value, member);
    Variant converted;
    if (FAILED(VariantChangeType(converted.get(), const_cast<VARIANT*>(&m_value), 0, VT_BSTR)))
        throw DriverError(memberFault(member, "the driver's answer is not a text"));
    const BSTR text = converted.m_value.bstrVal;
    return std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

DispatchClient::DispatchClient(IDispatch* dispatch)
    : m_dispatch(dispatch)
{
}

DispatchClient::~DispatchClient()
{
    if (m_dispatch)
        m_dispatch->Release();
}

Variant DispatchClient::call(const wchar_t* member, std::vector<Variant> arguments)
{
    return invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, arguments);
}

Variant DispatchClient::get(const wchar_t* member)
{
    std::vector<Variant> none;
    return invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none);
}

void DispatchClient::put(const wchar_t* member, Variant value)
{
    std::vector<Variant> arguments;
    arguments.push_back(std::move(value));
    invoke(member, DISPATCH_PROPERTYPUT, arguments);
}

DISPID DispatchClient::idOf(const wchar_t* member)
{
    const auto found = m_ids.find(member);
    if (found != m_ids.end())
        return found->second;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(member);
    const HRESULT status = m_dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (isServerGone(status))
        throw ServerGone(memberFault(member, statusText(status).c_str()));
    if (FAILED(status))
        throw DriverError(memberFault(member, statusText(status).c_str()));
    m_ids.emplace(member, id);
    return id;
}

Variant DispatchClient::invoke(const wchar_t* member, WORD flags, std::vector<Variant>& arguments)
{
    const DISPID id = idOf(member);

    // IDispatch takes the arguments last first.
    std::vector<VARIANTARG> reversed;
    reversed.reserve(arguments.size());
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        reversed.push_back(*it->get());

    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{};
    parameters.rgvarg = reversed.empty() ? nullptr : reversed.data();
    parameters.cArgs = UINT(reversed.size());
    if (flags == DISPATCH_PROPERTYPUT) {
        // The value of a property write is passed as the one named argument.
        parameters.rgdispidNamedArgs = &putId;
        parameters.cNamedArgs = 1;
    }

    Variant result;
    ExceptionReport exception;
    SetErrorInfo(0, nullptr); // so that a stale report is not taken for this call's
    UINT badArgument = UINT(-1); // set by a server that names the argument it refused
    const HRESULT status = m_dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                                              flags == DISPATCH_PROPERTYPUT ? nullptr : result.get(),
                                              exception.get(), &badArgument);
    if (status == DISP_E_EXCEPTION)
        exception.raise();
    if (FAILED(status)) {
        if (isServerGone(status))
            throw ServerGone(memberFault(member, statusText(status).c_str()));
        if (std::string description = errorInfoText(); !description.empty())
            throw DriverError(description);
        if ((status == DISP_E_TYPEMISMATCH || status == DISP_E_PARAMNOTFOUND)
            && badArgument < reversed.size()) {
            // The server counts the arguments as it holds them, last first; ours count from the first.
            const std::string position
                = "argument " + std::to_string(reversed.size() - badArgument) + ": " + statusText(status);
            throw DriverError(memberFault(member, position.c_str()));
        }
        throw DriverError(memberFault(member, statusText(status).c_str()));
    }
    return result;
}

} // namespace plukora::com
