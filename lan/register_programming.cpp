#include "lan/register_programming.h"

#include "core/text_to_integer.h"

#include "core/error_text.h"
#include "core/errors.h"
#include "core/operator_log.h"
#include "core/script_run.h"
#include "platform/file_services.h"
#include "platform/stamped_names.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plukora {

namespace {

constexpr const char* kFailedPluPrefix = "__zorva2datecs.failed.";
constexpr const char* kFailedPluSuffix = ".txt";

void report(DeviceState& device, ReportForm form)
{
    switch (form) {
    case ReportForm::PlainLogLine: appendPlainLogLine(device); break;
    case ReportForm::CodedLogLine: appendCodedLogLine(device); break;
    case ReportForm::DriverMessageBox: showDriverMessageBox(device); break;
    case ReportForm::Nothing: break;
    }
}

// `why`, followed by the code and the driver's message when a driver call returned a code.
QString failureText(DeviceState& device, const QString& why, int32_t code)
{
    if (code == 0)
        return why;
    return QStringLiteral("%1 (%2: %3)").arg(why).arg(code).arg(lastErrorMessage(device));
}

// The one line that a slot ending red gets: which register, where, and why.
void tellFailedSlot(DeviceState& device, RegisterScreen& screen, int slot, const QString& why)
{
    const QString address = screen.addressText(slot).trimmed();
    const QString where
        = address.isEmpty() ? QStringLiteral("no IP address") : QStringLiteral("IP ") + address;
    device.log.appendLine(plainLogLine(
        device.desktop.now(), QStringLiteral("Register %1 (%2, port %3) did not take the PLU table: %4")
                                  .arg(slot + 1)
                                  .arg(where, screen.portText(slot).trimmed(),
                                       why.isEmpty() ? QStringLiteral("the transfer did not finish") : why)));
}

// Removes the PLU source file from its name once START is through with it: deleted when every ticked
// register took it, else kept beside it under failedPluFileName(), so that the operator can send it
// again without exporting it anew. Either way the next START waits for a fresh table from the shop
// program. A file already gone is no matter.
void clearPluFile(DeviceState& device, bool everyRegisterTookIt)
{
    const QString source = device.paths.toNative(device.plukora_filename);
    if (everyRegisterTookIt) {
        deleteFile(source);
        return;
    }
    if (!QFileInfo(source).isFile()) // a folder in its place is none of START's business
        return;
    const QDateTime when = device.desktop.now();
    const QString aside = QFileInfo(source).dir().filePath(failedPluFileName(when));
    const FileStatus moved = moveFileNoReplace(source, aside);
    const QString shownAside = device.paths.toWindows(aside);
    const QString line
        = moved.ok() ? QStringLiteral("PLU file kept as %1: not every register took it").arg(shownAside)
                     : QStringLiteral("PLU file %1 could not be kept as %2 and stays: %3")
                           .arg(device.plukora_filename, shownAside, moved.reason());
    device.log.appendLine(plainLogLine(when, line));
}

// The PLU source file as START read it, once for all its transfers.
struct PluTable {
    std::u16string_view text; // the script's whole text, as the driver takes it
    QString error; // why it could not be read; the text is then empty
};

// Reads the PLU source file into the shared script buffer. A script that looks like UTF-8 saved
// without its mark is told here, once, since the file is read once.
PluTable readPluTable(DeviceState& device)
{
    const QString windowsPath = QString::fromLatin1(kPluSourceFile);
    PluTable table;
    device.se_Script.clear();
    try {
        device.se_Script.loadFromFile(device.paths.toNative(windowsPath), device.watchedFolderWriters,
                                      windowsPath);
    } catch (const FileError& error) {
        table.error = QString::fromUtf8(error.what());
        return table;
    } catch (const std::exception& error) {
        table.error = QStringLiteral("the transfer broke off: %1").arg(QString::fromUtf8(error.what()));
        return table;
    }
    table.text = device.se_Script.wideText();
    if (device.se_Script.utf8ReadAsAnsi())
        device.log.appendLine(plainLogLine(
            device.desktop.now(),
            QStringLiteral(
                "Script \"%1\" is UTF-8 without a byte-order mark: it is read as Windows-1250, and its "
                "letters will print wrong (save it in Windows-1250, or as UTF-8 with the mark)")
                .arg(windowsPath)));
    return table;
}

// The register's warnings after a run, told when they appear and when they clear, as a script run
// tells them.
void noteRegisterWarnings(DeviceState& device)
{
    QStringList now;
    for (const std::u16string& warning : device.dude->statusWarnings())
        now.append(QString::fromStdU16String(warning));
    for (const QString& warning : now)
        if (!device.registerWarnings.contains(warning))
            device.log.appendLine(
                plainLogLine(device.desktop.now(), QStringLiteral("Register warning: %1").arg(warning)));
    for (const QString& warning : std::as_const(device.registerWarnings))
        if (!now.contains(warning))
            device.log.appendLine(plainLogLine(device.desktop.now(),
                                               QStringLiteral("Register warning cleared: %1").arg(warning)));
    device.registerWarnings = std::move(now);
}

using CommandsTaken = std::function<void(int32_t taken, int32_t commands)>;

// The run of a table already read, with the driver telling each command taken while it lasts.
int32_t runPluTable(DeviceState& device, const PluTable& table, const CommandsTaken& taken)
{
    if (!table.error.isEmpty())
        throw FileError(table.error.toStdString());
    struct Unwatch {
        DeviceState& device;
        bool watching;
        ~Unwatch()
        {
            if (watching)
                device.dude->watchCommandsTaken({});
        }
    } unwatch{device, taken && device.dude->watchCommandsTaken(taken)};
    const int32_t result = device.dude->execute_Script_V1(kScriptTypeCommands, table.text);
    noteRegisterWarnings(device);
    return result;
}

// The transfer to one register: `table` null reads the PLU source file for this transfer alone.
TransferOutcome transfer(DeviceState& device, RegisterScreen& screen, int slot, const PluTable* table,
                         const CommandsTaken& taken)
{
    const SlotReports& reports = kRegisterReports[size_t(slot)];
    device.ok = QStringLiteral("N");
    device.error_Code = 0;
    screen.enableOpenConnection(false); // only Stop connection enables it again
    TransferOutcome outcome;

    // The driver holds one link at a time: whatever the last transfer or the serial side left open
    // goes first. A failed close is reported but not stored, so error_Code stays 0.
    if (device.dude->connected_ToDevice() && device.dude->close_Connection() != 0) {
        outcome.why = QStringLiteral("the link left open before could not be closed: %1")
                          .arg(lastErrorMessage(device));
        report(device, reports.closeFailure);
        return outcome;
    }

    // Converted before the driver is touched again, so that a bad port leaves no half-made set-up.
    // The driver takes the port as 16 bits: larger numbers keep their low 16 bits.
    const auto port = static_cast<uint16_t>(textToInteger(screen.portText(slot)));
    const std::u16string address = screen.addressText(slot).toStdU16String(); // as typed, untrimmed

    // Each step's result is the transfer's code, kept in error_Code too as it comes.
    const auto step = [&](int32_t result) {
        outcome.code = device.error_Code = result;
        return result == 0;
    };
    if (!step(device.dude->set_TransportType(kTransportTcpIp))) {
        outcome.why = failureText(device, QStringLiteral("the driver refused the TCP/IP link"), outcome.code);
        return outcome;
    }
    if (!step(device.dude->set_TCPIP(address, port))) {
        outcome.why = failureText(device, QStringLiteral("the driver refused the address"), outcome.code);
        return outcome;
    }
    if (!step(device.dude->open_Connection())) {
        outcome.why = screen.addressText(slot).trimmed().isEmpty()
                          ? failureText(device, QStringLiteral("its IP address is empty"), outcome.code)
                          : failureText(device, QStringLiteral("cannot connect"), outcome.code);
        report(device, reports.openFailure);
        return outcome;
    }

    // From here on nothing may stop START: a missing PLU file, a driver that raises mid-script or a
    // failure while reporting all end this register's transfer quietly. Only a script the register
    // took whole counts as done, so that START never paints a register green that got nothing.
    try {
        device.plukora_filename = QString::fromLatin1(kPluSourceFile);
        const int32_t result
            = table ? runPluTable(device, *table, taken) : scriptRun(device, device.plukora_filename);
        if (result == 0) {
            outcome.took = true;
        } else {
            outcome.why = failureText(device, QStringLiteral("the register refused the table"), result);
            report(device, reports.scriptFailure);
        }
    } catch (const FileError& error) {
        outcome.why = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        outcome.why = QStringLiteral("the transfer broke off: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
    }
    return outcome;
}

} // namespace

TransferOutcome transferToRegister(DeviceState& device, RegisterScreen& screen, int slot)
{
    return transfer(device, screen, slot, nullptr, {});
}

void storeTransferOutcome(DeviceState& device, const TransferOutcome& outcome)
{
    device.ok = outcome.took ? QStringLiteral("D") : QStringLiteral("N");
    device.error_Code = outcome.code;
}

QString failedPluFileName(const QDateTime& when)
{
    return stampedName(QLatin1String(kFailedPluPrefix), when, QLatin1String(kFailedPluSuffix));
}

namespace {

// Shows the progress now and then: a table of thousands of lines must not repaint the window thousands
// of times. Paced by the system's clock, since it is about the screen and no rule of the program.
class ProgressShow {
public:
    ProgressShow(RegisterScreen& screen, Desktop& clock, bool sideBySide)
        : m_screen(screen)
        , m_clock(clock)
        , tracker(sideBySide)
    {
    }
    void show(bool now = false)
    {
        const auto shownAt = std::chrono::steady_clock::now();
        if (!now && shownAt - m_shownAt < std::chrono::milliseconds(100))
            return;
        m_shownAt = shownAt;
        m_screen.showProgress(tracker.progress(m_clock.steadyNow()));
    }
    ProgressTracker::Clock::time_point clockNow() const { return m_clock.steadyNow(); }
    void showFinished()
    {
        StartProgress last = tracker.progress(m_clock.steadyNow());
        last.finished = true;
        m_screen.showProgress(last);
    }

private:
    RegisterScreen& m_screen;
    Desktop& m_clock;
    std::chrono::steady_clock::time_point m_shownAt{};

public:
    ProgressTracker tracker;
};

// What START does once every transfer has ended and none raised: the file leaves its name, the count,
// and "Gata !".
void finishStart(DeviceState& device, int ticked, int took)
{
    clearPluFile(device, took == ticked);
    device.log.appendLine(plainLogLine(
        device.desktop.now(),
        ticked == 0
            ? QStringLiteral("START: no register is ticked")
            : QStringLiteral("START: %1 of %2 ticked registers took the PLU table").arg(took).arg(ticked)));

    MessageBoxRequest done;
    done.caption = QStringLiteral("Information");
    done.text = QStringLiteral("Gata !");
    done.icon = MessageIcon::Information;
    done.buttons = {MessageButton::Ok, MessageButton::Cancel};
    done.defaultButton = MessageButton::Ok;
    device.desktop.showMessage(done); // either answer simply ends START
}

StartOutcome oneAfterAnother(DeviceState& device, RegisterScreen& screen, const PluTable& table)
{
    StartOutcome start;
    ProgressShow progress(screen, device.desktop, false);
    for (int n = 0; n < kRegisterSlotCount; ++n)
        if (screen.isTicked(n))
            progress.tracker.waiting(n);
    int ticked = 0;
    int took = 0;
    for (int n = 0; n < kRegisterSlotCount; ++n) {
        if (!screen.isTicked(n))
            continue;
        ++ticked;
        screen.markSlot(n, SlotMark::Sending);
        progress.tracker.started(n, progress.clockNow());
        progress.show(true);
        TransferOutcome outcome;
        try {
            outcome = transfer(device, screen, n, &table, [&progress, n](int32_t taken, int32_t commands) {
                progress.tracker.taken(n, taken, commands);
                progress.show();
            });
        } catch (...) {
            start.raised = std::current_exception();
            outcome.why = errorText(start.raised);
            start.bySlot[size_t(n)] = outcome;
            return start;
        }
        storeTransferOutcome(device, outcome);
        start.bySlot[size_t(n)] = outcome;
        took += outcome.took ? 1 : 0;
        screen.markSlot(n, outcome.took ? SlotMark::Took : SlotMark::Failed);
        progress.tracker.ended(n);
        progress.show(true);
        if (!outcome.took)
            tellFailedSlot(device, screen, n, outcome.why);
    }
    progress.showFinished();
    finishStart(device, ticked, took);
    return start;
}

// A transfer's own log while it runs on its thread: its lines join the operator log when it ends, so
// that a register's lines stand together.
class HeldLog final : public OperatorLog {
public:
    void appendLine(const QString& line) override { lines << line; }
    QStringList lines;
};

// A slot's values as START read them from the screen before the transfers began.
class FixedSlotScreen final : public RegisterScreen {
public:
    FixedSlotScreen(QString address, QString port)
        : m_address(std::move(address))
        , m_port(std::move(port))
    {
    }
    bool isTicked(int) const override { return true; }
    QString addressText(int) const override { return m_address; }
    QString portText(int) const override { return m_port; }
    void markSlot(int, SlotMark) override { }
    void enableOpenConnection(bool) override { }

private:
    QString m_address;
    QString m_port;
};

// One register's transfer on a thread of its own, with a driver and a device state of its own. Its
// thread touches nothing but these and the shared table, which nobody changes until every transfer
// has ended.
struct SideTransfer {
    SideTransfer(DeviceState& device, int slot, std::unique_ptr<DudeDriver> driver, QString address,
                 QString port)
        : slot(slot)
        , screen(std::move(address), std::move(port))
        , state(device.desktop, device.paths, handOver(std::move(driver)), log)
    {
    }

    // The driver object binds to `driver` once; bound anew after a Disconnect, it finds none.
    static DriverBinder handOver(std::unique_ptr<DudeDriver> driver)
    {
        auto held = std::make_shared<std::unique_ptr<DudeDriver>>(std::move(driver));
        return [held] { return std::move(*held); };
    }

    const int slot;
    FixedSlotScreen screen;
    HeldLog log;
    DeviceState state;
    std::atomic<int32_t> taken{0};
    std::atomic<int32_t> commands{0};
    std::atomic<bool> ended{false};
    bool collected = false;
    TransferOutcome outcome;
    std::exception_ptr raised;
    std::thread thread;
};

// The backends for the ticked slots, each already watching its commands; none when `binder` gives one
// that cannot run beside the others, and then why.
struct SideDrivers {
    std::array<std::unique_ptr<DudeDriver>, kRegisterSlotCount> bySlot;
    QString refusal;
};

StartOutcome sideBySide(DeviceState& device, RegisterScreen& screen, const PluTable& table,
                        std::array<std::unique_ptr<DudeDriver>, kRegisterSlotCount> drivers,
                        const StartWay& way)
{
    StartOutcome start;
    std::vector<std::unique_ptr<SideTransfer>> transfers;
    for (int n = 0; n < kRegisterSlotCount; ++n) {
        if (!drivers[size_t(n)])
            continue;
        transfers.push_back(std::make_unique<SideTransfer>(device, n, std::move(drivers[size_t(n)]),
                                                           screen.addressText(n), screen.portText(n)));
    }

    std::mutex mutex;
    std::condition_variable endedOne;
    ProgressShow progress(screen, device.desktop, true);
    for (const auto& side : transfers) {
        screen.markSlot(side->slot, SlotMark::Sending);
        progress.tracker.started(side->slot, progress.clockNow());
        SideTransfer* run = side.get();
        run->state.dude->watchCommandsTaken([run](int32_t taken, int32_t commands) {
            run->commands.store(commands, std::memory_order_relaxed);
            run->taken.store(taken, std::memory_order_relaxed);
        });
        run->thread = std::thread([run, &table, &mutex, &endedOne] {
            try {
                run->outcome = transfer(run->state, run->screen, run->slot, &table, {});
            } catch (...) {
                run->raised = std::current_exception();
            }
            // The backend and its link go with the thread that used them.
            try {
                run->state.dude->watchCommandsTaken({});
                run->state.dude.Disconnect();
            } catch (...) {
            }
            {
                const std::lock_guard lock(mutex);
                run->ended.store(true);
            }
            endedOne.notify_all();
        });
    }
    progress.show(true);

    int took = 0;
    size_t left = transfers.size();
    while (left > 0) {
        if (way.whileWaiting)
            way.whileWaiting();
        {
            std::unique_lock lock(mutex);
            endedOne.wait_for(lock, std::chrono::milliseconds(kSideBySideSliceMs), [&] {
                for (const auto& side : transfers)
                    if (!side->collected && side->ended.load())
                        return true;
                return false;
            });
        }
        for (const auto& side : transfers) {
            progress.tracker.taken(side->slot, side->taken.load(std::memory_order_relaxed),
                                   side->commands.load(std::memory_order_relaxed));
            if (side->collected || !side->ended.load())
                continue;
            side->thread.join();
            side->collected = true;
            --left;
            progress.tracker.ended(side->slot);
            if (side->raised) {
                // As one after another: the slot stays yellow, and the error ends START once the
                // others have ended.
                side->outcome.why = errorText(side->raised);
                start.bySlot[size_t(side->slot)] = side->outcome;
                for (const QString& line : std::as_const(side->log.lines))
                    device.log.appendLine(line);
                continue;
            }
            start.bySlot[size_t(side->slot)] = side->outcome;
            took += side->outcome.took ? 1 : 0;
            screen.markSlot(side->slot, side->outcome.took ? SlotMark::Took : SlotMark::Failed);
            for (const QString& line : std::as_const(side->log.lines))
                device.log.appendLine(line);
            if (!side->outcome.took)
                tellFailedSlot(device, screen, side->slot, side->outcome.why);
            progress.show(true);
        }
        progress.show();
    }
    progress.showFinished();

    for (const auto& side : transfers) {
        if (side->raised && !start.raised)
            start.raised = side->raised;
    }
    if (start.raised)
        return start;
    if (!transfers.empty())
        storeTransferOutcome(device, transfers.back()->outcome);
    finishStart(device, int(transfers.size()), took);
    return start;
}

// The ticked slots' backends for side by side, or why START goes one after another.
SideDrivers bindSideDrivers(RegisterScreen& screen, const DriverBinder& binder)
{
    SideDrivers drivers;
    try {
        for (int n = 0; n < kRegisterSlotCount; ++n) {
            if (!screen.isTicked(n))
                continue;
            std::unique_ptr<DudeDriver> driver = binder();
            if (!driver || !driver->watchCommandsTaken({})) {
                drivers.refusal = QStringLiteral("the driver in use serves one register at a time");
                break;
            }
            drivers.bySlot[size_t(n)] = std::move(driver);
        }
    } catch (const std::exception& error) {
        drivers.refusal
            = QStringLiteral("no driver for each register: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!drivers.refusal.isEmpty())
        drivers.bySlot = {};
    return drivers;
}

} // namespace

StartOutcome programRegisters(DeviceState& device, RegisterScreen& screen, const StartWay& way)
{
    device.plukora_filename = QString::fromLatin1(kPluSourceFile);
    bool anyTicked = false;
    for (int n = 0; n < kRegisterSlotCount; ++n)
        anyTicked = anyTicked || screen.isTicked(n);

    std::array<std::unique_ptr<DudeDriver>, kRegisterSlotCount> drivers;
    bool besideEachOther = false;
    if (way.sideBySide && anyTicked) {
        // A port that is no number stops START before any register is sent to: the transfers cannot
        // be stopped half-way once they run side by side.
        for (int n = 0; n < kRegisterSlotCount; ++n) {
            if (!screen.isTicked(n))
                continue;
            try {
                textToInteger(screen.portText(n));
            } catch (...) {
                StartOutcome start;
                start.raised = std::current_exception();
                TransferOutcome outcome;
                outcome.why = errorText(start.raised);
                start.bySlot[size_t(n)] = outcome;
                screen.markSlot(n, SlotMark::Sending);
                return start;
            }
        }
        SideDrivers bound = bindSideDrivers(screen, way.sideBySide);
        if (bound.refusal.isEmpty()) {
            drivers = std::move(bound.bySlot);
            besideEachOther = true;
        } else {
            device.log.appendLine(plainLogLine(
                device.desktop.now(),
                QStringLiteral("START programs the registers one after another: %1").arg(bound.refusal)));
        }
    }

    // Read once for every transfer; with nothing ticked nothing needs it.
    PluTable table;
    if (anyTicked)
        table = readPluTable(device);
    if (besideEachOther)
        return sideBySide(device, screen, table, std::move(drivers), way);
    return oneAfterAnother(device, screen, table);
}

} // namespace plukora
