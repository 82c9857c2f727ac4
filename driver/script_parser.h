#pragma once
// The driver's script language: one command per line, "CMD" or "CMD,DATA", CMD a decimal command
// number; in DATA both "\t" and "[\t]" stand for a TAB, since scripts from different programs use
// either. Blank lines are skipped.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace plukora {

struct ScriptCommand {
    int lineNumber = 0; // 1-based, counting blank lines too, so that it matches the file
    int command = 0;
    QByteArray data; // Windows-1250, escapes already replaced
};

// The commands of a whole script, kept flat: the data of every line in one array beside a small
// record per line. A PLU table of millions of lines then costs little more than its data, where an
// object and an allocation per line cost twice as much again.
class ScriptCommands {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ScriptCommand;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ScriptCommand;

        const_iterator() = default;
        const_iterator(const ScriptCommands* owner, size_t index)
            : m_owner(owner)
            , m_index(index)
        {
        }
        ScriptCommand operator*() const { return (*m_owner)[m_index]; }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const const_iterator& other) const = default;

    private:
        const ScriptCommands* m_owner = nullptr;
        size_t m_index = 0;
    };

    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // The data of the command it gives refer to this object's storage and stay valid as long as it
    // lives unchanged.
    ScriptCommand operator[](size_t index) const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Room for `commands` commands with `dataBytes` bytes of data in all; pages that stay unused
    // cost address space only.
    void reserve(size_t commands, qsizetype dataBytes);
    void append(int lineNumber, int command, QByteArrayView data);
    // Gives the storage back.
    void clear();

private:
    struct Entry {
        qsizetype end; // where its data end in m_data; they start where the previous entry's end
        int32_t lineNumber;
        uint16_t command;
    };

    QByteArray m_data;
    std::vector<Entry> m_entries;
};

struct ParsedScript {
    ScriptCommands commands;
    // Set on the first malformed line: its number (1-based) and what is wrong with it, in words.
    int errorLine = 0;
    QString error;
    QString errorLineText; // the line as written, shortened when long

    bool ok() const { return errorLine == 0; }
};

// Parses the whole script; lines may end in CR LF, LF or CR. `maxDataBytes` is the most a frame to
// the device can carry.
ParsedScript parseScript(QStringView text, qsizetype maxDataBytes);

} // namespace plukora
