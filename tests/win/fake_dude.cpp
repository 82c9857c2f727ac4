/*
 * Answers automation calls from a table of member names, kinds and types. GetIDsOfNames turns a
 * name into an identifier; Invoke turns that back into a table row, applies the object's own
 * overrides, checks the call, records it as text and only then lets run act out its effect.
 * Refused calls land in violations and accepted ones in calls, and onCall hears of both. Scripted
 * results, connection state and switches belong to one object, while the table is shared by all of
 * them.
 */
#include "tests/win/fake_dude.h"

#include <windows.h>

#include <oleauto.h>

namespace plukora::wintest {

namespace {

enum class Kind { Method, Read, Write };

struct Member {
    const wchar_t* name;
    Kind kind;
    // Listed first argument first, the reverse of rgvarg.
    std::vector<VARTYPE> parameters;
    VARTYPE result; // VT_EMPTY for property writes
};

// The position of a row fixes its dispatch identifier: set_TransportType is 100, set_RS232 is 101.
// The table is shared, so Invoke changes only a copy of a row.
const std::vector<Member>& members()
{
    static const std::vector<Member> all = {
        {L"set_TransportType", Kind::Method, {VT_I4}, VT_I4},
        {L"set_RS232", Kind::Method, {VT_I4, VT_I4}, VT_I4},
        {L"set_TCPIP", Kind::Method, {VT_BSTR, VT_UI2}, VT_I4},
        {L"open_Connection", Kind::Method, {}, VT_I4},
        {L"close_Connection", Kind::Method, {}, VT_I4},
        {L"connected_ToDevice", Kind::Read, {}, VT_BOOL},
        {L"execute_Script_V1", Kind::Method, {VT_I4, VT_BSTR}, VT_I4},
        {L"lastError_Message", Kind::Read, {}, VT_BSTR},
        {L"set_Download_Path", Kind::Method, {VT_BSTR}, VT_I4},
        {L"set_CommunicationEvents",
         Kind::Method,
         {VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL},
         VT_I4},
        {L"set_FirstProgressEvents", Kind::Method, {VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL}, VT_I4},
        {L"set_SecondProgressEvents", Kind::Method, {VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL}, VT_I4},
        {L"active_OnSendCommand", Kind::Read, {}, VT_BOOL},
        {L"active_OnWait", Kind::Read, {}, VT_BOOL},
        {L"active_OnReceiveAnswer", Kind::Read, {}, VT_BOOL},
        {L"active_OnStatusChange", Kind::Read, {}, VT_BOOL},
        {L"active_OnError", Kind::Read, {}, VT_BOOL},
        {L"active_OnFirstProgress_Init", Kind::Read, {}, VT_BOOL},
        {L"active_OnFirstProgress_Loop", Kind::Read, {}, VT_BOOL},
        {L"active_OnFirstProgress_Complete", Kind::Read, {}, VT_BOOL},
        {L"active_OnSecondProgress_Init", Kind::Read, {}, VT_BOOL},
        {L"active_OnSecondProgress_Loop", Kind::Read, {}, VT_BOOL},
        {L"active_OnSecondProgress_Complete", Kind::Read, {}, VT_BOOL},
        {L"zRange_StartValue", Kind::Write, {VT_I4}, VT_EMPTY},
        {L"zRange_EndValue", Kind::Write, {VT_I4}, VT_EMPTY},
        {L"DateRange_StartValue", Kind::Write, {VT_BSTR}, VT_EMPTY},
        {L"DateRange_EndValue", Kind::Write, {VT_BSTR}, VT_EMPTY},
        {L"download_ANAF_ZRange", Kind::Method, {}, VT_I4},
        {L"download_ANAF_DTRange", Kind::Method, {}, VT_I4},
    };
    return all;
}

// Dispatch identifiers start above zero and away from the reserved negative ones.
DISPID idOfIndex(size_t index)
{
    // Invoke undoes this by subtracting 100, so the two have to change together.
    return DISPID(100 + index);
}

// The order counts: setSwitches pairs the first name with the first argument, and so on. The sixth
// boolean of set_CommunicationEvents has no name here, so it is checked and recorded but cannot be
// read back; the same goes for the fourth of each progress setter.
const std::vector<const wchar_t*> kCommunicationSwitches
    = {L"active_OnSendCommand", L"active_OnWait", L"active_OnReceiveAnswer", L"active_OnStatusChange",
       L"active_OnError"};
const std::vector<const wchar_t*> kFirstSwitches
    = {L"active_OnFirstProgress_Init", L"active_OnFirstProgress_Loop", L"active_OnFirstProgress_Complete"};
const std::vector<const wchar_t*> kSecondSwitches
    = {L"active_OnSecondProgress_Init", L"active_OnSecondProgress_Loop", L"active_OnSecondProgress_Complete"};

std::wstring textOf(const VARIANT* value)
{
    // The length comes from the BSTR itself, so embedded nulls are kept and a null BSTR, which has
    // length 0, gives an empty text.
    return std::wstring(value->bstrVal, SysStringLen(value->bstrVal));
}

// Relies on Invoke having matched vt to the declared type, since that decides which union field is
// read. The types in the table all have a case; "?" shows up only for others brought in through
// declaredParameters.
std::string describe(const VARIANT* value)
{
    switch (value->vt) {
    case VT_I4: return "i32:" + std::to_string(value->lVal);
    case VT_UI2: return "u16:" + std::to_string(value->uiVal);
    case VT_BOOL: return value->boolVal ? "true" : "false";
    case VT_BSTR: {
        // Line breaks written out, so that each call stays one line of text.
        std::string text;
        // Going byte by byte over UTF-8 is sound because CR and LF never occur inside a multi-byte
        // sequence.
        for (char c : narrow(textOf(value)))
            text += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        return "\"" + text + "\"";
    }
    default: return "?";
    }
}

// The description handed out later, through the deferred fill-in.
thread_local std::wstring pendingDescription;

// Called back by the client after Invoke has returned. The text is per thread, so this has to run
// on the thread that raised, before another deferred raise there replaces it.
HRESULT STDAPICALLTYPE fillInLater(EXCEPINFO* exception)
{
    exception->bstrDescription = SysAllocString(pendingDescription.c_str());
    // Tells the client that the fill-in is done and need not be asked for again.
    exception->pfnDeferredFillIn = nullptr;
    return S_OK;
}

// The strings put into the structure belong to the caller, who frees them. Without a structure
// only the status gets through.
HRESULT raiseIn(EXCEPINFO* exception, const std::wstring& description, bool deferred)
{
    if (exception) {
        // The caller's structure may hold anything on entry. Zeroing it makes the strings not set
        // below null, which SysFreeString accepts.
        ZeroMemory(exception, sizeof *exception);
        exception->bstrSource = SysAllocString(L"FakeDude");
        exception->scode = E_FAIL;
        if (deferred) {
            pendingDescription = description;
            exception->pfnDeferredFillIn = &fillInLater;
        } else if (!description.empty()) {
            exception->bstrDescription = SysAllocString(description.c_str());
        }
    }
    return DISP_E_EXCEPTION;
}

} // namespace

std::string narrow(const std::wstring& text)
{
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call only measures, the second writes. Passing the length instead of -1 keeps a
    // terminator out of the count: "é" is one unit in and two bytes out.
    const int size
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

// Being a key of m_switches is what makes a name readable as a switch in run, so all of them are
// entered up front, switched off.
FakeDude::FakeDude()
{
    for (const auto* group : {&kCommunicationSwitches, &kFirstSwitches, &kSecondSwitches})
        for (const wchar_t* name : *group)
            m_switches[name] = false;
}

FakeDude::~FakeDude() = default;

HRESULT FakeDude::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG FakeDude::AddRef()
{
    return ++m_references;
}

ULONG FakeDude::Release()
{
    // Kept in a local because the object may no longer exist when the count is returned.
    const ULONG left = --m_references;
    if (left == 0) {
        if (onDestroy)
            onDestroy();
        delete this;
    }
    return left;
}

// A count of zero tells clients that there is no type information, which leaves them GetIDsOfNames
// and Invoke.
HRESULT FakeDude::GetTypeInfoCount(UINT* count)
{
    if (count)
        *count = 0;
    return S_OK;
}

HRESULT FakeDude::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT FakeDude::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    ++lookups;
    if (!IsEqualIID(iid, IID_NULL)) {
        violation("GetIDsOfNames with an interface identifier other than IID_NULL");
        return DISP_E_UNKNOWNINTERFACE;
    }
    // A miss does not stop the loop: connected_ToDevice followed by an unknown name gives 105 and
    // DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME for the whole call. Unknown names are not recorded
    // as violations.
    HRESULT status = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        // Automation names are matched without regard to case.
        for (size_t m = 0; m < members().size(); ++m) {
            if (_wcsicmp(names[i], members()[m].name) == 0)
                ids[i] = idOfIndex(m);
        }
        if (ids[i] == DISPID_UNKNOWN)
            status = DISP_E_UNKNOWNNAME;
    }
    return status;
}

HRESULT FakeDude::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                         EXCEPINFO* exception, UINT* badArgument)
{
    if (!IsEqualIID(iid, IID_NULL)) {
        violation("Invoke with an interface identifier other than IID_NULL");
        return DISP_E_UNKNOWNINTERFACE;
    }
    const size_t index = size_t(id - 100);
    // The 29 rows take the identifiers 100 to 128.
    if (id < 100 || index >= members().size()) {
        violation("Invoke of an unknown dispatch identifier");
        return DISP_E_MEMBERNOTFOUND;
    }
    Member member = members()[index];
    const std::string name = narrow(member.name);
    // The overrides are looked up by the table's spelling, so their keys must match it in case,
    // although clients may use any case. A read turned into a method is refused when called with
    // DISPATCH_PROPERTYGET alone.
    if (member.kind == Kind::Read && readsAsMethods.count(member.name))
        member.kind = Kind::Method;
    if (const auto declared = declaredParameters.find(member.name); declared != declaredParameters.end())
        member.parameters = declared->second;
    const WORD expectedFlag = member.kind == Kind::Method ? DISPATCH_METHOD
                              : member.kind == Kind::Read ? DISPATCH_PROPERTYGET
                                                          : DISPATCH_PROPERTYPUT;
    // A write is a write alone; a method or a read is found with its own flag among others.
    const bool flagsFit = member.kind == Kind::Write
                              ? flags == DISPATCH_PROPERTYPUT
                              : (flags & expectedFlag) && !(flags & DISPATCH_PROPERTYPUT);
    // With the usual values, connected_ToDevice accepts 2 (read) and 3 (method and read) but not
    // 1, and zRange_StartValue accepts 4 alone.
    if (!flagsFit) {
        violation(name + ": called with flags " + std::to_string(flags));
        return DISP_E_MEMBERNOTFOUND;
    }
    if (!parameters || parameters->cArgs != member.parameters.size()) {
        violation(name + ": wrong number of arguments");
        return DISP_E_BADPARAMCOUNT;
    }
    const bool isWrite = member.kind == Kind::Write;
    // Automation passes the new value of a property as an argument named DISPID_PROPERTYPUT; the
    // other kinds take positional arguments only.
    const bool namedRight = isWrite ? parameters->cNamedArgs == 1 && parameters->rgdispidNamedArgs
                                          && parameters->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT
                                    : parameters->cNamedArgs == 0;
    if (!namedRight) {
        violation(name + ": wrong named arguments");
        return DISP_E_NONAMEDARGS;
    }
    // run writes through result unchecked for methods and reads, so even a client that ignores the
    // value has to supply a place for it.
    if (!isWrite && !result) {
        violation(name + ": no place for the result");
        return E_POINTER;
    }

    // rgvarg holds the last argument first.
    std::vector<VARIANT*> arguments;
    const UINT count = parameters->cArgs;
    for (UINT i = 0; i < count; ++i) {
        VARIANT* argument = &parameters->rgvarg[count - 1 - i];
        const VARTYPE expected = member.parameters[i];
        // A boolean of 1 is refused although its type is right; the violation then shows the same
        // number, 11, as found and expected.
        const bool boolOk
            = expected != VT_BOOL || argument->boolVal == VARIANT_TRUE || argument->boolVal == VARIANT_FALSE;
        if (argument->vt != expected || !boolOk) {
            violation(name + ": argument " + std::to_string(i + 1) + " has type "
                      + std::to_string(argument->vt) + ", expected " + std::to_string(expected));
            // This is the index within rgvarg, while the text counts from 1 in declared order: a
            // wrong port in set_TCPIP is "argument 2" there and 0 here.
            if (badArgument)
                *badArgument = count - 1 - i;
            return DISP_E_TYPEMISMATCH;
        }
        arguments.push_back(argument);
    }

    std::string text = name;
    if (member.kind == Kind::Read) {
        text += "?";
    } else if (isWrite) {
        text += "=" + describe(arguments[0]);
    } else {
        text += "(";
        for (size_t i = 0; i < arguments.size(); ++i)
            text += (i ? ", " : "") + describe(arguments[i]);
        text += ")";
    }
    // Recorded before the outcome is known, so calls that raise or end the process are listed too.
    // As onCall runs before the lookups below, it can still change what this very call returns.
    calls.push_back(text);
    if (onCall)
        onCall(text);

    // Wins over raises and skips run, so open_Connection listed here answers S_OK without
    // connecting.
    if (emptyResults.count(member.name))
        return S_OK;
    if (const auto raise = raises.find(member.name); raise != raises.end()) {
        // A plain status leaves the exception structure untouched.
        if (raise->second.status != DISP_E_EXCEPTION)
            return raise->second.status;
        return raiseIn(exception, raise->second.description, raise->second.deferred);
    }
    return run(member.name, arguments, result, exception);
}

// Depends on the checks in Invoke: arguments have the declared count and types, and result is null
// only for property writes.
HRESULT FakeDude::run(const std::wstring& name, const std::vector<VARIANT*>& arguments, VARIANT* result,
                      EXCEPINFO* exception)
{
    auto code = [&](int32_t value) {
        result->vt = VT_I4;
        result->lVal = value;
        return S_OK;
    };
    auto flag = [&](bool value) {
        result->vt = VT_BOOL;
        result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    };
    // Needs at least as many boolean arguments as names, which also binds any override in
    // declaredParameters.
    auto setSwitches = [&](const std::vector<const wchar_t*>& names) {
        for (size_t i = 0; i < names.size(); ++i)
            m_switches[names[i]] = arguments[i]->boolVal != VARIANT_FALSE;
    };
    const auto scripted = results.find(name);
    const int32_t outcome = scripted == results.end() ? 0 : scripted->second;

    if (name == L"connected_ToDevice")
        return flag(m_connected);
    if (name == L"lastError_Message") {
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocStringLen(lastError.data(), UINT(lastError.size()));
        return S_OK;
    }
    if (const auto found = m_switches.find(name); found != m_switches.end())
        return flag(found->second);
    // Must return before code is reached, because a write may come without a result.
    if (name == L"zRange_StartValue" || name == L"zRange_EndValue" || name == L"DateRange_StartValue"
        || name == L"DateRange_EndValue")
        return S_OK;
    // Only a scripted outcome of 0 changes the connection state; the event setters below take
    // effect whatever their outcome.
    if (name == L"open_Connection" && outcome == 0)
        m_connected = true;
    if (name == L"close_Connection" && outcome == 0)
        m_connected = false;
    if (name == L"set_CommunicationEvents")
        setSwitches(kCommunicationSwitches);
    if (name == L"set_FirstProgressEvents")
        setSwitches(kFirstSwitches);
    if (name == L"set_SecondProgressEvents")
        setSwitches(kSecondSwitches);
    if (name == L"execute_Script_V1" && obeyScripts) {
        const std::wstring script = textOf(arguments[1]);
        if (script == L"DIE")
            ExitProcess(9);
        // rfind from position 0 is a test for a prefix, and 6 is the length of "RAISE ".
        if (script.rfind(L"RAISE ", 0) == 0)
            return raiseIn(exception, script.substr(6), false);
        if (script.rfind(L"RESULT ", 0) == 0) {
            // A number has to follow the prefix, or stoi throws. "RESULT 12" returns 12 and sets
            // lastError to "error 12"; "RESULT 0" clears it.
            const int32_t value = std::stoi(script.substr(7));
            lastError = value == 0 ? L"" : L"error " + std::to_wstring(value);
            return code(value);
        }
    }
    return code(outcome);
}

FakeDudeFactory::FakeDudeFactory(std::function<void(FakeDude&)> made)
    : m_made(std::move(made))
{
}

HRESULT FakeDudeFactory::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG FakeDudeFactory::AddRef()
{
    return ++m_references;
}

ULONG FakeDudeFactory::Release()
{
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT FakeDudeFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* dude = new FakeDude;
    ++made;
    // Runs before the client gets its pointer, so scripting set here already applies to the first
    // call.
    if (m_made)
        m_made(*dude);
    const HRESULT status = dude->QueryInterface(iid, object);
    // Gives up the reference the object was born with, leaving the client's alone. If the
    // interface was refused, this destroys the object and onDestroy runs.
    dude->Release();
    return status;
}

// Keeps no count, so a lock does not prolong the factory's life.
HRESULT FakeDudeFactory::LockServer(BOOL)
{
    return S_OK;
}

// The "VIOLATION " prefix goes to onCall only, which gets accepted calls through the same
// function.
void FakeDude::violation(const std::string& text)
{
    violations.push_back(text);
    if (onCall)
        onCall("VIOLATION " + text);
}

} // namespace plukora::wintest
