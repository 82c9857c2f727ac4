#include "settings/settings_check.h"

#include "core/errors.h"
#include "core/text_to_integer.h"

#include <algorithm>
#include <cstdlib>

namespace plukora {

namespace {

// The editing distance between two texts, an exchange of two neighbours counting as one edit
// ("ssanwsers" is one from "ssanswers").
int editDistance(QStringView a, QStringView b)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    std::vector<std::vector<int>> d(size_t(n + 1), std::vector<int>(size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i)
        d[size_t(i)][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][size_t(j)] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int best = std::min({d[size_t(i - 1)][size_t(j)] + 1, d[size_t(i)][size_t(j - 1)] + 1,
                                 d[size_t(i - 1)][size_t(j - 1)] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, d[size_t(i - 2)][size_t(j - 2)] + 1);
            d[size_t(i)][size_t(j)] = best;
        }
    }
    return d[size_t(n)][size_t(m)];
}

// A text quoted for the log, a tab shown as \t and any other control character as '?', so that the
// line stays one line and shows what the reader saw.
QString quoted(QStringView text)
{
    QString shown;
    for (const QChar c : text) {
        if (c == u'\t')
            shown += QStringLiteral("\\t");
        else if (c.unicode() < 32)
            shown += u'?';
        else
            shown += c;
    }
    return u'"' + shown + u'"';
}

QString readAs(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("empty") : QStringLiteral("as ") + quoted(value);
}

// The first word of a line: the key as its writer meant it, whatever columns it stands in.
struct Word {
    QStringView text;
    qsizetype next = -1; // where the text after the word's blanks starts, or -1 when nothing follows
    bool tabAfter = false; // a tab stands between the word and that text
};

Word firstWord(QStringView line)
{
    Word word;
    qsizetype i = 0;
    while (i < line.size() && line[i].unicode() <= 32)
        ++i;
    const qsizetype start = i;
    while (i < line.size() && line[i].unicode() > 32)
        ++i;
    word.text = line.sliced(start, i - start);
    while (i < line.size() && line[i].unicode() <= 32) {
        word.tabAfter = word.tabAfter || line[i] == u'\t';
        ++i;
    }
    if (i < line.size())
        word.next = i;
    return word;
}

bool isNumberKey(QStringView key)
{
    return key == u"sscom" || key == u"ssbaud" || (key.startsWith(u"ssport") && key.size() == 7);
}

void checkNumber(const SettingsLine& line, const QString& key, const QString& value,
                 std::vector<SettingsFinding>& findings)
{
    const bool port = key.startsWith(u"ssport");
    if (port && value.isEmpty())
        return; // a slot without a port is a slot not in use
    try {
        textToInteger(value);
        return;
    } catch (const ConversionError& error) {
        const QString box = QString::fromUtf8(error.what()) + u'.';
        const QString what = value.isEmpty()
                                 ? QStringLiteral("%1 is empty, not a whole number").arg(key)
                                 : QStringLiteral("%1 %2 is not a whole number").arg(key, quoted(value));
        const QString effect
            = port ? QStringLiteral(
                         "START stops at slot %1 with the error box \"%2\" while the slot is ticked")
                         .arg(key.back(), box)
                   : QStringLiteral("opening the serial link stops with the error box \"%1\"").arg(box);
        findings.push_back({line.number, key, what + QStringLiteral("; ") + effect});
    }
}

void checkFolder(const SettingsLine& line, const QString& key, const QString& value,
                 std::vector<SettingsFinding>& findings)
{
    // The service joins names to the text as it stands; a slash ends a folder as a backslash does.
    if (value.isEmpty() || value.endsWith(u'\\') || value.endsWith(u'/'))
        return;
    QString text = QStringLiteral("%1 %2 does not end with \"\\\"").arg(key, quoted(value));
    if (key == u"ssfiledir") {
        const qsizetype cut = std::max(value.lastIndexOf(u'\\'), value.lastIndexOf(u'/'));
        text += QStringLiteral(": the service looks for scripts as %1")
                    .arg(quoted(value + QStringLiteral("*.inp")));
        if (cut >= 0)
            text += QStringLiteral(" in the folder %1, which it locks,").arg(quoted(value.left(cut + 1)));
        text += QStringLiteral(" and runs them as %1").arg(quoted(value + QStringLiteral("__plukora.txt")));
    } else {
        text += QStringLiteral(": the answer files go into the folder %1 all the same")
                    .arg(quoted(value + u'\\'));
    }
    findings.push_back({line.number, key, text});
}

void checkLine(const SettingsLine& line, std::vector<SettingsFinding>& findings)
{
    const QString key = settingsKeyOf(line.text).toString();
    const Word word = firstWord(line.text);
    if (word.text.isEmpty())
        return; // a blank line
    const QString meant = word.text.toString();
    const qsizetype valueColumn = word.next + 1;
    const QString where
        = QStringLiteral("the value of %1 starts in column %2%3, but values start in column %4 "
                         "(columns 13 and 14 are not read%5)")
              .arg(quoted(meant))
              .arg(valueColumn)
              .arg(word.tabAfter ? QStringLiteral(" after a tab") : QString())
              .arg(kSettingsValueColumn)
              .arg(word.tabAfter ? QStringLiteral(", and a tab is one column") : QString());

    if (const std::optional<qsizetype> width = settingsKeyWidth(key)) {
        const QString value = settingsValueOf(line.text, *width);
        if (meant == key && word.next >= 0 && valueColumn < kSettingsValueColumn)
            findings.push_back(
                {line.number, key, where + QStringLiteral("; %1 is read %2").arg(key, readAs(value))});
        if (isNumberKey(key))
            checkNumber(line, key, value, findings);
        if (key == u"ssfiledir" || key == u"ssanswers")
            checkFolder(line, key, value, findings);
        return;
    }
    if (settingsKeyWidth(meant) && word.next >= 0) {
        findings.push_back(
            {line.number, meant,
             where
                 + QStringLiteral("; the key is read as %1, which is no key, and the line is ignored")
                       .arg(quoted(key))});
        return;
    }
    QString text = QStringLiteral("the key %1 is not known, and the line is ignored").arg(quoted(meant));
    const QString nearest = nearestSettingsKey(meant);
    if (!nearest.isEmpty())
        text += QStringLiteral("; did you mean %1?").arg(quoted(nearest));
    findings.push_back({line.number, meant, text});
}

} // namespace

QString nearestSettingsKey(QStringView key)
{
    constexpr int kClose = 2;
    const QString lower = key.toString().toLower();
    QString nearest;
    int best = kClose + 1;
    bool tie = false;
    static const QStringList keys = settingsKeys();
    for (const QString& known : keys) {
        // No edit distance is shorter than the difference in length: most junk is ruled out here.
        if (std::abs(lower.size() - known.size()) > kClose)
            continue;
        const int distance = editDistance(lower, known);
        if (distance < best) {
            best = distance;
            nearest = known;
            tie = false;
        } else if (distance == best) {
            tie = true;
        }
    }
    return tie ? QString() : nearest;
}

std::vector<SettingsFinding> checkSettingsText(QByteArrayView bytes)
{
    std::vector<SettingsFinding> findings;
    if (startsWithUtf8Mark(bytes))
        findings.push_back(
            {0, {}, QStringLiteral("starts with a UTF-8 byte-order mark, and is read as UTF-8")});
    const QString text = decodeSettingsText(bytes);
    const SettingsLines lines = splitSettingsLines(text);
    for (const SettingsLine& line : lines.read)
        checkLine(line, findings);
    if (lines.end == SettingsEnd::EndOfText)
        return findings;
    const auto ignored = std::find_if(lines.unread.begin(), lines.unread.end(), [](const SettingsLine& line) {
        return !firstWord(line.text).text.isEmpty();
    });
    if (ignored == lines.unread.end())
        return findings; // nothing but blank lines after the end
    const QString ender = lines.end == SettingsEnd::EmptyLine ? QStringLiteral("an empty line")
                          : lines.end == SettingsEnd::CtrlZ
                              ? QStringLiteral("a Ctrl-Z at the start of the line")
                              : QStringLiteral("a carriage return at the start of the line");
    const QString key = firstWord(ignored->text).text.toString();
    findings.push_back(
        {lines.endLine, key,
         QStringLiteral("%1 ends the settings: %2 on line %3 and every line after it are not read")
             .arg(ender, quoted(key))
             .arg(ignored->number)});
    return findings;
}

QString settingsFindingText(const SettingsFinding& finding)
{
    const QString file = QString::fromLatin1(kSettingsFilePath);
    if (finding.line == 0)
        return file + u' ' + finding.text;
    return QStringLiteral("%1 line %2: %3").arg(file).arg(finding.line).arg(finding.text);
}

QStringList settingsFindingLines(const std::vector<SettingsFinding>& findings)
{
    QStringList lines;
    for (size_t n = 0; n < findings.size() && n < kSettingsFindingsTold; ++n)
        lines << settingsFindingText(findings[n]);
    if (findings.size() > kSettingsFindingsTold)
        lines << QStringLiteral("%1: %2 more findings are not listed")
                     .arg(QString::fromLatin1(kSettingsFilePath))
                     .arg(findings.size() - kSettingsFindingsTold);
    return lines;
}

CheckedSettings readCheckedSettingsFile(const QString& nativePath, Settings settings)
{
    const std::optional<QByteArray> bytes = readSettingsBytes(nativePath);
    if (!bytes)
        return {std::move(settings), {}};
    return {applySettingsText(*bytes, std::move(settings)), checkSettingsText(*bytes)};
}

} // namespace plukora
