// Renders each screen offscreen, keeps the pictures for a person to look at, and checks the colours
// that matter to the operator where they must show.
#include "tests/app/window_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace plukora::test {
namespace {

void keepScreenshot(const QImage& image, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    image.save(dir + '/' + name + ".png");
}

struct Probe {
    QPoint at; // in the window's client area
    QColor expected;
};

TEST_F(WindowTest, ScreensShowTheirColours)
{
    const QColor purple(128, 0, 128), olive(111, 111, 0), lime(0, 255, 0), serialField(0, 128, 255),
        silver(192, 192, 192);
    struct Case {
        const char* name;
        const char* mode;
        bool anaf;
        std::vector<Probe> probes;
    } cases[] = {
        {"lan",
         "2",
         false,
         {{{3, 200}, purple}, {{48, 278}, olive}, {{112, 8 + 21 + 10}, silver}, {{82, 40}, olive}}},
        {"serial",
         "3",
         false,
         {{{3, 200}, purple},
          {{20, 150}, purple},
          {{8 + 97 + 150, -2 + 47 + 10}, serialField},
          {{195, 25}, olive}}},
        {"anaf", "2", true, {{{3, 200}, purple}, {{28, 350}, lime}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings({{"ssip1", "10.0.0.11"}, {"ssport1", "3999"}, {"ssk1", "D"}, {"sscaredude", c.mode}});
        TPlukora& w = start();
        if (c.anaf)
            w.Button14->click();
        const QImage image = w.grab().toImage();
        keepScreenshot(image, QString::fromLatin1(c.name));
        ASSERT_EQ(image.size(), QSize(668, 456) * image.devicePixelRatio());
        for (const Probe& probe : c.probes) {
            // The style shades the inside of a group box frame by a few levels; the colour is the same.
            const QColor seen = image.pixelColor(probe.at);
            const int distance = std::max({std::abs(seen.red() - probe.expected.red()),
                                           std::abs(seen.green() - probe.expected.green()),
                                           std::abs(seen.blue() - probe.expected.blue())});
            EXPECT_LE(distance, 3) << probe.at.x() << "," << probe.at.y() << " is "
                                   << seen.name().toStdString();
        }
    }
}

TEST_F(WindowTest, UsesTheProgramFontWhenInstalled)
{
    if (!QFile::exists("/usr/share/wine/fonts/tahoma.ttf"))
        GTEST_SKIP() << "no Tahoma-compatible font on this machine";
    TPlukora& w = start();
    EXPECT_EQ(QFontInfo(w.Button5->font()).pixelSize(), 11);
    EXPECT_TRUE(QFontInfo(w.Button5->font()).family().contains("Tahoma", Qt::CaseInsensitive));
}

// Without the program's font (a package installed without its recommended fonts) a wider one stands
// in: every label still shows its whole text.
TEST_F(WindowTest, LabelsShowTheirWholeTextInAWiderFont)
{
    const QFont programFont = QApplication::font();
    QFont wide = programFont;
    if (programFont.pixelSize() > 0)
        wide.setPixelSize(programFont.pixelSize() * 3 / 2);
    else
        wide.setPointSizeF(programFont.pointSizeF() * 1.5);
    QApplication::setFont(wide);
    TPlukora& w = start();
    QApplication::setFont(programFont);
    const QList<QLabel*> labels = w.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (const QLabel* label : labels) {
        if (label->text().isEmpty())
            continue; // the logo
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
    }
}

} // namespace
} // namespace plukora::test
