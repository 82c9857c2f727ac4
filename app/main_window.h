#pragma once
// The program's one window: its controls, the fields its handlers share, and the handlers themselves.
#include "core/device_state.h"
#include "core/tick_errors.h"
#include "lan/register_programming.h"
#include "platform/enabled_timer.h"
#include "platform/log_file.h"
#include "settings/settings_file.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimeEdit;

namespace plukora {

class AnafDownload;
class ResidentService;
class WindowAnafScreen;
class WindowRegisterScreen;
class WindowSerialScreen;

// One row of the LAN programming screen: a register slot.
struct RegisterSlot {
    QCheckBox* checkBox = nullptr;
    QLineEdit* ipField = nullptr;
    QLineEdit* portField = nullptr;
    QPushButton* transferButton = nullptr; // hidden; START runs the transfers in code
};

class TPlukora : public QWidget, private OperatorLog {
    Q_OBJECT
public:
    TPlukora(Desktop& desktop, DrivePaths paths, DriverBinder driverBinder, QWidget* parent = nullptr);
    ~TPlukora() override;

    // Handlers. Each takes the control that raised it; exceptions escape to the caller, which is
    // runHandler when the event loop calls them.
    void FormCreate(QObject* sender);
    void FormShow(QObject* sender);
    void FormClose(QObject* sender);
    void Button5Click(QObject* sender);
    void Button6Click(QObject* sender);
    void Button14Click(QObject* sender);
    // The transfers to registers 1 to 6, bound to the slots' hidden buttons; START runs them.
    void Button9Click(QObject* sender);
    void Button2Click(QObject* sender);
    void Button3Click(QObject* sender);
    void Button1Click(QObject* sender);
    void Button7Click(QObject* sender);
    void Button8Click(QObject* sender);

    // Serial connection control and the one-shot commands; residentService does the work.
    void btn_OpenConnectionClick(QObject* sender);
    void btn_StopConnectionClick(QObject* sender);
    void Button10Click(QObject* sender);
    void Button11Click(QObject* sender);
    void Button12Click(QObject* sender);
    void Button13Click(QObject* sender);
    // The resident service's tick and the hidden "zi-1-BON" button.
    void Timer1Timer(QObject* sender);
    void Button4Click(QObject* sender);
    std::unique_ptr<ResidentService> residentService;

    // Runs a handler; an exception that escapes it becomes the default error box. Nothing runs while
    // the thread waits on a register.
    void runHandler(const std::function<void()>& handler);
    // What the window does while the driver keeps its thread waiting on a register: it paints and
    // takes STOP, and nothing else. The driver calls it at least every 50 ms during a wait.
    void whileWaitingOnRegister();
    bool isWaitingOnRegister() const { return m_waitingOnRegister; }
    void setVisible(bool visible) override;
    void showDefaultErrorBox(const QString& message);

    // Fields.
    Settings settings;
    DeviceState device;

    // The strip below the screens, and the components.
    QLabel* Image1;
    QPushButton* Button14;
    QLabel* Label6;
    QPushButton* Button5;
    QPushButton* Button6;
    EnabledTimer* Timer1;

    // LAN programming screen.
    QFrame* Panel1;
    QCheckBox *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7;
    QLineEdit *ed_IPAddress, *Edit1, *Edit7, *Edit9, *Edit11, *Edit12;
    QLineEdit *ed_LANPort, *Edit6, *Edit8, *Edit10, *Edit13, *Edit14;
    QPushButton *Button9, *Button2, *Button3, *Button1, *Button7, *Button8;
    QPlainTextEdit* Memo1;
    QLabel* lb_StartProgress; // ours: each slot's lines sent during START, and the time left
    std::array<RegisterSlot, 6> registerSlots; // slots 1 to 6
    // The backends that START binds, one per ticked register, with the settings key ssparallel "D":
    // made without the window's wait hooks, since they run on threads of their own. Unset, the
    // window's own binder serves.
    void setRegisterDriverBinder(DriverBinder binder) { m_registerDrivers = std::move(binder); }

    // Serial screen.
    QGroupBox* GroupBox1;
    QLabel *Label2, *Label3, *Label4, *Label5, *lb_COMPort, *lb_BaudRate;
    QLineEdit *Edit2, *Edit3, *Edit4, *Edit5, *ed_COMPort, *ed_BaudRate;
    QCheckBox* CheckBox1;
    QPushButton *btn_OpenConnection, *btn_StopConnection, *Button4;
    QPlainTextEdit* Memo2;
    QPushButton *Button13, *Button12, *Button11, *Button10;

    // ANAF screen.
    QGroupBox* GroupBox2;
    QLabel *lb_RangeType, *lb_Start, *lb_End, *lb_StartZReport, *lb_EndZReport;
    QComboBox* cbx_RangeType;
    QDateEdit *dtp_StartDate, *dtp_EndDate;
    QTimeEdit *dtp_StartTime, *dtp_EndTime;
    QCheckBox *chbx_DST, *chbx_OpenFolderAfterDownload;
    QLineEdit *ed_StartZReport, *ed_EndZReport;
    QPushButton *btn_Download, *btn_CancelDownload;
    // Ours: the download's progress, beside the buttons.
    QLabel* lb_AnafProgress;
    QProgressBar* pb_AnafProgress;

    // The ANAF download; anafDownload does the work. Cancel is taken while the download holds the
    // thread, through the register-wait gate.
    void btn_DownloadClick(QObject* sender);
    void btn_CancelDownloadClick(QObject* sender);
    std::unique_ptr<AnafDownload> anafDownload;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void appendLine(const QString& line) override;

    // The controls, as the designer placed them (window_controls.cpp).
    void createControls();
    void createStrip();
    void createLanScreen();
    void createSerialScreen();
    void createAnafScreen();
    void connectClick(QPushButton* button, void (TPlukora::*handler)(QObject*));
    void centreOnScreen();
    // A tick as the timer or an early wake runs it. Its error box is shown once for an error that
    // repeats from tick to tick, since the service keeps ticking while the box waits.
    void runTick();
    // STOP while a register keeps the thread waiting.
    void stopWhileWaiting();

    // The jobs' view of the window's controls.
    std::unique_ptr<WindowSerialScreen> m_serialScreen;
    std::unique_ptr<WindowRegisterScreen> m_registerScreen;
    std::unique_ptr<WindowAnafScreen> m_anafScreen;

    DriverBinder m_registerDrivers;
    TickErrors m_tickErrors; // boxed, or logged while a box is open
    LogFile m_logFile{QString()}; // the operator log's copy on disk, with the lines it still owes
    bool m_tickBoxOpen = false;

    bool m_formShown = false;
    bool m_formShowDue = false; // shown for the first time: FormShow runs once the window has painted
    bool m_waitingOnRegister = false;
    bool m_centreWhenFramed = false; // centred before the window manager gave the window its frame
};

// The hooks that a driver binder, made before the window it serves, takes from that window: they do
// nothing until the window is attached, and must outlive the binder's drivers.
class WindowHooks {
public:
    void attach(TPlukora& window) { m_window = &window; }
    // While a register keeps the thread waiting: the window paints and takes STOP.
    std::function<void()> whileWaiting();
    // A line of the driver's own, for the operator log.
    std::function<void(const QString&)> notice();

private:
    TPlukora* m_window = nullptr;
};

} // namespace plukora
