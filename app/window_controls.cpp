// The window's controls as the designer placed them: names, captions, geometry, colours and tab order.
#include "app/digit_key_filter.h"
#include "app/look.h"
#include "app/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <algorithm>
#include <initializer_list>

namespace plukora {

namespace {

const QColor kPurple(128, 0, 128);
const QColor kLime(0, 255, 0);
const QColor kOlive(111, 111, 0);
const QColor kSilver(192, 192, 192);
const QColor kSerialField(0, 128, 255);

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

void TPlukora::createControls()
{
    setBackground(this, kPurple);

    // Creation order is stacking order: of the screens, GroupBox2 lies lowest and GroupBox1 on top.
    Button5 = makeButton(this, "Button5", QStringLiteral("START"), {377, 391, 128, 53});
    Button6 = makeButton(this, "Button6", QStringLiteral("STOP"), {519, 391, 128, 53});
    createAnafScreen();
    createLanScreen();
    createSerialScreen();
    createStrip();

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
}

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

    // Ours, in the free space under the memo: how far START has come. Empty until a START sends.
    lb_StartProgress = makeLabel(Panel1, "lb_StartProgress", QString(), {287, 231, 352, 50});
    lb_StartProgress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lb_StartProgress->setTextFormat(Qt::PlainText);
    setColour(lb_StartProgress, QPalette::WindowText, Qt::white);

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

    // Ours, in the free space right of the two buttons: how far a download has come. The text of the
    // last download stays until the next one; the bar shows only while one runs.
    lb_AnafProgress = makeLabel(box, "lb_AnafProgress", QString(), {334, 254, 300, 50});
    lb_AnafProgress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lb_AnafProgress->setWordWrap(true);
    pb_AnafProgress = place(new QProgressBar(box), "pb_AnafProgress", 334, 310, 300, 22);
    pb_AnafProgress->setTextVisible(false);
    pb_AnafProgress->setVisible(false);
}

} // namespace plukora
