#include "app/settings_file.h"

#include "base/ansi_codec.h"
#include "device/screen_modes.h"

#include <QFile>
#include <QFileInfo>

namespace plukora {

namespace {

constexpr char16_t kCtrlZ = 26;
constexpr qsizetype kKeyColumns = 12;
constexpr qsizetype kValueColumn = 15;

// Trims characters of code 0 to 32 at both ends.
QStringView trimControls(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

struct Key {
    const char16_t* name;
    qsizetype width;
    QString Settings::*field;
};

void store(Settings& settings, QStringView key, QStringView line)
{
    static const Key keys[] = {
        {u"ssfiledir", 30, &Settings::ssfiledir},   {u"sscom", 10, &Settings::sscom},
        {u"ssbaud", 10, &Settings::ssbaud},         {u"sstimer", 10, &Settings::sstimer},
        {u"ssresident", 10, &Settings::ssresident}, {u"sscaredude", 10, &Settings::sscaredude},
        {u"ssanswers", 30, &Settings::ssanswers},   {u"sswake", 10, &Settings::sswake},
        {u"ssmaxage", 10, &Settings::ssmaxage},
    };
    auto value = [&line](qsizetype width) -> QString {
        if (line.size() < kValueColumn)
            return {};
        return trimControls(line.mid(kValueColumn - 1, width)).toString();
    };

    for (const Key& k : keys) {
        if (key == QStringView(k.name)) {
            settings.*k.field = value(k.width);
            return;
        }
    }
    // "ssip1".."ssip6", "ssport1".."ssport6", "ssk1".."ssk6": a prefix and one digit from 1 to 6.
    struct SlotKey {
        QStringView prefix;
        qsizetype width;
        std::array<QString, 6> Settings::*fields;
    };
    static const SlotKey slotKeys[]
        = {{u"ssip", 15, &Settings::ssip}, {u"ssport", 10, &Settings::ssport}, {u"ssk", 10, &Settings::ssk}};
    for (const SlotKey& k : slotKeys) {
        if (key.size() == k.prefix.size() + 1 && key.startsWith(k.prefix)) {
            const char16_t digit = key.back().unicode();
            if (digit >= u'1' && digit <= u'6')
                (settings.*k.fields)[digit - u'1'] = value(k.width);
            return;
        }
    }
}

} // namespace

Settings defaultSettings()
{
    Settings settings;
    settings.sscom = QStringLiteral("1");
    settings.ssbaud = QStringLiteral("115200");
    settings.ssfiledir = QStringLiteral("c:\\zorvawest\\datecs\\");
    settings.sstimer = QStringLiteral("5000");
    settings.ssresident = QStringLiteral("D");
    settings.sscaredude = kResidentMode.toString();
    return settings;
}

Settings applySettingsText(QByteArrayView bytes, Settings settings)
{
    // The code page is single-byte, so columns counted in characters are the bytes' positions.
    const QString text = decodeAnsi(bytes);
    QString line;
    qsizetype pos = 0;
    const qsizetype size = text.size();

    while (pos < size) {
        // A line that starts with CR or Ctrl-Z ends the settings.
        if (text[pos] == u'\r' || text[pos] == kCtrlZ)
            return settings;

        line.clear();
        while (pos < size) {
            const QChar c = text[pos];
            if (c == u'\n' || c == kCtrlZ) {
                ++pos;
                break;
            }
            if (c == u'\r') {
                ++pos;
                if (pos < size && text[pos] == u'\n') {
                    ++pos;
                    break;
                }
                continue; // a CR on its own ends nothing and is dropped
            }
            line += c;
            ++pos;
        }
        store(settings, trimControls(QStringView(line).left(kKeyColumns)), line);
    }
    return settings;
}

Settings readSettingsFile(const QString& nativePath, Settings settings)
{
    // Only a plain file is read: a pipe in its place would keep the program waiting for a writer.
    if (!QFileInfo(nativePath).isFile())
        return settings;
    QFile file(nativePath);
    if (!file.open(QIODevice::ReadOnly))
        return settings;
    // readAll stops at a read failure and returns what came before it, which is what is kept.
    return applySettingsText(file.readAll(), std::move(settings));
}

} // namespace plukora
