#pragma once
// What the simulator's tests share: the names they use and a one-line way to set options.
#include "sim/register_simulator.h"
#include "tests/sim/raw_client.h"

namespace plukora::sim::test {

// options([](SimulatorOptions& o) { o.nakEvery = 2; })
template <typename Set>
SimulatorOptions options(Set set)
{
    SimulatorOptions o;
    set(o);
    return o;
}

} // namespace plukora::sim::test

using namespace plukora;
using namespace plukora::sim;
using plukora::protocol::Status;
using plukora::sim::test::Exchange;
using plukora::sim::test::options;
using plukora::sim::test::RawClient;
namespace err = plukora::protocol::error;
