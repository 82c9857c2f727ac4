// The COM client against an in-process fake of the driver object.
#include "core/errors.h"
#include "driver/com/com_driver.h"
#include "tests/win/every_operation.h"
#include "tests/win/fake_dude.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <gmock/gmock.h>

#include <functional>
#include <ostream>

namespace plukora::wintest {

namespace {

using com::ComDudeDriver;
using ::testing::Eq;
using ::testing::Gt;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::ThrowsMessage;

// Holds one reference of its own to the fake, so that it can be inspected after the driver let go.
struct Fixture {
    Fixture()
    {
        com::enterComApartment();
        fake->AddRef();
    }
    ~Fixture() { fake->Release(); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // The driver takes over the fake's first reference.
    ComDudeDriver driver() { return ComDudeDriver(fake); }

    FakeDude* fake = new FakeDude;
};

CLSID freshClsid()
{
    CLSID clsid{};
    CoCreateGuid(&clsid);
    return clsid;
}

// An object that lives in the running-object table but offers no IDispatch.
class Bare final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    ULONG m_references = 1;
};

} // namespace

TEST(ComClient, EveryOperationReachesTheServerInOrderWithItsTypes)
{
    Fixture f;
    f.fake->results[L"set_RS232"] = -7;
    f.fake->results[L"download_ANAF_DTRange"] = 101;
    f.fake->lastError = L"Nu există hârtie";
    Outcomes out;
    {
        ComDudeDriver driver = f.driver();
        out = callEveryOperation(driver);
    }
    EXPECT_EQ(f.fake->violations, std::vector<std::string>{});
    EXPECT_EQ(f.fake->calls, everyOperationCalls());
    EXPECT_EQ(out.codes, (std::vector<int32_t>{0, -7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 101, 0}));
    EXPECT_EQ(out.flags, everyOperationFlags());
    EXPECT_TRUE(out.lastError == u"Nu există hârtie");
    // The driver has let go of its reference; only the fixture's is left.
    EXPECT_EQ(f.fake->references(), 1ul);
}

TEST(ComClient, ServerFailuresRaiseTheServersText)
{
    struct Row {
        const wchar_t* member;
        FakeDude::Raise raise;
        std::string expected; // empty: any text naming the failure
        std::function<void(ComDudeDriver&)> call;
    };
    const std::vector<Row> rows = {
        {L"open_Connection",
         {DISP_E_EXCEPTION, L"Portul COM3 nu poate fi deschis", false},
         "Portul COM3 nu poate fi deschis",
         [](ComDudeDriver& d) { d.open_Connection(); }},
        {L"execute_Script_V1",
         {DISP_E_EXCEPTION, L"Eroare în linia 2", true},
         "Eroare \xC3\xAEn linia 2",
         [](ComDudeDriver& d) { d.execute_Script_V1(0, u"x"); }},
        {L"active_OnWait",
         {DISP_E_EXCEPTION, L"Citire interzisă", false},
         "Citire interzis\xC4\x83",
         [](ComDudeDriver& d) { d.active_OnWait(); }},
        {L"zRange_StartValue",
         {DISP_E_EXCEPTION, L"Valoare greșită", false},
         "Valoare gre\xC8\x99it\xC4\x83",
         [](ComDudeDriver& d) { d.set_zRange_StartValue(1); }},
        {L"lastError_Message",
         {DISP_E_EXCEPTION, L"", false},
         "",
         [](ComDudeDriver& d) { d.lastError_Message(); }},
        {L"set_TCPIP",
         {E_ACCESSDENIED, L"", false},
         "",
         [](ComDudeDriver& d) { d.set_TCPIP(u"10.0.0.1", 1); }},
    };
    for (const Row& row : rows) {
        Fixture f;
        f.fake->raises[row.member] = row.raise;
        ComDudeDriver driver = f.driver();
        std::string message;
        try {
            row.call(driver);
            ADD_FAILURE() << "no error from " << narrow(row.member);
        } catch (const DriverError& error) {
            message = error.what();
        }
        if (!row.expected.empty())
            EXPECT_EQ(message, row.expected);
        else
            EXPECT_GT(message.size(), 3u);
        if (row.raise.status != DISP_E_EXCEPTION)
            EXPECT_THAT(message, HasSubstr("set_TCPIP"));
        EXPECT_EQ(f.fake->violations, std::vector<std::string>{});

        // A failed call leaves the binding usable.
        f.fake->raises.clear();
        EXPECT_EQ(driver.close_Connection(), 0);
    }
}

// How a real driver may differ from the fake's usual manners, each against the client's answer.
TEST(ComClient, BehavioursOfARealDriver)
{
    struct Row {
        const char* what;
        std::function<void(FakeDude&)> arrange;
        std::function<void(ComDudeDriver&)> call;
        std::vector<std::string> inMessage; // empty: the call succeeds
    };
    const std::vector<Row> rows = {
        {"a code answered with nothing",
         [](FakeDude& fake) { fake.emptyResults.insert(L"open_Connection"); },
         [](ComDudeDriver& d) { d.open_Connection(); },
         {"open_Connection", "no value"}},
        {"a switch answered with nothing",
         [](FakeDude& fake) { fake.emptyResults.insert(L"connected_ToDevice"); },
         [](ComDudeDriver& d) { d.connected_ToDevice(); },
         {"connected_ToDevice", "no value"}},
        {"a text answered with nothing",
         [](FakeDude& fake) { fake.emptyResults.insert(L"lastError_Message"); },
         [](ComDudeDriver& d) { d.lastError_Message(); },
         {"lastError_Message", "no value"}},
        {"reads declared as methods",
         [](FakeDude& fake) {
             fake.readsAsMethods = {L"connected_ToDevice", L"lastError_Message", L"active_OnWait"};
             fake.lastError = L"gata";
         },
         [](ComDudeDriver& d) {
             EXPECT_FALSE(d.connected_ToDevice());
             EXPECT_FALSE(d.active_OnWait());
             EXPECT_TRUE(d.lastError_Message() == u"gata");
         },
         {}},
        {"the second argument of another type",
         [](FakeDude& fake) {
             fake.declaredParameters[L"set_RS232"] = {VT_I4, VT_BSTR};
         },
         [](ComDudeDriver& d) { d.set_RS232(1, 115200); },
         {"set_RS232", "argument 2"}},
        {"the first argument of another type",
         [](FakeDude& fake) {
             fake.declaredParameters[L"set_TCPIP"] = {VT_I4, VT_UI2};
         },
         [](ComDudeDriver& d) { d.set_TCPIP(u"10.0.0.1", 4999); },
         {"set_TCPIP", "argument 1"}},
    };
    for (const Row& row : rows) {
        Fixture f;
        row.arrange(*f.fake);
        ComDudeDriver driver = f.driver();
        std::string message;
        try {
            row.call(driver);
        } catch (const DriverError& error) {
            message = error.what();
        }
        if (row.inMessage.empty()) {
            EXPECT_EQ(message, std::string());
            EXPECT_EQ(f.fake->violations, std::vector<std::string>{});
        }
        for (const std::string& part : row.inMessage)
            EXPECT_THAT(message, HasSubstr(part)) << row.what;
    }
}

// A server that has gone fails the call as any error does; the binding is dropped with one notice,
// and the next call binds afresh. Any other failure keeps the binding.
TEST(ComClient, ServerGoneDropsTheBindingAndTheNextCallBindsAfresh)
{
    com::enterComApartment();
    const std::vector<HRESULT> gone = {RPC_E_DISCONNECTED, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
                                       HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)};
    for (const HRESULT status : gone) {
        auto* first = new FakeDude;
        first->raises[L"execute_Script_V1"] = {status, L"", false};
        std::vector<FakeDude*> fresh;
        std::vector<std::string> notices;
        ComDudeDriver driver(
            first,
            [&]() -> IDispatch* {
                fresh.push_back(new FakeDude);
                fresh.back()->AddRef(); // one for the test, to read its calls
                return fresh.back();
            },
            [&](const std::string& line) { notices.push_back(line); });
        EXPECT_THAT([&] { driver.execute_Script_V1(0, u"x"); },
                    ThrowsMessage<DriverError>(HasSubstr("execute_Script_V1")));
        EXPECT_EQ(notices.size(), size_t(1));
        EXPECT_TRUE(fresh.empty());
        EXPECT_EQ(driver.set_TransportType(2), 0);
        EXPECT_EQ(driver.set_TransportType(1), 0);
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0]->calls,
                  (std::vector<std::string>{"set_TransportType(i32:2)", "set_TransportType(i32:1)"}));
        EXPECT_EQ(notices.size(), size_t(1));
        fresh[0]->Release();
    }

    // Refused for another reason: the same binding answers the next call, and nothing is told.
    Fixture f;
    f.fake->raises[L"open_Connection"] = {E_ACCESSDENIED, L"", false};
    int binds = 0;
    std::vector<std::string> notices;
    ComDudeDriver driver(
        f.fake,
        [&]() -> IDispatch* {
            ++binds;
            return nullptr;
        },
        [&](const std::string& line) { notices.push_back(line); });
    EXPECT_THROW(driver.open_Connection(), DriverError);
    EXPECT_EQ(driver.close_Connection(), 0);
    EXPECT_EQ(binds, 0);
    EXPECT_TRUE(notices.empty());
}

TEST(ComClient, UnknownMemberIsADriverErrorNamingIt)
{
    Fixture f;
    f.fake->AddRef();
    com::DispatchClient client(f.fake);
    EXPECT_THAT([&] { client.call(L"print_Duplicate", {}); },
                ThrowsMessage<DriverError>(HasSubstr("print_Duplicate")));
}

// The fake must catch a client that gets the order or the types wrong, or the pass above proves
// nothing.
TEST(ComClient, FakeRefusesArgumentsInDeclaredOrderAndLooseBooleans)
{
    Fixture f;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"set_TCPIP"), const_cast<LPOLESTR>(L"set_FirstProgressEvents")};
    DISPID ids[2] = {};
    ASSERT_EQ(f.fake->GetIDsOfNames(IID_NULL, &names[0], 1, 0, &ids[0]), S_OK);
    ASSERT_EQ(f.fake->GetIDsOfNames(IID_NULL, &names[1], 1, 0, &ids[1]), S_OK);

    VARIANTARG declaredOrder[2];
    declaredOrder[0].vt = VT_BSTR;
    declaredOrder[0].bstrVal = SysAllocString(L"10.0.0.1");
    declaredOrder[1].vt = VT_UI2;
    declaredOrder[1].uiVal = 4999;
    DISPPARAMS parameters{declaredOrder, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(f.fake->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr),
              DISP_E_TYPEMISMATCH);
    SysFreeString(declaredOrder[0].bstrVal);

    VARIANTARG switches[4];
    for (VARIANTARG& value : switches) {
        value.vt = VT_BOOL;
        value.boolVal = VARIANT_FALSE;
    }
    switches[2].boolVal = 1; // C's true, not automation's
    DISPPARAMS flags{switches, nullptr, 4, 0};
    EXPECT_EQ(f.fake->Invoke(ids[1], IID_NULL, 0, DISPATCH_METHOD, &flags, &result, nullptr, nullptr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(f.fake->Invoke(ids[1], IID_NULL, 0, DISPATCH_PROPERTYGET, &flags, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(f.fake->violations.size(), size_t(3));
    EXPECT_TRUE(f.fake->calls.empty());
}

TEST(ComBinding, RunningInstanceFirstThenANewOneAfterItIsGone)
{
    com::enterComApartment();
    const CLSID clsid = freshClsid();
    std::vector<FakeDude*> created;
    auto* factory = new FakeDudeFactory([&](FakeDude& made) { created.push_back(&made); });
    DWORD factoryCookie = 0;
    ASSERT_TRUE(SUCCEEDED(
        CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &factoryCookie)));

    auto* running = new FakeDude;
    DWORD activeCookie = 0;
    ASSERT_TRUE(SUCCEEDED(RegisterActiveObject(running, clsid, ACTIVEOBJECT_STRONG, &activeCookie)));

    TCFD_DUDE dude(com::comDriverBinder(clsid));
    EXPECT_EQ(dude->set_TransportType(2), 0);
    EXPECT_EQ(running->calls, std::vector<std::string>{"set_TransportType(i32:2)"});
    EXPECT_EQ(factory->made, 0);

    // After Disconnect the running instance is bound again, not a new one.
    dude.Disconnect();
    EXPECT_EQ(dude->open_Connection(), 0);
    EXPECT_EQ(running->calls.size(), size_t(2));
    EXPECT_EQ(factory->made, 0);
    dude.Disconnect();

    EXPECT_TRUE(SUCCEEDED(RevokeActiveObject(activeCookie, nullptr)));
    bool newOneGone = false;
    EXPECT_EQ(dude->set_TransportType(1), 0);
    ASSERT_EQ(created.size(), 1u);
    created[0]->onDestroy = [&] { newOneGone = true; };
    EXPECT_EQ(created[0]->calls, std::vector<std::string>{"set_TransportType(i32:1)"});
    EXPECT_EQ(running->calls.size(), size_t(2));
    dude.Disconnect();
    EXPECT_TRUE(newOneGone);
    EXPECT_EQ(running->references(), 1ul);
    running->Release();
    CoRevokeClassObject(factoryCookie);
}

TEST(ComBinding, UnregisteredClassIsABindingError)
{
    com::enterComApartment();
    const CLSID clsid = freshClsid();
    EXPECT_FALSE(com::isComClassRegistered(clsid));
    TCFD_DUDE dude(com::comDriverBinder(clsid));
    EXPECT_THAT([&] { dude->open_Connection(); }, ThrowsMessage<DriverError>(SizeIs(Gt(3u))));
    EXPECT_FALSE(dude.isBound());
}

TEST(ComBinding, ObjectWithoutDispatchLeavesTheDriverObjectUnbound)
{
    com::enterComApartment();
    const CLSID clsid = freshClsid();
    auto* bare = new Bare;
    DWORD cookie = 0;
    ASSERT_TRUE(SUCCEEDED(RegisterActiveObject(bare, clsid, ACTIVEOBJECT_STRONG, &cookie)));
    bare->Release();
    TCFD_DUDE dude(com::comDriverBinder(clsid));
    EXPECT_THAT([&] { dude->connected_ToDevice(); }, ThrowsMessage<DriverError>(Eq(kNotConnectedMessage)));
    RevokeActiveObject(cookie, nullptr);
}

} // namespace plukora::wintest
