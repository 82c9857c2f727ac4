#pragma once
// Late-bound calls on an automation object: members are found by name through IDispatch, the way a
// scripting client reaches a COM server without its type library. Standard C++ and Win32 only.
#include <oaidl.h>

#include "core/errors.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plukora::com {

// A call that failed because the server's process has gone (ended, crashed, or its link refused):
// the binding is of no further use, and a fresh one may reach a new server.
class ServerGone : public DriverError {
public:
    using DriverError::DriverError;
};

// Whether a status says that the server behind a proxy has gone.
bool isServerGone(HRESULT status);

// An owned VARIANT, cleared when it goes.
class Variant {
public:
    Variant() { VariantInit(&m_value); }
    ~Variant() { VariantClear(&m_value); }
    Variant(Variant&& other) noexcept;
    Variant& operator=(Variant&& other) noexcept;
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    static Variant int32(int32_t value);
    static Variant uint16(uint16_t value);
    static Variant boolean(bool value);
    static Variant text(std::u16string_view value);

    VARIANT* get() { return &m_value; }
    const VARIANT& value() const { return m_value; }

    // Conversions of a result; a value that does not convert raises DriverError naming `member`, and so
    // does an empty result: a member that should answer and answers nothing has not succeeded.
    int32_t toInt32(const wchar_t* member) const;
    bool toBool(const wchar_t* member) const;
    std::u16string toText(const wchar_t* member) const;

private:
    VARIANT m_value;
};

// Holds one reference to an IDispatch and calls its members by name. Names are looked up once and
// kept: the server's dispatch identifiers do not change while it is bound. Every failure raises
// DriverError with the server's description where it gave one, else the system's text for the status;
// ServerGone when the server's process has gone.
//
// Reads and calls are invoked both as a method and as a property read, as scripting clients do: a
// type library may declare a value as either, and the server picks the one it has. Writes stay
// property writes.
class DispatchClient {
public:
    // Takes over the caller's reference.
    explicit DispatchClient(IDispatch* dispatch);
    ~DispatchClient();
    DispatchClient(const DispatchClient&) = delete;
    DispatchClient& operator=(const DispatchClient&) = delete;

    // Arguments in the order the member declares them.
    Variant call(const wchar_t* member, std::vector<Variant> arguments);
    Variant get(const wchar_t* member);
    void put(const wchar_t* member, Variant value);

private:
    DISPID idOf(const wchar_t* member);
    Variant invoke(const wchar_t* member, WORD flags, std::vector<Variant>& arguments);

    IDispatch* m_dispatch;
    std::unordered_map<std::wstring, DISPID> m_ids;
};

// UTF-8 for error messages.
std::string toUtf8(const wchar_t* text, size_t length);
// The system's sentence for a status, or "COM error 0x8xxxxxxx" when it has none.
std::string statusText(HRESULT status);
[[noreturn]] void raiseStatus(HRESULT status);

} // namespace plukora::com
