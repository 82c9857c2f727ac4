#pragma once
// A fiscal receipt as a shop program drops it, and what a simulated register executes of it, as
// commandsReceived (register_journal.h) shows it.
#include <QByteArray>

#include <string>
#include <vector>

namespace plukora::test {

// Opens a fiscal receipt, sells one `article` at 2.50, pays it in cash and closes the receipt.
inline QByteArray receiptScript(const char* article)
{
    return QByteArray("48,1[\\t]0001[\\t]1[\\t]\r\n49,") + article
           + "[\\t]1[\\t]2.50[\\t]\r\n53,0[\\t][\\t]\r\n56\r\n";
}

inline std::vector<std::string> receiptCommands(const char* article)
{
    return {"48 1<TAB>0001<TAB>1<TAB> -> ok", "49 " + std::string(article) + "<TAB>1<TAB>2.50<TAB> -> ok",
            "53 0<TAB><TAB> -> ok", "56  -> ok"};
}

// The commands of the receipts of `articles`, one after another.
inline std::vector<std::string> receiptCommands(std::initializer_list<const char*> articles)
{
    std::vector<std::string> all;
    for (const char* article : articles) {
        const std::vector<std::string> one = receiptCommands(article);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

} // namespace plukora::test
