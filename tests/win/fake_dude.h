#pragma once
// A stand-in for the vendor's driver object: an IDispatch that knows the driver's members and is
// strict about how it is called. Each member is reached only with a call whose flags include its own
// kind (method, property read or property write: an automation server takes a call flagged as both
// method and read for either), with exactly its arguments, last first, each of exactly its
// declared type and a boolean only as -1 or 0; anything else is refused with the status a real
// automation server gives and recorded as a violation. Every accepted call is recorded as text:
//   set_TCPIP("10.0.0.7", u16:4999)   a method, integers as i32:N, the port as u16:N
//   connected_ToDevice?               a property read
//   zRange_StartValue=i32:3           a property write
#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace plukora::wintest {

class FakeDude final : public IDispatch {
public:
    FakeDude();
    virtual ~FakeDude();

    // Scripted behaviour, by member name.
    struct Raise {
        HRESULT status = DISP_E_EXCEPTION;
        std::wstring description; // sent in EXCEPINFO when status is DISP_E_EXCEPTION
        bool deferred = false; // leave the description to the deferred fill-in
    };
    std::map<std::wstring, int32_t> results; // what a method returns; 0 when absent
    std::map<std::wstring, Raise> raises;
    std::wstring lastError;
    // How a real driver's type library may differ from the members as the client expects them:
    std::set<std::wstring> emptyResults; // these answer S_OK and leave the result empty
    std::set<std::wstring> readsAsMethods; // these reads are declared as methods
    std::map<std::wstring, std::vector<VARTYPE>> declaredParameters; // other parameter types
    // When set, execute_Script_V1 obeys its text: "RESULT n" returns n and sets lastError to
    // "error n"; "RAISE text" raises with that description; "DIE" ends the server's process in the
    // middle of the call. Used by the out-of-process server.
    bool obeyScripts = false;

    std::vector<std::string> calls;
    std::vector<std::string> violations;
    int lookups = 0; // GetIDsOfNames calls
    std::function<void(const std::string&)> onCall; // sees each recorded call

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* badArgument) override;

    ULONG references() const { return m_references; }
    // Called when the last reference goes, before the object deletes itself.
    std::function<void()> onDestroy;

private:
    void violation(const std::string& text);
    HRESULT run(const std::wstring& name, const std::vector<VARIANT*>& arguments, VARIANT* result,
                EXCEPINFO* exception);

    ULONG m_references = 1;
    std::map<std::wstring, bool> m_switches;
    bool m_connected = false;
};

// Makes a new FakeDude for each CreateInstance, handed to `made` before it is returned.
class FakeDudeFactory final : public IClassFactory {
public:
    explicit FakeDudeFactory(std::function<void(FakeDude&)> made);
    virtual ~FakeDudeFactory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    int made = 0;

private:
    std::function<void(FakeDude&)> m_made;
    ULONG m_references = 1;
};

std::string narrow(const std::wstring& text);

} // namespace plukora::wintest
