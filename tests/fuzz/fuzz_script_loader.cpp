// The script loader takes any bytes: no line holds a break, and joining the lines gives the whole text.
#include "core/script_buffer.h"
#include "tests/fuzz/fuzz_target.h"

PLUKORA_FUZZ_TARGET(script_loader)
{
    plukora::ScriptBuffer buffer;
    buffer.loadBytes(QByteArrayView(data, static_cast<qsizetype>(size)));

    qsizetype joined = 0;
    for (qsizetype i = 0; i < buffer.lineCount(); ++i) {
        const QStringView line = buffer.line(i);
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));
        joined += line.size() + (i > 0 ? 2 : 0);
    }
    const QString text = buffer.text();
    FUZZ_CHECK(text.size() == joined);
    FUZZ_CHECK(buffer.wideText() == text.toStdU16String());
    return 0;
}
