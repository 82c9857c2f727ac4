#include "platform/ansi_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <memory>

namespace plukora {

namespace {

constexpr const char* kCodePage = "windows-1250";

// The code page maps every byte to exactly one UTF-16 unit. Its tables are taken from the codec once,
// so that converting is a look-up per character: opening the codec costs more than converting a
// whole command line, and PLU files run to megabytes.
struct CodePageTables {
    std::array<char16_t, 256> toUnicode{};
    std::array<uint8_t, 65536> fromUnicode{}; // 0 marks a character the code page lacks (but for U+0000)
    bool valid = false;

    CodePageTables()
    {
        std::array<char, 256> bytes{};
        for (int i = 0; i < 256; ++i)
            bytes[i] = static_cast<char>(i);
        QStringDecoder decoder(kCodePage);
        const QString all = decoder.decode(QByteArrayView(bytes.data(), bytes.size()));
        if (!decoder.isValid() || all.size() != 256)
            return;
        for (int i = 0; i < 256; ++i) {
            toUnicode[i] = all[i].unicode();
            fromUnicode[toUnicode[i]] = static_cast<uint8_t>(i);
        }
        valid = true;
    }
};

const CodePageTables& tables()
{
    static const auto instance = std::make_unique<CodePageTables>();
    return *instance;
}

} // namespace

QString decodeAnsi(QByteArrayView bytes)
{
    const CodePageTables& t = tables();
    if (!t.valid)
        return QStringDecoder(kCodePage).decode(bytes);
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char byte : bytes)
        *out++ = t.toUnicode[static_cast<uint8_t>(byte)];
    return text;
}

QByteArray encodeAnsi(QStringView text)
{
    const CodePageTables& t = tables();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar c : text) {
        const uint8_t byte = t.fromUnicode[c.unicode()];
        // A character the code page lacks: let the codec substitute, as it would for the whole text.
        if (!t.valid || (byte == 0 && c.unicode() != 0))
            return QStringEncoder(kCodePage).encode(text);
        *out++ = static_cast<char>(byte);
    }
    return bytes;
}

} // namespace plukora
