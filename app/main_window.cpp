#include "app/main_window.h"

#include "anaf/anaf_download.h"
#include "app/job_screens.h"
#include "core/operator_log.h"
#include "core/screen_modes.h"
#include "platform/format_settings.h"
#include "resident/resident_service.h"
#include "resident/watched_folder.h"
#include "settings/settings_check.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

namespace plukora {

// The transfers to registers 1 to 6, in slot order.
static constexpr void (TPlukora::*kTransferHandlers[6])(QObject*) = {
    &TPlukora::Button9Click, &TPlukora::Button2Click, &TPlukora::Button3Click,
    &TPlukora::Button1Click, &TPlukora::Button7Click, &TPlukora::Button8Click,
};

TPlukora::TPlukora(Desktop& desktop, DrivePaths paths, DriverBinder driverBinder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , device(desktop, std::move(paths), driverBinder, *this)
    , m_registerDrivers(std::move(driverBinder))
{
    setObjectName(QStringLiteral("Plukora"));
    // Two spaces before the version, as the window has always shown it.
    setWindowTitle(QStringLiteral("Plukora  " PLUKORA_VERSION));
    setFixedSize(668, 456);
    createControls();

    Timer1 = new EnabledTimer(5000, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    connectClick(Button5, &TPlukora::Button5Click);
    connect(Button6, &QPushButton::clicked, this, [this] {
        if (m_waitingOnRegister)
            stopWhileWaiting();
        else
            runHandler([this] { Button6Click(Button6); });
    });
    // Sees the input of every widget, to hold it back while a register keeps the thread waiting.
    qApp->installEventFilter(this);
    connectClick(Button14, &TPlukora::Button14Click);
    for (int n = 0; n < 6; ++n)
        connectClick(registerSlots[n].transferButton, kTransferHandlers[n]);
    m_registerScreen = std::make_unique<WindowRegisterScreen>(*this);

    m_serialScreen = std::make_unique<WindowSerialScreen>(*this);
    residentService = std::make_unique<ResidentService>(device, *m_serialScreen, *Timer1);
    connectClick(btn_OpenConnection, &TPlukora::btn_OpenConnectionClick);
    connectClick(btn_StopConnection, &TPlukora::btn_StopConnectionClick);
    connectClick(Button10, &TPlukora::Button10Click);
    connectClick(Button11, &TPlukora::Button11Click);
    connectClick(Button12, &TPlukora::Button12Click);
    connectClick(Button13, &TPlukora::Button13Click);
    connectClick(Button4, &TPlukora::Button4Click);
    connect(Timer1, &EnabledTimer::timeout, this, [this] { runTick(); });

    m_anafScreen = std::make_unique<WindowAnafScreen>(*this);
    anafDownload = std::make_unique<AnafDownload>(device, *m_anafScreen);
    connectClick(btn_Download, &TPlukora::btn_DownloadClick);
    // Not through runHandler, which holds every handler back while the thread waits: a download
    // holds it from start to end, and this is the one click that must reach it then.
    connect(btn_CancelDownload, &QPushButton::clicked, this,
            [this] { btn_CancelDownloadClick(btn_CancelDownload); });

    runHandler([this] { FormCreate(this); });
}

// Defined here because deleting what the unique_ptr members hold needs the complete adapter and
// job types, which this file includes.
TPlukora::~TPlukora() = default;

// Connects a button to a member handler with the button itself as the sender argument. The outer
// lambda outlives this call, so it copies the button and the handler; the inner one can use
// references because runHandler calls it before returning. Naming this window as the context ends
// the connection when the window is destroyed.
void TPlukora::connectClick(QPushButton* button, void (TPlukora::*handler)(QObject*))
{
    connect(button, &QPushButton::clicked, this,
            [this, button, handler] { runHandler([&] { (this->*handler)(button); }); });
}

// The common way into the handlers. A standard exception ends the handler where it was raised and
// its text goes into a box; exceptions of other types pass through. A call refused during a wait
// is dropped, not queued for later.
void TPlukora::runHandler(const std::function<void()>& handler)
{
    if (m_waitingOnRegister)
        return; // a timer or a wake-up inside a wait: the handler under way comes first
    try {
        handler();
    } catch (const std::exception& error) {
        showDefaultErrorBox(QString::fromUtf8(error.what()));
    }
}

void TPlukora::runTick()
{
    if (m_waitingOnRegister)
        return; // the next tick comes in five seconds
    const auto tell = [this](const QString& text) {
        if (m_tickBoxOpen) {
            // A tick inside the box's own event loop: one box at a time, the rest goes to the log.
            device.log.appendLine(plainLogLine(device.desktop.now(), text));
            return;
        }
        m_tickBoxOpen = true;
        showDefaultErrorBox(text);
        m_tickBoxOpen = false;
    };
    m_tickErrors.run([this] { Timer1Timer(Timer1); }, tell);
    // A line the log file could not take goes in once it can, though no new line comes to carry it.
    m_logFile.writeWaiting(device.desktop.now());
}

void TPlukora::showDefaultErrorBox(const QString& message)
{
    const QString text = defaultErrorBoxText(message);
    device.desktop.showMessage(
        {programCaption(), text, MessageIcon::Stop, {MessageButton::Ok}, MessageButton::Ok});
}

void TPlukora::appendLine(const QString& line)
{
    // The log starts with one empty line and every line goes after the last one. A memo whose only
    // line is empty counts as empty to appendPlainText, which would put the line into that empty one.
    Memo2->appendPlainText(Memo2->document()->isEmpty() ? u'\n' + line : line);
    appendToLogFile(m_logFile, device.paths, device.desktop.now(), line);
}

// Marks the first show and leaves the work to setVisible, which goes on once this event has been
// handled. m_formShown stays set, so hiding and showing the window again does not run FormShow a
// second time.
void TPlukora::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_formShown)
        return;
    m_formShown = true;
    m_formShowDue = true;
}

void TPlukora::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (!visible || !m_formShowDue)
        return;
    // Cleared before FormShow runs, so that a further setVisible call from within it does not
    // start it again.
    m_formShowDue = false;
    // The window's system window exists only once the show event is over. It is painted before
    // FormShow, whose START in resident mode may keep the thread on a register for long.
    centreOnScreen();
    repaint();
    runHandler([this] { FormShow(this); });
    // The resident service can ask for the window to be minimised through its screen, and a window
    // minimised by now is left where it is.
    if (!isMinimized())
        centreOnScreen();
}

void TPlukora::closeEvent(QCloseEvent* event)
{
    if (m_waitingOnRegister) {
        event->ignore(); // STOP ends the program while a register keeps the thread waiting
        return;
    }
    // The close is accepted only after FormClose has succeeded. If the driver raises an error, the
    // operator sees it and can try to close the window again.
    try {
        FormClose(this);
        event->accept();
    } catch (const std::exception& error) {
        event->ignore(); // the window stays open
        showDefaultErrorBox(QString::fromUtf8(error.what()));
    }
}

void TPlukora::FormCreate(QObject*)
{
    useTheProgramsFormats();

    CheckedSettings read
        = readCheckedSettingsFile(device.paths.toNative(QString::fromLatin1(kSettingsFilePath)));
    settings = std::move(read.settings);
    // What the reading took in silence is told, one line each; the values stay as read.
    for (const QString& line : settingsFindingLines(read.findings))
        device.log.appendLine(plainLogLine(device.desktop.now(), line));

    ed_COMPort->setText(settings.sscom);
    ed_BaudRate->setText(settings.ssbaud);
    Edit2->setText(settings.ssfiledir);
    Edit5->setText(settings.sstimer);
    if (!settings.ssanswers.isEmpty())
        Edit4->setText(settings.ssanswers);
    for (int n = 0; n < 6; ++n)
        registerSlots[n].checkBox->setChecked(settings.ssk[n] == u"D");
    for (int n = 0; n < 6; ++n)
        registerSlots[n].ipField->setText(settings.ssip[n]);
    for (int n = 0; n < 6; ++n)
        registerSlots[n].portField->setText(settings.ssport[n]);

    device.plukora_filename = workingScriptPath(settings.ssfiledir);

    residentService->setScreenMode(settings.sscaredude);
    residentService->setAnswerFolder(settings.ssanswers);
    residentService->setMaxAge(settings.ssmaxage);
    residentService->setSettingsMistakes(qsizetype(read.findings.size()));
    residentService->setMetricsFile(settings.ssmetrics);
    if (settings.sswake == u"D")
        residentService->enableEarlyPickUp([this] { runTick(); });
}

void TPlukora::FormShow(QObject*)
{
    GroupBox2->move(8, 0);
    // One mode shows the register panel, and any other value shows the serial screen, so an
    // unknown mode ends up there too.
    const bool lanProgramming = settings.sscaredude == kLanProgrammingMode;
    GroupBox1->setVisible(!lanProgramming);
    Panel1->setVisible(lanProgramming);
    // Resident mode needs no click: showing the window starts the service. An error raised on the
    // way is boxed by the runHandler call in setVisible.
    if (settings.sscaredude == kResidentMode)
        Button5Click(this);
}

// The order matters: close_Connection is a call to the driver, which Disconnect then lets go.
// closeEvent relies on an exception from here to keep the window open.
void TPlukora::FormClose(QObject*)
{
    device.dude->close_Connection();
    device.dude.Disconnect();
}

void TPlukora::Button5Click(QObject*)
{
    if (settings.sscaredude == kResidentMode) {
        residentService->startResident();
        return;
    }
    StartWay way;
    if (settings.ssparallel == u"D") {
        way.sideBySide = m_registerDrivers;
        way.whileWaiting = [this] { whileWaitingOnRegister(); };
    }
    const StartOutcome start = programRegisters(device, *m_registerScreen, way);
    if (start.raised)
        std::rethrow_exception(start.raised);
}

void TPlukora::Button9Click(QObject*)
{
    storeTransferOutcome(device, transferToRegister(device, *m_registerScreen, 0));
}

void TPlukora::Button2Click(QObject*)
{
    storeTransferOutcome(device, transferToRegister(device, *m_registerScreen, 1));
}

void TPlukora::Button3Click(QObject*)
{
    storeTransferOutcome(device, transferToRegister(device, *m_registerScreen, 2));
}

void TPlukora::Button1Click(QObject*)
{
    storeTransferOutcome(device, transferToRegister(device, *m_registerScreen, 3));
}

void TPlukora::Button7Click(QObject*)
{
    storeTransferOutcome(device, transferToRegister(device, *m_registerScreen, 4));
}

void TPlukora::Button8Click(QObject*)
{
    storeTransferOutcome(device, transferToRegister(device, *m_registerScreen, 5));
}

// The orderly way out, for when no register is being waited on: the link is closed and the driver
// let go before the program is told to end. During a wait the constructor's lambda calls
// stopWhileWaiting instead.
void TPlukora::Button6Click(QObject*)
{
    device.dude->close_Connection();
    device.dude.Disconnect();
    device.desktop.endProgram();
}

// Swaps the ANAF box with the serial screen at each click. GroupBox1 is stacked above GroupBox2
// and covers the same area, so it has to be hidden for the ANAF box to be seen.
void TPlukora::Button14Click(QObject*)
{
    const bool showAnaf = !GroupBox2->isVisible();
    GroupBox2->setVisible(showAnaf);
    GroupBox1->setVisible(!showAnaf);
    Panel1->setVisible(false);
}

void TPlukora::btn_DownloadClick(QObject*)
{
    anafDownload->btn_DownloadClick();
}

void TPlukora::btn_CancelDownloadClick(QObject*)
{
    // The driver ends the download at its next frame; the click that started it then runs its
    // closing steps. A driver that cannot stop a download leaves it running.
    anafDownload->cancel();
}

void TPlukora::btn_OpenConnectionClick(QObject*)
{
    residentService->openConnection();
}

void TPlukora::btn_StopConnectionClick(QObject*)
{
    residentService->stopConnection();
}

// The four receipt and report buttons share runOneShotCommand and differ only in the OneShot value
// they hand over.
void TPlukora::Button10Click(QObject*)
{
    residentService->runOneShotCommand(OneShot::ZReport);
}

void TPlukora::Button11Click(QObject*)
{
    residentService->runOneShotCommand(OneShot::XReport);
}

void TPlukora::Button12Click(QObject*)
{
    residentService->runOneShotCommand(OneShot::CancelReceipt);
}

void TPlukora::Button13Click(QObject*)
{
    residentService->runOneShotCommand(OneShot::CloseReceiptInCash);
}

void TPlukora::Timer1Timer(QObject*)
{
    residentService->tick();
}

void TPlukora::Button4Click(QObject*)
{
    residentService->runWorkingScriptOnce();
}

// The callback holds on to this WindowHooks object and looks at m_window at each call. It can
// therefore be handed out before there is a window and does nothing as long as m_window is null.
// The hooks object has to outlive the callback.
std::function<void()> WindowHooks::whileWaiting()
{
    return [this] {
        if (m_window)
            m_window->whileWaitingOnRegister();
    };
}

// Works as whileWaiting does, with the same lifetime rule: a line that arrives while m_window is
// null is dropped, not kept until the window exists.
std::function<void(const QString&)> WindowHooks::notice()
{
    return [this](const QString& line) {
        if (m_window)
            m_window->device.log.appendLine(plainLogLine(m_window->device.desktop.now(), line));
    };
}

} // namespace plukora
