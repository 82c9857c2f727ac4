// A local COM server that stands in for the vendor's driver, for the tests of the client across
// process boundaries. Started by COM (with -Embedding) it serves new objects and ends when the last
// one is released; started by a test with -running, it also registers one object as the running
// instance and ends when the test sets the event "plukora-fake-dude-quit". It never runs longer than
// a minute, whatever happens to its clients. Started with -probe, it ends at once with code 0.
//
// Every event goes to the log file beside the program (plukora_fake_dude_server.log) as a line
// "<process id> <event>": "#n created", "#n <call>" (see fake_dude.h), "#n destroyed", "running #n",
// "exit", and first "64-bit" or "32-bit", as it was built.
#include "driver/com/com_driver.h"
#include "tests/win/fake_dude.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <string>

namespace {

using plukora::wintest::FakeDude;
using plukora::wintest::FakeDudeFactory;

constexpr DWORD kLifetimeMs = 60'000;

// Beside the program, under one name whichever build (64 or 32 bits) writes it: the tests read that one.
std::wstring logPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path);
    return text.substr(0, text.find_last_of(L"\\/") + 1) + L"plukora_fake_dude_server.log";
}

void log(const std::string& event)
{
    const std::string line = std::to_string(GetCurrentProcessId()) + " " + event + "\n";
    HANDLE file = CreateFileW(logPath().c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
}

int objectsMade = 0;

void prepare(FakeDude& dude)
{
    const std::string tag = "#" + std::to_string(++objectsMade);
    dude.obeyScripts = true;
    dude.onCall = [tag](const std::string& call) { log(tag + " " + call); };
    CoAddRefServerProcess();
    dude.onDestroy = [tag] {
        log(tag + " destroyed");
        // The last object gone: COM has stopped handing out new ones, so the server may end.
        if (CoReleaseServerProcess() == 0)
            PostQuitMessage(0);
    };
    log(tag + " created");
}

} // namespace

int main()
{
    const std::wstring commandLine(GetCommandLineW());
    // -probe: only shows that this program can start here (a 32-bit one needs 32-bit Wine).
    if (commandLine.find(L"-probe") != std::wstring::npos)
        return 0;
    const bool running = commandLine.find(L"-running") != std::wstring::npos;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    log(std::to_string(sizeof(void*) * 8) + "-bit");

    auto* factory = new FakeDudeFactory(prepare);
    DWORD factoryCookie = 0;
    if (FAILED(CoRegisterClassObject(plukora::com::kClsidCFD_DUDE, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &factoryCookie))) {
        log("cannot register the class");
        return 3;
    }

    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, L"plukora-fake-dude-quit");
    DWORD activeCookie = 0;
    if (running) {
        auto* instance = new FakeDude;
        prepare(*instance);
        if (FAILED(RegisterActiveObject(instance, plukora::com::kClsidCFD_DUDE, ACTIVEOBJECT_STRONG,
                                        &activeCookie))) {
            log("cannot register the running instance");
            return 4;
        }
        instance->Release();
        log("running #1");
    }

    const DWORD start = GetTickCount();
    bool done = false;
    while (!done) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kLifetimeMs) {
            log("lifetime over");
            break;
        }
        const DWORD woke = MsgWaitForMultipleObjects(1, &quit, FALSE, kLifetimeMs - elapsed, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0 && running) {
            // The running instance goes first; its release may end the loop through WM_QUIT.
            RevokeActiveObject(activeCookie, nullptr);
            activeCookie = 0;
            ResetEvent(quit);
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                done = true;
                break;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (activeCookie)
        RevokeActiveObject(activeCookie, nullptr);
    CoRevokeClassObject(factoryCookie);
    factory->Release();
    CloseHandle(quit);
    log("exit");
    CoUninitialize();
    return 0;
}
