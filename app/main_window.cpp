#include "app/main_window.h"

#include "anaf/anaf_download.h"
#include "app/digit_key_filter.h"
#include "app/job_screens.h"
#include "app/look.h"
#include "app/window_placement.h"
#include "core/operator_log.h"
#include "core/screen_modes.h"
#include "platform/format_settings.h"
#include "platform/log_file.h"
#include "resident/resident_service.h"
#include "resident/watched_folder.h"
#include "settings/settings_check.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimeEdit>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <initializer_list>

namespace plukora {

namespace {

const QColor kPurple(128, 0, 128);
const QColor kLime(0, 255, 0);
const QColor kOlive(111, 111, 0);
const QColor kSilver(192, 192, 192);
const QColor kSerialField(0, 128, 255);

// The operator log's copy on disk, beside the settings file.
const char* const kLogFilePath = "c:\\plukora\\plukora.log";

void setColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// Fills the widget's own background; buttons and check boxes paint theirs from another role than
// frames do, which backgroundRole() knows.
void setBackground(QWidget* widget, const QColor& colour)
{
    setColour(widget, widget->backgroundRole(), colour);
    widget->setAutoFillBackground(true);
}

template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* button = place(new QPushButton(caption, parent), name, r.x(), r.y(), r.width(), r.height());
    button->setAutoDefault(true); // Enter on a focused button presses it, as Space does
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, QRect r)
{
    auto* label = place(new QLabel(caption, parent), name, r.x(), r.y(), r.width(), r.height());
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The layout's label widths fit the text in the designer's font; where this font runs wider,
    // the label grows to the left so that its right edge stays next to its field.
    const int width = std::max(r.width(), label->sizeHint().width());
    label->setGeometry(r.x() + r.width() - width, r.y(), width, r.height());
    return label;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, const QString& caption, QRect r, bool ticked)
{
    auto* box = place(new QCheckBox(caption, parent), name, r.x(), r.y(), r.width(), r.height());
    box->setChecked(ticked);
    return box;
}

enum class Input { Any, Digits };

QLineEdit* makeEdit(QWidget* parent, const char* name, const QString& text, QRect r, Input input,
                    Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* edit = place(new QLineEdit(text, parent), name, r.x(), r.y(), r.width(), r.height());
    edit->setAlignment(alignment | Qt::AlignVCenter);
    if (input == Input::Digits)
        edit->installEventFilter(new DigitKeyFilter(edit));
    return edit;
}

void chainTabOrder(std::initializer_list<QWidget*> order)
{
    QWidget* previous = nullptr;
    for (QWidget* widget : order) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

} // namespace

// The transfers to registers 1 to 6, in slot order.
static constexpr void (TPlukora::*kTransferHandlers[6])(QObject*) = {
    &TPlukora::Button9Click, &TPlukora::Button2Click, &TPlukora::Button3Click,
    &TPlukora::Button1Click, &TPlukora::Button7Click, &TPlukora::Button8Click,
};

TPlukora::TPlukora(Desktop& desktop, DrivePaths paths, DriverBinder driverBinder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , device(desktop, std::move(paths), std::move(driverBinder), *this)
{
    setObjectName(QStringLiteral("Plukora"));
    setWindowTitle(QStringLiteral("Plukora  5.4"));
    setFixedSize(668, 456);
    setBackground(this, kPurple);

    // Creation order is stacking order: of the screens, GroupBox2 lies lowest and GroupBox1 on top.
    Button5 = makeButton(this, "Button5", QStringLiteral("START"), {377, 391, 128, 53});
    Button6 = makeButton(this, "Button6", QStringLiteral("STOP"), {519, 391, 128, 53});
    createAnafScreen();
    createLanScreen();
    createSerialScreen();
    createStrip();

    Timer1 = new EnabledTimer(5000, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    // clang-format off
    chainTabOrder({Button5, Button6,
                   CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7,
                   ed_IPAddress, ed_LANPort, Edit1, Edit6, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12, Edit13,
                   Edit14, Memo1, Button2, Button3, Button1, Button7, Button8, Button9,
                   btn_StopConnection, btn_OpenConnection, ed_COMPort, ed_BaudRate, CheckBox1, Edit5, Edit4,
                   Edit3, Edit2, Button4, Memo2, Button10, Button11, Button12, Button13,
                   cbx_RangeType, dtp_StartDate, dtp_EndDate, dtp_EndTime, dtp_StartTime, ed_StartZReport,
                   ed_EndZReport, chbx_OpenFolderAfterDownload, btn_Download, btn_CancelDownload, chbx_DST,
                   Button14});
    // clang-format on
    Button5->setFocus();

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

    runHandler([this] { FormCreate(this); });
}

TPlukora::~TPlukora() = default;

void TPlukora::createStrip()
{
    Button14 = makeButton(this, "Button14", QStringLiteral("ANAF"), {167, 391, 66, 26});
    Image1 = place(new QLabel(this), "Image1", 8, 391, 153, 53);
    Image1->setPixmap(programLogo(Image1->size()));
    Image1->setScaledContents(true);
    Label6 = place(new QLabel(QStringLiteral("19.09.2018"), this), "Label6", 167, 442, 56, 13);
    Label6->resize(std::max(56, Label6->sizeHint().width()), 13); // where the font runs wider, it grows
    setColour(Label6, QPalette::WindowText, kLime);
}

void TPlukora::createLanScreen()
{
    Panel1 = place(new QFrame(this), "Panel1", 8, 8, 652, 286);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    setBackground(Panel1, kOlive);

    static constexpr int checkTops[] = {24, 59, 110, 146, 199, 235};
    static constexpr int fieldTops[] = {21, 57, 108, 144, 197, 233};
    static constexpr int buttonTops[] = {21, 58, 108, 144, 197, 233};
    static const char* const checkNames[]
        = {"CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6", "CheckBox7"};
    static const char* const ipNames[] = {"ed_IPAddress", "Edit1", "Edit7", "Edit9", "Edit11", "Edit12"};
    static const char* const portNames[] = {"ed_LANPort", "Edit6", "Edit8", "Edit10", "Edit13", "Edit14"};
    static const char* const buttonNames[]
        = {"Button9", "Button2", "Button3", "Button1", "Button7", "Button8"};

    for (int n = 0; n < 6; ++n) {
        RegisterSlot& slot = registerSlots[n];
        slot.checkBox = makeCheckBox(Panel1, checkNames[n], QStringLiteral("kassa %1").arg(n + 1),
                                     {9, checkTops[n], 70, 17}, n == 0);
        setBackground(slot.checkBox, kOlive);
        slot.ipField = makeEdit(Panel1, ipNames[n], QStringLiteral("192.168.1.%1").arg(101 + n),
                                {97, fieldTops[n], 96, 21}, Input::Any, Qt::AlignRight);
        setColour(slot.ipField, QPalette::Base, kSilver);
        slot.portField = makeEdit(Panel1, portNames[n], QStringLiteral("3999"), {210, fieldTops[n], 49, 21},
                                  Input::Digits, Qt::AlignRight);
        setColour(slot.portField, QPalette::Base, kSilver);
        slot.transferButton
            = makeButton(Panel1, buttonNames[n], QStringLiteral("xfer1"), {265, buttonTops[n], 16, 21});
        slot.transferButton->setVisible(false);
    }
    CheckBox2 = registerSlots[0].checkBox, CheckBox3 = registerSlots[1].checkBox;
    CheckBox4 = registerSlots[2].checkBox, CheckBox5 = registerSlots[3].checkBox;
    CheckBox6 = registerSlots[4].checkBox, CheckBox7 = registerSlots[5].checkBox;
    ed_IPAddress = registerSlots[0].ipField, Edit1 = registerSlots[1].ipField,
    Edit7 = registerSlots[2].ipField;
    Edit9 = registerSlots[3].ipField, Edit11 = registerSlots[4].ipField, Edit12 = registerSlots[5].ipField;
    ed_LANPort = registerSlots[0].portField, Edit6 = registerSlots[1].portField;
    Edit8 = registerSlots[2].portField, Edit10 = registerSlots[3].portField;
    Edit13 = registerSlots[4].portField, Edit14 = registerSlots[5].portField;
    Button9 = registerSlots[0].transferButton, Button2 = registerSlots[1].transferButton;
    Button3 = registerSlots[2].transferButton, Button1 = registerSlots[3].transferButton;
    Button7 = registerSlots[4].transferButton, Button8 = registerSlots[5].transferButton;

    Memo1 = place(new QPlainTextEdit(Panel1), "Memo1", 287, 49, 352, 178);
    Memo1->setReadOnly(true);
    Memo1->setTabChangesFocus(true);
    setColour(Memo1, QPalette::Base, QColor(128, 128, 64));
    Memo1->setPlainText(QStringList{
        QStringLiteral("Aplicatie ptr programarea PLU in casele DATECS (2018)."),
        QStringLiteral("Se trimite Z la fiecare casa !"),
        QStringLiteral("RUGAM verificati transmisia pe fiecare casa !!"),
        QString(),
        QStringLiteral("Casa la care se transmite = galben"),
        QStringLiteral("Casa gata                         = verde"),
        QString(),
        QStringLiteral("Operatie de durata !!"),
        QString(),
        QStringLiteral("Fisierul sursa pregatit de Merkanto"),
        QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.inp"),
        QString(),
        QStringLiteral("setari initiale "),
        QString(),
    }
                            .join(u'\n'));
}

void TPlukora::createSerialScreen()
{
    GroupBox1 = place(new QGroupBox(QStringLiteral("GroupBox1"), this), "GroupBox1", 8, -2, 652, 387);
    GroupBox1->setVisible(false);
    QWidget* box = GroupBox1;

    btn_StopConnection
        = makeButton(box, "btn_StopConnection", QStringLiteral("Stop connection"), {24, 318, 129, 39});
    btn_OpenConnection
        = makeButton(box, "btn_OpenConnection", QStringLiteral("Open connection"), {25, 256, 128, 50});

    Label2 = makeLabel(box, "Label2", QStringLiteral("File directory:"), {25, 50, 66, 13});
    Label3 = makeLabel(box, "Label3", QStringLiteral("File tipe:"), {51, 85, 41, 13});
    Label4 = makeLabel(box, "Label4", QStringLiteral("Answer directory:"), {6, 112, 86, 13});
    Label5 = makeLabel(box, "Label5", QStringLiteral("Timer (ms)"), {41, 137, 50, 13});
    lb_COMPort = makeLabel(box, "lb_COMPort", QStringLiteral("COM Port:"), {41, 183, 50, 13});
    lb_BaudRate = makeLabel(box, "lb_BaudRate", QStringLiteral("Baud rate:"), {40, 210, 51, 13});

    ed_COMPort = makeEdit(box, "ed_COMPort", QStringLiteral("1"), {97, 180, 32, 21}, Input::Digits);
    ed_BaudRate = makeEdit(box, "ed_BaudRate", QStringLiteral("115200"), {97, 207, 56, 21}, Input::Digits);
    CheckBox1 = makeCheckBox(box, "CheckBox1", QStringLiteral("resident"), {97, 19, 97, 17}, true);
    setBackground(CheckBox1, kOlive);
    Edit5 = makeEdit(box, "Edit5", QStringLiteral("5000"), {97, 136, 48, 21}, Input::Digits);
    Edit4 = makeEdit(box, "Edit4", QStringLiteral("c:\\temp\\"), {97, 109, 162, 21}, Input::Any);
    Edit3 = makeEdit(box, "Edit3", QStringLiteral("*.inp"), {97, 82, 48, 21}, Input::Any);
    Edit2 = makeEdit(box, "Edit2", QStringLiteral("c:\\zorvaerp\\datecs\\"), {97, 47, 162, 21}, Input::Any);
    Edit3->setEnabled(false);
    Edit4->setEnabled(false);
    for (QLineEdit* edit : {Edit2, Edit3, Edit4, Edit5, ed_COMPort, ed_BaudRate})
        setColour(edit, QPalette::Base, kSerialField);

    Button4 = makeButton(box, "Button4", QStringLiteral("zi-1-BON"), {277, 133, 37, 24});
    Button4->setVisible(false);

    Memo2 = place(new QPlainTextEdit(box), "Memo2", 320, 17, 319, 360);
    setColour(Memo2, QPalette::Base, QColor(128, 128, 192));
    Memo2->setTabChangesFocus(true); // Tab passes focus on, as in every field of this window

    Button13 = makeButton(box, "Button13", QStringLiteral("Inchide bon cash"), {206, 198, 104, 39});
    Button12 = makeButton(box, "Button12", QStringLiteral("Anulare bon"), {206, 245, 104, 39});
    Button11 = makeButton(box, "Button11", QStringLiteral("Raport X"), {206, 291, 104, 39});
    Button10 = makeButton(box, "Button10", QStringLiteral("Raport Z"), {206, 338, 104, 39});
}

void TPlukora::createAnafScreen()
{
    GroupBox2 = place(new QGroupBox(QStringLiteral("ANAF"), this), "GroupBox2", 8, 0, 652, 386);
    GroupBox2->setVisible(false);
    setBackground(GroupBox2, kLime);
    QWidget* box = GroupBox2;

    lb_RangeType = makeLabel(box, "lb_RangeType", QStringLiteral("Range type:"), {92, 66, 60, 13});
    lb_Start = makeLabel(box, "lb_Start", QStringLiteral("From:"), {124, 95, 28, 13});
    lb_End = makeLabel(box, "lb_End", QStringLiteral("to"), {142, 125, 10, 13});
    lb_StartZReport = makeLabel(box, "lb_StartZReport", QStringLiteral("From:"), {124, 176, 28, 13});
    lb_EndZReport = makeLabel(box, "lb_EndZReport", QStringLiteral("to"), {142, 205, 10, 13});

    cbx_RangeType = place(new QComboBox(box), "cbx_RangeType", 158, 63, 101, 21);
    cbx_RangeType->addItems({QStringLiteral("Date and time"), QStringLiteral("Z reports")});
    cbx_RangeType->setCurrentIndex(1);

    const QDate designDate(2018, 1, 28);
    auto makeDate = [box, &designDate](const char* name, int top) {
        auto* picker = place(new QDateEdit(designDate, box), name, 158, top, 101, 23);
        picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        picker->setCalendarPopup(true);
        return picker;
    };
    auto makeTime = [box](const char* name, int top, QTime time) {
        auto* picker = place(new QTimeEdit(time, box), name, 266, top, 81, 23);
        picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        return picker;
    };
    dtp_StartDate = makeDate("dtp_StartDate", 92);
    dtp_EndDate = makeDate("dtp_EndDate", 121);
    dtp_StartTime = makeTime("dtp_StartTime", 92, QTime(0, 0, 0));
    dtp_EndTime = makeTime("dtp_EndTime", 121, QTime(23, 59, 59));

    chbx_DST
        = makeCheckBox(box, "chbx_DST", QStringLiteral("Daylight Saving Time"), {158, 150, 154, 17}, false);
    ed_StartZReport = makeEdit(box, "ed_StartZReport", QStringLiteral("1"), {158, 173, 101, 21},
                               Input::Digits, Qt::AlignRight);
    ed_EndZReport = makeEdit(box, "ed_EndZReport", QStringLiteral("2"), {158, 202, 101, 21}, Input::Digits,
                             Qt::AlignRight);
    chbx_OpenFolderAfterDownload
        = makeCheckBox(box, "chbx_OpenFolderAfterDownload", QStringLiteral("Open folder after download"),
                       {158, 231, 175, 17}, true);

    btn_Download
        = makeButton(box, "btn_Download", QStringLiteral("Download - ANAF files"), {158, 254, 162, 50});
    btn_Download->setIcon(downloadIcon());
    btn_CancelDownload = makeButton(box, "btn_CancelDownload", QStringLiteral("Cancel"), {158, 310, 162, 22});
    btn_CancelDownload->setIcon(cancelIcon());
    btn_CancelDownload->setEnabled(false);
}

void TPlukora::connectClick(QPushButton* button, void (TPlukora::*handler)(QObject*))
{
    connect(button, &QPushButton::clicked, this,
            [this, button, handler] { runHandler([&] { (this->*handler)(button); }); });
}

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
    try {
        Timer1Timer(Timer1);
        m_tickErrorShown.clear();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        if (text == m_tickErrorShown)
            return; // boxed or logged already; the operator has it
        m_tickErrorShown = text;
        if (m_tickBoxOpen) {
            // A tick inside the box's own event loop: one box at a time, the rest goes to the log.
            device.log.appendLine(plainLogLine(device.desktop.now(), text));
            return;
        }
        m_tickBoxOpen = true;
        showDefaultErrorBox(text);
        m_tickBoxOpen = false;
    }
}

void TPlukora::showDefaultErrorBox(const QString& message)
{
    QString text = message;
    if (!text.isEmpty() && text.back() > u'.')
        text += u'.';
    device.desktop.showMessage(
        {programCaption(), text, MessageIcon::Stop, {MessageButton::Ok}, MessageButton::Ok});
}

void TPlukora::appendLine(const QString& line)
{
    // The log starts with one empty line and every line goes after the last one. A memo whose only
    // line is empty counts as empty to appendPlainText, which would put the line into that empty one.
    Memo2->appendPlainText(Memo2->document()->isEmpty() ? u'\n' + line : line);
    // The path is resolved for every line, so that a folder made after start-up is found; a line that
    // cannot be written is lost from the file alone and stops nothing.
    LogFile(device.paths.toNative(QString::fromLatin1(kLogFilePath))).append(device.desktop.now(), line);
}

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
    m_formShowDue = false;
    // The window's system window exists only once the show event is over. It is painted before
    // FormShow, whose START in resident mode may keep the thread on a register for long.
    centreOnScreen();
    repaint();
    runHandler([this] { FormShow(this); });
    if (!isMinimized())
        centreOnScreen();
}

void TPlukora::whileWaitingOnRegister()
{
    if (m_waitingOnRegister)
        return; // nothing handled here waits on a register itself; not even a nested call
    m_waitingOnRegister = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    m_waitingOnRegister = false;
}

bool TPlukora::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_waitingOnRegister || !watched->isWidgetType())
        return false; // the system window passes everything on to its widgets, which are judged here
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: return watched != Button6;
    default: return false;
    }
}

void TPlukora::stopWhileWaiting()
{
    // The call cannot be left half-way: the driver would report it failed, and the handler around it
    // would go on to its next step. The program ends where it stands instead. A script under way keeps
    // its working file, which the next start sets aside and answers as interrupted.
    device.log.appendLine(plainLogLine(
        device.desktop.now(), QStringLiteral("STOP while waiting on the register: the program ends now")));
    device.desktop.endProgramNow();
}

void TPlukora::closeEvent(QCloseEvent* event)
{
    if (m_waitingOnRegister) {
        event->ignore(); // STOP ends the program while a register keeps the thread waiting
        return;
    }
    try {
        FormClose(this);
        event->accept();
    } catch (const std::exception& error) {
        event->ignore(); // the window stays open
        showDefaultErrorBox(QString::fromUtf8(error.what()));
    }
}

void TPlukora::centreOnScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // A window manager frames the window only after it is first shown, so its margins may still be
    // unknown here; the window is then centred again as soon as its frame appears (moveEvent).
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    m_centreWhenFramed = frame.isNull();
    move(centredFramePosition(screen->availableGeometry(), size(), frame));
}

void TPlukora::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_centreWhenFramed && !isMinimized() && windowHandle() && !windowHandle()->frameMargins().isNull())
        centreOnScreen();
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

    device.plukora_filename = settings.ssfiledir + QLatin1String(kWorkingScriptName);

    residentService->setScreenMode(settings.sscaredude);
    residentService->setAnswerFolder(settings.ssanswers);
    residentService->setMaxAge(settings.ssmaxage);
    if (settings.sswake == u"D")
        residentService->enableEarlyPickUp([this] { runTick(); });
}

void TPlukora::FormShow(QObject*)
{
    GroupBox2->move(8, 0);
    const bool lanProgramming = settings.sscaredude == kLanProgrammingMode;
    GroupBox1->setVisible(!lanProgramming);
    Panel1->setVisible(lanProgramming);
    if (settings.sscaredude == kResidentMode)
        Button5Click(this);
}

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
    programRegisters(device, *m_registerScreen,
                     [this](int n) { std::invoke(kTransferHandlers[size_t(n)], this, this); });
}

void TPlukora::Button9Click(QObject*)
{
    transferToRegister(device, *m_registerScreen, 0);
}

void TPlukora::Button2Click(QObject*)
{
    transferToRegister(device, *m_registerScreen, 1);
}

void TPlukora::Button3Click(QObject*)
{
    transferToRegister(device, *m_registerScreen, 2);
}

void TPlukora::Button1Click(QObject*)
{
    transferToRegister(device, *m_registerScreen, 3);
}

void TPlukora::Button7Click(QObject*)
{
    transferToRegister(device, *m_registerScreen, 4);
}

void TPlukora::Button8Click(QObject*)
{
    transferToRegister(device, *m_registerScreen, 5);
}

void TPlukora::Button6Click(QObject*)
{
    device.dude->close_Connection();
    device.dude.Disconnect();
    device.desktop.endProgram();
}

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

void TPlukora::btn_OpenConnectionClick(QObject*)
{
    residentService->openConnection();
}

void TPlukora::btn_StopConnectionClick(QObject*)
{
    residentService->stopConnection();
}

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

std::function<void()> WindowHooks::whileWaiting()
{
    return [this] {
        if (m_window)
            m_window->whileWaitingOnRegister();
    };
}

std::function<void(const QString&)> WindowHooks::notice()
{
    return [this](const QString& line) {
        if (m_window)
            m_window->device.log.appendLine(plainLogLine(m_window->device.desktop.now(), line));
    };
}

} // namespace plukora
