#pragma once
// A recording driver: every call in order with its arguments, scripted results, raised errors and
// failure texts. The driver object binds to it through binder(); each binding and each release is
// recorded as a call too ("bind", "release").
#include "core/dude_driver.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace plukora::test {

class FakeDriver {
public:
    DriverBinder binder();

    // Results: a queued result is used once; otherwise the fixed one; otherwise 0.
    void setResult(const std::string& operation, int32_t result) { m_fixed[operation] = result; }
    void queueResult(const std::string& operation, int32_t result) { m_queued[operation].push_back(result); }
    // The next calls of `operation` throw DriverError(message).
    void raiseOn(const std::string& operation, const std::string& message) { m_raise[operation] = message; }
    void stopRaising(const std::string& operation) { m_raise.erase(operation); }

    // Calls as text, "open_Connection()", "set_TCPIP(10.0.0.1, 3999)".
    std::vector<std::string> calls;
    // The texts handed to execute_Script_V1, in order.
    std::vector<std::u16string> scripts;
    std::u16string lastError;
    // Follows open_Connection and close_Connection when they succeed; tests may set it.
    bool connected = false;
    // What statusWarnings answers. Not recorded as a call: the program asks it after every script.
    std::vector<std::u16string> warnings;
    // When false, binding yields no interface.
    bool bindable = true;
    // Runs at every call, once it is recorded: a register that takes its time.
    std::function<void(const std::string& operation)> onCall;
    // Runs inside execute_Script_V1 before the result is chosen.
    std::function<void(const std::u16string&)> onScript;

    // Internal: used by the bound proxies.
    int32_t call(const std::string& text, const std::string& operation);
    void record(const std::string& text, const std::string& operation);
    bool events[11] = {};

private:
    std::map<std::string, int32_t> m_fixed;
    std::map<std::string, std::deque<int32_t>> m_queued;
    std::map<std::string, std::string> m_raise;
};

} // namespace plukora::test
