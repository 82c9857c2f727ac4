#pragma once
#include <optional>

namespace plukora {

// In the start-up benchmark's child mode ("--startup-child bare|plukora"), shows a window and returns
// the exit code; otherwise nothing.
std::optional<int> runStartupChild(int argc, char** argv);
// In the STOP benchmark's child mode ("--stop-child stuck|idle PREFIX"), clicks STOP and returns the
// exit code; otherwise nothing.
std::optional<int> runStopChild(int argc, char** argv);

} // namespace plukora
