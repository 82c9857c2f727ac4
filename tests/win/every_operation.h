#pragma once
// One pass over every operation of the driver interface with distinct values, and the calls a strict
// fake must see for it, in order, with the argument types on the wire.
#include "core/dude_driver.h"

#include <string>
#include <vector>

namespace plukora::wintest {

struct Outcomes {
    std::vector<int32_t> codes;
    std::vector<bool> flags;
    std::u16string lastError;
};

inline Outcomes callEveryOperation(DudeDriver& driver)
{
    Outcomes out;
    out.codes.push_back(driver.set_TransportType(kTransportSerial));
    out.codes.push_back(driver.set_RS232(3, 115200));
    out.codes.push_back(driver.set_TransportType(kTransportTcpIp));
    out.codes.push_back(driver.set_TCPIP(u"192.168.1.101", 65535));
    out.codes.push_back(driver.open_Connection());
    out.flags.push_back(driver.connected_ToDevice());
    out.codes.push_back(driver.execute_Script_V1(0, u"48,1,0000,1\r\n56\r\n"));
    out.lastError = driver.lastError_Message();
    out.codes.push_back(driver.set_Download_Path(u"c:\\zorva4anaf\\Z ș"));
    out.codes.push_back(driver.set_CommunicationEvents(true, false, true, false, true, false));
    out.codes.push_back(driver.set_FirstProgressEvents(false, true, false, true));
    out.codes.push_back(driver.set_SecondProgressEvents(true, true, false, false));
    out.flags.push_back(driver.active_OnSendCommand());
    out.flags.push_back(driver.active_OnWait());
    out.flags.push_back(driver.active_OnReceiveAnswer());
    out.flags.push_back(driver.active_OnStatusChange());
    out.flags.push_back(driver.active_OnError());
    out.flags.push_back(driver.active_OnFirstProgress_Init());
    out.flags.push_back(driver.active_OnFirstProgress_Loop());
    out.flags.push_back(driver.active_OnFirstProgress_Complete());
    out.flags.push_back(driver.active_OnSecondProgress_Init());
    out.flags.push_back(driver.active_OnSecondProgress_Loop());
    out.flags.push_back(driver.active_OnSecondProgress_Complete());
    driver.set_zRange_StartValue(-2);
    driver.set_zRange_EndValue(2147483647);
    driver.set_DateRange_StartValue(u"01-02-26 08:00:00");
    driver.set_DateRange_EndValue(u"28-02-26 23:59:59");
    out.codes.push_back(driver.download_ANAF_ZRange());
    out.codes.push_back(driver.download_ANAF_DTRange());
    out.codes.push_back(driver.close_Connection());
    out.flags.push_back(driver.connected_ToDevice());
    return out;
}

inline const std::vector<std::string>& everyOperationCalls()
{
    static const std::vector<std::string> calls = {
        "set_TransportType(i32:1)",
        "set_RS232(i32:3, i32:115200)",
        "set_TransportType(i32:2)",
        "set_TCPIP(\"192.168.1.101\", u16:65535)",
        "open_Connection()",
        "connected_ToDevice?",
        "execute_Script_V1(i32:0, \"48,1,0000,1\\r\\n56\\r\\n\")",
        "lastError_Message?",
        "set_Download_Path(\"c:\\zorva4anaf\\Z \xC8\x99\")",
        "set_CommunicationEvents(true, false, true, false, true, false)",
        "set_FirstProgressEvents(false, true, false, true)",
        "set_SecondProgressEvents(true, true, false, false)",
        "active_OnSendCommand?",
        "active_OnWait?",
        "active_OnReceiveAnswer?",
        "active_OnStatusChange?",
        "active_OnError?",
        "active_OnFirstProgress_Init?",
        "active_OnFirstProgress_Loop?",
        "active_OnFirstProgress_Complete?",
        "active_OnSecondProgress_Init?",
        "active_OnSecondProgress_Loop?",
        "active_OnSecondProgress_Complete?",
        "zRange_StartValue=i32:-2",
        "zRange_EndValue=i32:2147483647",
        "DateRange_StartValue=\"01-02-26 08:00:00\"",
        "DateRange_EndValue=\"28-02-26 23:59:59\"",
        "download_ANAF_ZRange()",
        "download_ANAF_DTRange()",
        "close_Connection()",
        "connected_ToDevice?",
    };
    return calls;
}

// The switches as set by the pass above, then connected before and after close.
inline const std::vector<bool>& everyOperationFlags()
{
    static const std::vector<bool> flags = {true, // connected after open
                                            true,  false, true,  false, true, // communication
                                            false, true,  false, // first progress
                                            true,  true,  false, // second progress
                                            false}; // connected after close
    return flags;
}

} // namespace plukora::wintest
