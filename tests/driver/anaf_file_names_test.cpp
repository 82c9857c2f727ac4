// The names under which a download writes the register's files.
#include "driver/anaf_file_names.h"

#include <QElapsedTimer>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

namespace plukora {
namespace {

TEST(DriverAnafNames, OnlyPlainNamesThatWindowsAndLinuxBothTakeRemain)
{
    const QString stem196 = QString(196, u'a');
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("DT000001_Z0001_20260101.xml"), QStringLiteral("DT000001_Z0001_20260101.xml")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd")},
        {QStringLiteral("/abs/path.xml"), QStringLiteral("_abs_path.xml")},
        {QStringLiteral("C:\\Windows\\x.xml"), QStringLiteral("C__Windows_x.xml")},
        {QStringLiteral("a/b.xml"), QStringLiteral("a_b.xml")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("a\nb\x01.xml"), QStringLiteral("a_b_.xml")},
        {QStringLiteral(".."), QString()},
        {QStringLiteral(" . "), QString()},
        {QString(), QString()},
        // Windows drops trailing dots and spaces, so these would land on another name.
        {QStringLiteral("a.xml. . "), QStringLiteral("a.xml")},
        {QStringLiteral("  b.xml  "), QStringLiteral("b.xml")},
        // Device names, in any case, with or without an extension, with spaces before the dot.
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("nul.xml"), QStringLiteral("_nul.xml")},
        {QStringLiteral("COM1.xml"), QStringLiteral("_COM1.xml")},
        {QStringLiteral("Lpt1"), QStringLiteral("_Lpt1")},
        {QStringLiteral("aux.tar.gz"), QStringLiteral("_aux.tar.gz")},
        {QStringLiteral("PRN .xml"), QStringLiteral("_PRN .xml")},
        {QStringLiteral("CONOUT$"), QStringLiteral("_CONOUT$")},
        {QStringLiteral("COM\u00B9.xml"), QStringLiteral("_COM\u00B9.xml")},
        {QStringLiteral("CONSOLE.xml"), QStringLiteral("CONSOLE.xml")},
        {QStringLiteral("COM10.xml"), QStringLiteral("COM10.xml")},
        {QStringLiteral("xnul.xml"), QStringLiteral("xnul.xml")},
        // Long names are cut in the stem and keep their extension.
        {QString(300, u'a') + QStringLiteral(".xml"), stem196 + QStringLiteral(".xml")},
        {QString(300, u'a'), QString(200, u'a')},
        {QString(195, u'a') + QStringLiteral("     x.xml"), QString(195, u'a') + QStringLiteral(".xml")},
    };
    for (const auto& [device, expected] : cases)
        EXPECT_EQ(safeAnafFileName(device), expected) << device.toStdString();

    // Cut by the bytes of the name as the file system stores it, never inside a character.
    for (const QString& letter :
         {QStringLiteral("\u0219"), QStringLiteral("\u20AC"), QStringLiteral("\U0001F600")}) {
        const QString name = safeAnafFileName(letter.repeated(300) + QStringLiteral(".xml"));
        SCOPED_TRACE(letter.toStdString());
        EXPECT_LE(name.toUtf8().size(), kMaxAnafNameBytes);
        EXPECT_GT(name.toUtf8().size(), kMaxAnafNameBytes - 8);
        EXPECT_TRUE(name.endsWith(QLatin1String(".xml")));
        EXPECT_EQ(name.chopped(4), letter.repeated(name.chopped(4).size() / letter.size()));
    }
}

TEST(DriverAnafNames, DistinctNamesNumberCollisionsWithoutRegardToCase)
{
    DistinctNames names;
    const QStringList given = {QStringLiteral("a.xml"), QStringLiteral("A.XML"), QStringLiteral("a (2).xml"),
                               QStringLiteral("a.xml"), QStringLiteral("b"),     QStringLiteral("B")};
    QStringList taken;
    for (const QString& name : given)
        taken << names.take(name);
    EXPECT_EQ(taken, QStringList({"a.xml", "A (2).XML", "a (2) (2).xml", "a (3).xml", "b", "B (2)"}));
}

// Ten thousand listed files of one name: each name costs about as much as the first, where a search
// through every name before it took seconds (and 3e11 comparisons at the full limit).
TEST(DriverAnafNames, ManyFilesOfOneNameStayCheap)
{
    QElapsedTimer clock;
    clock.start();
    DistinctNames names;
    QSet<QString> seen;
    for (int i = 0; i < 10'000; ++i)
        seen.insert(names.take(QStringLiteral("DT000001.xml")).toCaseFolded());
    EXPECT_EQ(seen.size(), 10'000);
    EXPECT_TRUE(seen.contains(QStringLiteral("dt000001 (10000).xml")));
    EXPECT_LT(clock.elapsed(), 1'000);
}

} // namespace
} // namespace plukora
