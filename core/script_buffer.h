#pragma once
// The window's hidden script buffer: the place a script file is loaded into before its whole text goes
// to the driver. It keeps the lines of the last script loaded until the next load or clear.
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "base/ansi_codec.h"

#include <string>
#include <vector>

namespace plukora {

class WriterCheck;

class ScriptBuffer {
public:
    // Starts with the sample lines of the window's design; every script run clears them first.
    ScriptBuffer();

    void clear();

    // Reads the whole file while no other program may write it, and takes its text as loadBytes does.
    // `writers`, the check of a watched folder, judges whether a file of that folder is still being
    // written where the system cannot tell (readFileDenyingWriters). Throws FileError when the file
    // cannot be opened, leaving the buffer as it was, or when it cannot be read to the end, leaving the
    // buffer empty; the error names the file as `shownPath` (its Windows path), else by its native path.
    void loadFromFile(const QString& nativePath, WriterCheck* writers = nullptr,
                      const QString& shownPath = {});

    // Decodes by byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE; else the ANSI code page) and splits into
    // lines. Line breaks: CR LF, CR, LF, and U+2028 together with a CR, LF or CR LF right behind it.
    // A text that ends with a break gets one empty last line; an empty text has no lines.
    void loadBytes(QByteArrayView bytes);

    // Whether the text last loaded was read in the code page although it looks like UTF-8 saved
    // without its byte-order mark (valid UTF-8 with letters beyond ASCII): its letters come out wrong.
    bool utf8ReadAsAnsi() const { return m_utf8ReadAsAnsi; }

    qsizetype lineCount() const { return static_cast<qsizetype>(spans().size()); }
    // Valid until the buffer next changes.
    QStringView line(qsizetype index) const;
    QStringList lines() const;

    // The lines joined by CR LF, with nothing after the last.
    QString text() const;
    // The same text in the driver's string type; valid until the buffer next changes.
    std::u16string_view wideText() const { return {m_text.data(), m_text.size()}; }

private:
    struct Span {
        qsizetype start;
        qsizetype length;
    };

    // Takes a decoded text whose breaks may be any of the kinds above.
    void takeText(QStringView text);
    // Makes every break of the buffer's text CR LF, in place.
    void mendBreaks();
    void forgetLines();
    const std::vector<Span>& spans() const;

    // The text as the driver gets it, kept whole: a script run needs nothing else, and the lines are
    // the pieces between its CR LF pairs, found only when someone asks for them.
    WideText m_text;
    mutable std::vector<Span> m_lines;
    mutable bool m_linesKnown = false;
    bool m_utf8ReadAsAnsi = false;
};

} // namespace plukora
