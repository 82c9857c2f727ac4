/*
 * Connects the serial, register and ANAF jobs to the main window's controls. The three adapters
 * hold only a reference to the window, which must outlive them, and they read a control at the
 * moment a job asks. Calls that show progress while a job holds the thread also paint at once,
 * since the event loop would get to it too late.
 */
#include "app/job_screens.h"

#include "app/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>

#include <algorithm>

namespace plukora {

// The connection and directory texts are handed over as they stand in their fields, empty ones
// included; nothing is trimmed or checked on this side.
QString WindowSerialScreen::comPortText() const
{
    return m_window.ed_COMPort->text();
}

QString WindowSerialScreen::baudRateText() const
{
    return m_window.ed_BaudRate->text();
}

QString WindowSerialScreen::fileDirectoryText() const
{
    return m_window.Edit2->text();
}

void WindowSerialScreen::enableOpenConnection(bool enabled)
{
    m_window.btn_OpenConnection->setEnabled(enabled);
}

void WindowSerialScreen::minimizeWindow()
{
    m_window.device.desktop.minimize(&m_window);
}

void WindowSerialScreen::showTrayIcon()
{
    m_window.device.desktop.showTrayIcon(&m_window);
}

// Slots count from 0 and index registerSlots with no range check here, so the caller must keep to
// existing rows.
bool WindowRegisterScreen::isTicked(int slot) const
{
    return m_window.registerSlots[size_t(slot)].checkBox->isChecked();
}

QString WindowRegisterScreen::addressText(int slot) const
{
    return m_window.registerSlots[size_t(slot)].ipField->text();
}

QString WindowRegisterScreen::portText(int slot) const
{
    return m_window.registerSlots[size_t(slot)].portField->text();
}

void WindowRegisterScreen::markSlot(int slot, SlotMark mark)
{
    static const QColor kYellow(255, 255, 0);
    static const QColor kLime(0, 255, 0);
    static const QColor kRed(255, 0, 0);
    const RegisterSlot& row = m_window.registerSlots[size_t(slot)];
    // The same digit on every slot: the caption tells the outcome, the row tells the register.
    if (mark != SlotMark::Sending)
        row.checkBox->setText(mark == SlotMark::Took ? QStringLiteral("1=OK") : QStringLiteral("1=ERROR"));
    // A copy of the field's own palette with only the background replaced, so its text and
    // selection colours stay.
    QPalette palette = row.ipField->palette();
    palette.setColor(QPalette::Base, mark == SlotMark::Sending ? kYellow
                                     : mark == SlotMark::Took  ? kLime
                                                               : kRed);
    row.ipField->setPalette(palette);
    // START keeps the window busy until it ends, so the colour is painted now rather than when the
    // event loop next gets to it.
    row.ipField->repaint();
}

// The same button that WindowSerialScreen switches: the last call from either job decides its
// state.
void WindowRegisterScreen::enableOpenConnection(bool enabled)
{
    m_window.btn_OpenConnection->setEnabled(enabled);
}

void WindowRegisterScreen::showProgress(const StartProgress& progress)
{
    m_window.lb_StartProgress->setText(startProgressText(progress));
    // One after another, START holds the thread between the driver's waits: painted now.
    m_window.lb_StartProgress->repaint();
}

// Idle slots are skipped without leaving a gap, and the others keep their own number. With slots
// 0, 1, 3 and 4 at work, the first row shows 1, 2 and 4, and the second shows 5. When no slot is
// at work and no time is known, the text is empty, which blanks the label.
QString startProgressText(const StartProgress& progress)
{
    QStringList rows;
    QStringList row;
    for (size_t n = 0; n < progress.bySlot.size(); ++n) {
        const StartProgress::Slot& slot = progress.bySlot[n];
        if (slot.state == StartProgress::State::Idle)
            continue;
        // A total of zero or less shows as "?", as in "2: 0/?".
        const QString lines = slot.lines > 0 ? QString::number(slot.lines) : QStringLiteral("?");
        row << QStringLiteral("%1: %2/%3").arg(n + 1).arg(slot.taken).arg(lines);
        if (row.size() == 3) {
            rows << row.join(QStringLiteral("    "));
            row.clear();
        }
    }
    // The last row may hold one or two slots; the check avoids a blank line when the count is a
    // multiple of three.
    if (!row.isEmpty())
        rows << row.join(QStringLiteral("    "));
    if (progress.timeLeft)
        rows << QStringLiteral("Timp ramas / time left: %1").arg(timeLeftText(*progress.timeLeft));
    return rows.join(u'\n');
}

AnafRange WindowAnafScreen::range() const
{
    AnafRange range;
    // The list's entries must stay in the order of kDateAndTimeRange and kZReportRange. With
    // nothing selected the index is -1, for which AnafDownload starts no download.
    range.rangeType = m_window.cbx_RangeType->currentIndex();
    range.startDate = m_window.dtp_StartDate->date();
    range.startTime = m_window.dtp_StartTime->time();
    range.endDate = m_window.dtp_EndDate->date();
    range.endTime = m_window.dtp_EndTime->time();
    range.daylightSaving = m_window.chbx_DST->isChecked();
    range.startZReport = m_window.ed_StartZReport->text();
    range.endZReport = m_window.ed_EndZReport->text();
    return range;
}

bool WindowAnafScreen::openFolderAfterDownload() const
{
    return m_window.chbx_OpenFolderAfterDownload->isChecked();
}

// Clicks are taken while a download runs, so Download must stay disabled until it ends, or a
// second run could start inside the first. The progress label is left alone and keeps its last
// text.
void WindowAnafScreen::showBusy(bool busy)
{
    m_window.btn_Download->setEnabled(!busy);
    m_window.btn_CancelDownload->setEnabled(busy);
    m_window.pb_AnafProgress->setVisible(busy);
    m_window.repaint();
}

void WindowAnafScreen::showProgress(const AnafProgressView& progress)
{
    m_window.lb_AnafProgress->setText(progress.lines().join(u'\n'));
    // Until the register has listed its files the bar only shows that something goes on.
    m_window.pb_AnafProgress->setRange(0, progress.listed ? std::max(progress.filesTotal, 1) : 0);
    m_window.pb_AnafProgress->setValue(progress.listed && progress.filesTotal == 0 ? 1 : progress.filesDone);
    // The download holds the thread between these events: paint now, and take a click on Cancel.
    m_window.whileWaitingOnRegister();
}

// The answer passes through unchanged: AnafDownload takes no value as a cancel, but an empty text
// as an error.
std::optional<QString> WindowAnafScreen::chooseFolder(const QString& caption, const QString& startFolder)
{
    return m_window.device.desktop.chooseFolder(&m_window, caption, startFolder);
}

} // namespace plukora
