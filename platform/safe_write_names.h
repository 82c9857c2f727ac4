#pragma once
// The temporary names of writeFileReplacing, shared by its per-OS parts.
#include <QString>

namespace plukora {

// The name for the `attempt`th try (from 0) at writing the target `targetFileName`: the first is
// temporaryNameFor(targetFileName), every later one random.
QString temporaryName(const QString& targetFileName, int attempt);

} // namespace plukora
