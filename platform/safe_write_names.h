#pragma once
// The temporary names of writeFileReplacing, shared by its per-OS parts.
#include <QString>

namespace plukora {

// ".plukora-<16 hex digits>.tmp": 27 characters, so it fits wherever the target's own name fits.
QString temporaryNameFor(quint64 tag);
// A fresh random one (or the one a test fixed).
QString nextTemporaryName();

} // namespace plukora
