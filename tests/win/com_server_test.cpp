// The COM client against the fake driver in a process of its own, registered as the driver's class
// (HKLM: Wine looks up classes there, not under HKCU), as the program meets the vendor's server.
#include "core/errors.h"
#include "driver/com/com_driver.h"
#include "tests/win/every_operation.h"

#include <windows.h>

#include <objbase.h>

#include <gmock/gmock.h>

#include <functional>
#include <ostream>
#include <sstream>

namespace plukora::wintest {

namespace {

using ::testing::Eq;
using ::testing::Gt;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::ThrowsMessage;

constexpr DWORD kDeadlineMs = 30'000;

std::wstring besideTheTests(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path);
    return text.substr(0, text.rfind(L'\\') + 1) + name;
}

// The stand-in built as a 64-bit program like the tests, and as a 32-bit one, as the vendor's
// driver may be.
const wchar_t* const kServer64 = L"plukora_fake_dude_server.exe";
const wchar_t* const kServer32 = L"plukora_fake_dude_server32.exe";

std::wstring serverPath(const wchar_t* server = kServer64)
{
    return besideTheTests(server);
}

std::wstring classKey()
{
    wchar_t clsid[64] = {};
    StringFromGUID2(com::kClsidCFD_DUDE, clsid, 64);
    return std::wstring(L"Software\\Classes\\CLSID\\") + clsid;
}

bool registerServer(const wchar_t* server = kServer64)
{
    HKEY key = nullptr;
    const std::wstring path = classKey() + L"\\LocalServer32";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const std::wstring command = L"\"" + serverPath(server) + L"\"";
    const LSTATUS status
        = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         DWORD((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

void unregisterServer()
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey().c_str());
}

// The server's log, split into "<process id>" and "<event>".
struct Line {
    std::string process;
    std::string event;
};

std::vector<Line> serverLog()
{
    std::vector<Line> lines;
    HANDLE file = CreateFileW(besideTheTests(L"plukora_fake_dude_server.log").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lines;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            lines.push_back({line.substr(0, space), line.substr(space + 1)});
    }
    return lines;
}

bool logHas(const std::string& process, const std::string& event)
{
    for (const Line& line : serverLog())
        if ((process.empty() || line.process == process) && line.event == event)
            return true;
    return false;
}

// Polls the log: the server writes it from its own process.
bool waitForLog(const std::string& process, const std::string& event)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kDeadlineMs) {
        if (logHas(process, event))
            return true;
        Sleep(50);
    }
    return false;
}

// The calls one object of one server process saw, in order.
std::vector<std::string> callsOf(const std::string& process, const std::string& object)
{
    std::vector<std::string> calls;
    const std::string prefix = object + " ";
    for (const Line& line : serverLog()) {
        if (line.process != process || line.event.rfind(prefix, 0) != 0)
            continue;
        const std::string event = line.event.substr(prefix.size());
        if (event != "created" && event != "destroyed")
            calls.push_back(event);
    }
    return calls;
}

// The process that made the object that logged `firstCall` last.
std::string processOfLast(const std::string& call)
{
    std::string process;
    for (const Line& line : serverLog())
        if (line.event.size() > call.size()
            && line.event.compare(line.event.size() - call.size(), call.size(), call) == 0)
            process = line.process;
    return process;
}

// Each case starts with the class registered, no server running and an empty log, and ends with
// the class unregistered.
struct ServerFixture {
    explicit ServerFixture(const wchar_t* server = kServer64)
    {
        com::enterComApartment();
        DeleteFileW(besideTheTests(L"plukora_fake_dude_server.log").c_str());
        registered = registerServer(server);
    }
    ~ServerFixture() { unregisterServer(); }
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    bool registered = false;
};

} // namespace

namespace {

void everyOperationAcrossProcesses(const wchar_t* serverFile, const char* bits)
{
    ServerFixture f(serverFile);
    ASSERT_TRUE(f.registered);
    EXPECT_TRUE(com::isComClassRegistered());

    TCFD_DUDE dude(com::comDriverBinder());
    const Outcomes out = callEveryOperation(*dude.operator->());
    const std::string server = processOfLast("set_TransportType(i32:1)");
    ASSERT_FALSE(server.empty());
    EXPECT_NE(server, std::to_string(GetCurrentProcessId()));
    EXPECT_TRUE(logHas(server, bits));
    EXPECT_EQ(callsOf(server, "#1"), everyOperationCalls());
    EXPECT_FALSE(logHas("", "#1 VIOLATION"));
    EXPECT_EQ(out.flags, everyOperationFlags());

    // Results and texts that the server chose come back; its exception text reaches the error.
    EXPECT_EQ(dude->execute_Script_V1(0, u"RESULT -112"), -112);
    EXPECT_TRUE(dude->lastError_Message() == u"error -112");
    EXPECT_THAT([&] { dude->execute_Script_V1(0, u"RAISE Capacul imprimantei este deschis ș"); },
                ThrowsMessage<DriverError>(Eq("Capacul imprimantei este deschis \xC8\x99")));
    EXPECT_EQ(dude->execute_Script_V1(0, u"RESULT 0"), 0);

    // Disconnect lets the object go; its server then ends, and the next call binds a new one.
    dude.Disconnect();
    EXPECT_TRUE(waitForLog(server, "#1 destroyed"));
    EXPECT_TRUE(waitForLog(server, "exit"));
    EXPECT_EQ(dude->set_TransportType(2), 0);
    const std::string second = processOfLast("set_TransportType(i32:2)");
    EXPECT_TRUE(!second.empty() && second != server);
    EXPECT_TRUE(logHas(second, "#1 created"));
    dude.Disconnect();
    EXPECT_TRUE(waitForLog(second, "exit"));
}

// Whether this Wine runs 32-bit programs: it needs 32-bit Wine, and a kernel that runs 32-bit code.
bool runs32BitServer()
{
    std::wstring command = L"\"" + serverPath(kServer32) + L"\" -probe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, kDeadlineMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

const char* const kNo32Bit
    = "this Wine runs no 32-bit programs (no wine32, or a kernel without 32-bit support)";

} // namespace

TEST(ComServer, NewInstanceCarriesEveryOperationAcrossProcesses)
{
    everyOperationAcrossProcesses(kServer64, "64-bit");
}

// A 32-bit driver reached from the 64-bit program: COM marshals the calls across the bit widths.
TEST(ComServer, 32BitServerCarriesEveryOperation)
{
    if (!runs32BitServer())
        GTEST_SKIP() << kNo32Bit;
    everyOperationAcrossProcesses(kServer32, "32-bit");
}

namespace {

// The driver's process dies in the middle of a call: that call fails with an error naming it, one
// notice tells of it, and the next call starts and binds a new server, with no Stop connection.
void serverDiesMidCall(const wchar_t* serverFile)
{
    ServerFixture f(serverFile);
    ASSERT_TRUE(f.registered);
    std::vector<std::string> notices;
    TCFD_DUDE dude(
        com::comDriverBinder(com::kClsidCFD_DUDE, [&](const std::string& line) { notices.push_back(line); }));
    EXPECT_EQ(dude->set_TransportType(1), 0);
    const std::string first = processOfLast("set_TransportType(i32:1)");
    ASSERT_FALSE(first.empty());
    EXPECT_THAT([&] { dude->execute_Script_V1(0, u"DIE"); },
                ThrowsMessage<DriverError>(HasSubstr("execute_Script_V1")));
    EXPECT_EQ(notices.size(), size_t(1));
    EXPECT_TRUE(dude.isBound());

    EXPECT_EQ(dude->set_TransportType(2), 0);
    const std::string second = processOfLast("set_TransportType(i32:2)");
    EXPECT_TRUE(!second.empty() && second != first);
    EXPECT_EQ(dude->execute_Script_V1(0, u"RESULT 0"), 0);
    EXPECT_EQ(notices.size(), size_t(1));
    dude.Disconnect();
    EXPECT_TRUE(waitForLog(second, "exit"));
}

} // namespace

TEST(ComServer, ServerThatDiesMidCallIsBoundAfreshByTheNextCall)
{
    serverDiesMidCall(kServer64);
}

TEST(ComServer, 32BitServerThatDiesMidCallIsBoundAfreshByTheNextCall)
{
    if (!runs32BitServer())
        GTEST_SKIP() << kNo32Bit;
    serverDiesMidCall(kServer32);
}

TEST(ComServer, RunningInstanceIsBoundBeforeANewOne)
{
    ServerFixture f;
    ASSERT_TRUE(f.registered);

    std::wstring command = L"\"" + serverPath() + L"\" -running";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    const std::string pid = std::to_string(process.dwProcessId);
    const bool ready = waitForLog(pid, "running #1");
    EXPECT_TRUE(ready);

    if (ready) {
        TCFD_DUDE dude(com::comDriverBinder());
        EXPECT_EQ(dude->set_TransportType(1), 0);
        EXPECT_EQ(dude->open_Connection(), 0);
        dude.Disconnect();
        // Bound again after Disconnect: the same running object, still connected.
        EXPECT_TRUE(dude->connected_ToDevice());
        dude.Disconnect();
        EXPECT_EQ(callsOf(pid, "#1"), (std::vector<std::string>{"set_TransportType(i32:1)",
                                                                "open_Connection()", "connected_ToDevice?"}));
        EXPECT_FALSE(logHas("", "#2 created"));
        EXPECT_FALSE(logHas(pid, "#1 destroyed"));
    }

    HANDLE quit = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"plukora-fake-dude-quit");
    if (quit) {
        SetEvent(quit);
        CloseHandle(quit);
    }
    if (WaitForSingleObject(process.hProcess, kDeadlineMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the running server did not end";
        TerminateProcess(process.hProcess, 1);
    }
    EXPECT_TRUE(logHas(pid, "#1 destroyed"));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TEST(ComServer, DriverClassUnregisteredIsABindingError)
{
    ServerFixture f;
    unregisterServer();
    EXPECT_FALSE(com::isComClassRegistered());
    TCFD_DUDE dude(com::comDriverBinder());
    EXPECT_THAT([&] { dude->set_TransportType(1); }, ThrowsMessage<DriverError>(SizeIs(Gt(3u))));
    EXPECT_TRUE(serverLog().empty());
}

} // namespace plukora::wintest
