#pragma once
// The wildcards of a folder search, as Windows reads them in a name pattern such as "*.inp".
#include <QStringView>

namespace plukora {

// Windows wildcards: '*' any run of characters, '?' any one; everything else stands for itself,
// compared without regard to case.
bool matchesWildcard(QStringView name, QStringView pattern);

} // namespace plukora
