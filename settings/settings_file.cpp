#include "settings/settings_file.h"

#include "base/ansi_codec.h"
#include "core/screen_modes.h"

#include <QFile>
#include <QFileInfo>

namespace plukora {

namespace {

constexpr char16_t kCtrlZ = 26;

struct Key {
    const char16_t* name;
    qsizetype width;
    QString Settings::*field;
};

// ssmetrics takes a whole path, which may lie outside every drive (a node exporter's folder).
const Key kKeys[] = {
    {u"ssfiledir", 30, &Settings::ssfiledir},   {u"sscom", 10, &Settings::sscom},
    {u"ssbaud", 10, &Settings::ssbaud},         {u"sstimer", 10, &Settings::sstimer},
    {u"ssresident", 10, &Settings::ssresident}, {u"sscaredude", 10, &Settings::sscaredude},
    {u"ssanswers", 30, &Settings::ssanswers},   {u"sswake", 10, &Settings::sswake},
    {u"ssmaxage", 10, &Settings::ssmaxage},     {u"ssparallel", 10, &Settings::ssparallel},
    {u"ssmetrics", 100, &Settings::ssmetrics},
};

// "ssip1".."ssip6", "ssport1".."ssport6", "ssk1".."ssk6": a prefix and one digit from 1 to 6.
struct SlotKey {
    const char16_t* prefix;
    qsizetype width;
    std::array<QString, 6> Settings::*fields;
};

const SlotKey kSlotKeys[]
    = {{u"ssip", 15, &Settings::ssip}, {u"ssport", 10, &Settings::ssport}, {u"ssk", 10, &Settings::ssk}};

// The field a key names, or null; `width` is set for a known key.
QString* fieldOf(Settings& settings, QStringView key, qsizetype& width)
{
    for (const Key& k : kKeys) {
        if (key == QStringView(k.name)) {
            width = k.width;
            return &(settings.*k.field);
        }
    }
    for (const SlotKey& k : kSlotKeys) {
        const QStringView prefix(k.prefix);
        if (key.size() == prefix.size() + 1 && key.startsWith(prefix)) {
            const char16_t digit = key.back().unicode();
            if (digit < u'1' || digit > u'6')
                return nullptr;
            width = k.width;
            return &(settings.*k.fields)[digit - u'1'];
        }
    }
    return nullptr;
}

// Splits `text` from `pos` into `lines`, numbering from `number`. With `stopRules`, stops before a
// line that starts with CR or Ctrl-Z and returns where; otherwise returns the text's size.
qsizetype splitFrom(QStringView text, qsizetype pos, int& number, bool stopRules,
                    std::vector<SettingsLine>& lines)
{
    const qsizetype size = text.size();
    while (pos < size) {
        if (stopRules && (text[pos] == u'\r' || text[pos] == kCtrlZ))
            return pos;
        SettingsLine line{number, {}};
        while (pos < size) {
            const QChar c = text[pos];
            if (c == u'\n' || c == kCtrlZ) {
                ++pos;
                if (c == u'\n')
                    ++number;
                break;
            }
            if (c == u'\r') {
                ++pos;
                if (pos < size && text[pos] == u'\n') {
                    ++pos;
                    ++number;
                    break;
                }
                continue; // a CR on its own ends nothing and is dropped
            }
            line.text += c;
            ++pos;
        }
        lines.push_back(std::move(line));
    }
    return size;
}

} // namespace

QStringView trimSettingsText(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

QStringView settingsKeyOf(QStringView line)
{
    return trimSettingsText(line.left(kSettingsKeyColumns));
}

QString settingsValueOf(QStringView line, qsizetype width)
{
    if (line.size() < kSettingsValueColumn)
        return {};
    return trimSettingsText(line.mid(kSettingsValueColumn - 1, width)).toString();
}

std::optional<qsizetype> settingsKeyWidth(QStringView key)
{
    Settings scratch;
    qsizetype width = 0;
    if (!fieldOf(scratch, key, width))
        return std::nullopt;
    return width;
}

QStringList settingsKeys()
{
    QStringList keys;
    for (int n = 1; n <= 6; ++n) {
        for (const SlotKey& k : kSlotKeys)
            keys << QStringView(k.prefix).toString() + QString::number(n);
    }
    for (const Key& k : kKeys)
        keys << QStringView(k.name).toString();
    return keys;
}

bool startsWithUtf8Mark(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF");
}

QString decodeSettingsText(QByteArrayView bytes)
{
    // Editors on Windows save UTF-8 with its mark; without the mark the file is in the code page,
    // which is single-byte, so columns counted in characters are the bytes' positions.
    if (startsWithUtf8Mark(bytes))
        return QString::fromUtf8(bytes.sliced(3));
    return decodeAnsi(bytes);
}

SettingsLines splitSettingsLines(QStringView text)
{
    SettingsLines result;
    int number = 1;
    const qsizetype stop = splitFrom(text, 0, number, true, result.read);
    if (stop == text.size())
        return result;
    result.endLine = number;
    if (text[stop] == kCtrlZ)
        result.end = SettingsEnd::CtrlZ;
    else if (stop + 1 < text.size() && text[stop + 1] == u'\n')
        result.end = SettingsEnd::EmptyLine;
    else
        result.end = SettingsEnd::CarriageReturn;
    splitFrom(text, stop, number, false, result.unread);
    return result;
}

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
    const QString text = decodeSettingsText(bytes);
    for (const SettingsLine& line : splitSettingsLines(text).read) {
        qsizetype width = 0;
        if (QString* field = fieldOf(settings, settingsKeyOf(line.text), width))
            *field = settingsValueOf(line.text, width);
    }
    return settings;
}

std::optional<QByteArray> readSettingsBytes(const QString& nativePath)
{
    // Only a plain file is read: a pipe in its place would keep the program waiting for a writer.
    if (!QFileInfo(nativePath).isFile())
        return std::nullopt;
    QFile file(nativePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // readAll stops at a read failure and returns what came before it, which is what is kept.
    return file.readAll();
}

Settings readSettingsFile(const QString& nativePath, Settings settings)
{
    const std::optional<QByteArray> bytes = readSettingsBytes(nativePath);
    if (!bytes)
        return settings;
    return applySettingsText(*bytes, std::move(settings));
}

} // namespace plukora
