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

namespace plukora {

struct ScriptCommand {
    int lineNumber = 0; // 1-based, counting blank lines too, so that it matches the file
    int command = 0;
    QByteArray data; // Windows-1250, escapes already replaced
};

// The commands of a whole script, kept as compact as they come, to be read in order as a script runs:
// one array of records, each the number of lines since the command before it, the command number and
// the data's length, as base-128 numbers of one byte each in nearly every script, and then the data.
// A script of millions of short lines ("56") then costs three bytes a line beside its text, and a PLU
// table little more than its data.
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
        ScriptCommand operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        // The place alone tells two iterators of one script apart; the end knows no line number.
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }

    private:
        friend class ScriptCommands;
        const_iterator(const char* at, uint32_t lineBefore)
            : m_at(at)
            , m_lineBefore(lineBefore)
        {
        }

        const char* m_at = nullptr; // the record's first byte
        uint32_t m_lineBefore = 0; // the line of the command before it, 0 for the first
    };

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The data of the commands it gives refer to this object's storage and stay valid as long as it
    // lives unchanged.
    const_iterator begin() const { return {m_records.constData(), 0}; }
    const_iterator end() const { return {m_records.constData() + m_records.size(), 0}; }

    // Room for `commands` commands with `dataBytes` bytes of data in all, for records of up to three
    // bytes beside their data (more still fit); pages that stay unused cost address space only.
    void reserve(size_t commands, qsizetype dataBytes);
    void append(int lineNumber, int command, QByteArrayView data);
    // Gives the storage back.
    void clear();

private:
    QByteArray m_records;
    size_t m_count = 0;
    uint32_t m_lastLine = 0; // the line of the last command appended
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
