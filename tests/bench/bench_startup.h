#pragma once
#include <optional>

namespace plukora {

// In the start-up benchmark's child mode ("--startup-child bare|plukora"), shows a window and returns
// the exit code; otherwise nothing.
std::optional<int> runStartupChild(int argc, char** argv);

} // namespace plukora
