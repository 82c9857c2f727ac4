#pragma once
// What a simulated register executed of the PLU lines it was sent: a frame sent again under the same
// SEQ is answered from the register's memory, not executed, and is not counted.
#include "base/register_commands.h"
#include "sim/register_simulator.h"

#include <map>

namespace plukora::test {

// The PLU numbers the register executed, each with how many times.
inline std::map<int, int> executedArticles(const sim::RegisterSimulator& simulator)
{
    std::map<int, int> counts;
    for (const sim::JournalEntry& entry : simulator.journal()) {
        if (entry.command == command::kArticles && !entry.repeated && entry.errorCode == 0)
            ++counts[entry.data.section(u'\t', 1, 1).toInt()];
    }
    return counts;
}

} // namespace plukora::test
