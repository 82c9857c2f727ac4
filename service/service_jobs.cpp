#include "service/service_jobs.h"

#include "anaf/anaf_download.h"
#include "core/error_text.h"
#include "core/operator_log.h"
#include "lan/register_programming.h"
#include "platform/folder_lock.h"
#include "resident/serial_screen_link.h"
#include "resident/watched_folder.h"
#include "service/service_screens.h"

#include <QDir>

#include <algorithm>
#include <chrono>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace plukora {

namespace {

void tell(std::FILE* stream, const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString serviceName()
{
    return programCaption();
}

// A refusal or failure of a job: one line on standard error, and the same in the log file.
void tellFailure(ServiceContext& context, const QString& text)
{
    tell(stderr, serviceName() + QStringLiteral(": ") + text);
    context.log.appendToFileOnly(plainLogLine(context.desktop.now(), text));
}

// The watched folder claimed for the length of a job on the serial link, as the service claims it to
// serve it: while a service holds it, that service has the link, and the job keeps its hands off.
class JobClaim {
public:
    JobClaim(ServiceContext& context, const QString& option)
    {
        const QString folderText = context.settings.ssfiledir;
        const QString folder = context.paths.toNative(splitSearchText(folderText).folder);
        const QString description
            = folderHolderDescription(serviceName() + u' ' + option, context.settings.sscom.trimmed());
        const FolderLockOutcome claim = m_lock.take(folder, description);
        if (claim.state == FolderLockState::HeldByOther) {
            const QString holder = claim.holder.isEmpty() ? QStringLiteral("another program") : claim.holder;
            m_refusal = QStringLiteral("%1 refused: the watched folder \"%2\" is served by %3, which holds "
                                       "the link to the register; stop that service first, or drop the "
                                       "command into the folder as a script")
                            .arg(option, folderText, holder);
        }
        // No folder, or none that can be locked: nothing serves it, and the job goes ahead.
    }
    const QString& refusal() const { return m_refusal; }

private:
    FolderLock m_lock;
    QString m_refusal;
};

// A job on the serial link, with the watched folder claimed for its length: refused with kExitRefused
// while another program serves the folder, else `job` run with the link of the serial screen's
// settings, and the link closed after it. Returns the job's own code.
int runSerialJob(ServiceContext& context, const QString& option,
                 const std::function<int(SerialScreenLink& serial)>& job)
{
    const JobClaim claim(context, option);
    if (!claim.refusal().isEmpty()) {
        tellFailure(context, claim.refusal());
        return kExitRefused;
    }
    SettingsSerialScreen serialScreen(context.settings);
    SerialScreenLink serial(context.device, serialScreen);
    const int code = job(serial);
    context.closeLink();
    return code;
}

bool isTerminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// The fixed range and folder, with the download's progress as one line that a terminal shows
// rewritten in place: a carriage return before each, spaces over what a longer one left.
class ProgressLineScreen final : public AnafDownload::Screen {
public:
    ProgressLineScreen(AnafDownload::Screen& fixed, std::FILE* stream, const Clock& clock)
        : m_fixed(fixed)
        , m_stream(stream)
        , m_clock(clock)
    {
    }
    ~ProgressLineScreen() override { wipe(); }

    AnafRange range() const override { return m_fixed.range(); }
    bool openFolderAfterDownload() const override { return m_fixed.openFolderAfterDownload(); }
    void showBusy(bool busy) override { m_fixed.showBusy(busy); }
    std::optional<QString> chooseFolder(const QString& caption, const QString& startFolder) override
    {
        return m_fixed.chooseFolder(caption, startFolder);
    }
    void showProgress(const AnafProgressView& progress) override
    {
        if (!m_stream)
            return;
        // Every part of a file brings an event; a terminal needs a few lines a second at most, and
        // each new file one of its own.
        const auto now = m_clock.steadyNow();
        if (m_shown && progress.listed == m_listedShown && progress.filesDone == m_filesShown
            && now - m_shownAt < std::chrono::milliseconds(200))
            return;
        write(QStringLiteral("ANAF download: ") + progress.lines().join(QStringLiteral(", ")));
        m_shown = true;
        m_listedShown = progress.listed;
        m_filesShown = progress.filesDone;
        m_shownAt = now;
    }
    void progressEnded() override { wipe(); }
    // Clears the line, so that the final lines stand where it stood.
    void wipe()
    {
        if (!m_stream || m_width == 0)
            return;
        const QByteArray blank = '\r' + QByteArray(m_width, ' ') + '\r';
        std::fwrite(blank.constData(), 1, size_t(blank.size()), m_stream);
        std::fflush(m_stream);
        m_width = 0;
    }

private:
    void write(const QString& text)
    {
        QByteArray bytes = text.toUtf8();
        const qsizetype width = bytes.size();
        if (width < m_width)
            bytes += QByteArray(m_width - width, ' ');
        bytes.prepend('\r');
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
        std::fflush(m_stream);
        m_width = std::max(m_width, width);
    }

    AnafDownload::Screen& m_fixed;
    std::FILE* m_stream;
    const Clock& m_clock;
    qsizetype m_width = 0; // of the longest line written since the last wipe
    bool m_shown = false;
    bool m_listedShown = false;
    int m_filesShown = 0;
    std::chrono::steady_clock::time_point m_shownAt{};
};

// The slots of the settings file, with START's progress on a terminal's one line.
class PluProgressLineScreen final : public RegisterScreen {
public:
    PluProgressLineScreen(const Settings& settings, std::FILE* terminal)
        : m_slots(settings)
        , m_terminal(terminal)
    {
    }
    bool isTicked(int slot) const override { return m_slots.isTicked(slot); }
    QString addressText(int slot) const override { return m_slots.addressText(slot); }
    QString portText(int slot) const override { return m_slots.portText(slot); }
    // START writes a slot's log lines after its mark: they start on a line of their own.
    void markSlot(int, SlotMark) override { clear(); }
    void enableOpenConnection(bool) override { }
    void showProgress(const StartProgress& progress) override
    {
        if (!m_terminal)
            return;
        if (progress.finished) {
            clear();
            return;
        }
        QStringList parts;
        for (size_t n = 0; n < progress.bySlot.size(); ++n) {
            const StartProgress::Slot& slot = progress.bySlot[n];
            if (slot.state != StartProgress::State::Idle)
                parts << QStringLiteral("slot %1 %2/%3")
                             .arg(n + 1)
                             .arg(slot.taken)
                             .arg(slot.lines > 0 ? QString::number(slot.lines) : QStringLiteral("?"));
        }
        if (progress.timeLeft)
            parts << QStringLiteral("time left %1").arg(timeLeftText(*progress.timeLeft));
        write(parts.join(QStringLiteral(", ")));
    }
    // Leaves the line empty for the lines that follow.
    void clear()
    {
        if (m_terminal && m_width > 0)
            write({});
    }

private:
    void write(const QString& text)
    {
        // Padded over the last one, so that a shorter line leaves nothing of it behind; the cursor
        // goes back to the start, where a log line of the job's would begin.
        const QByteArray bytes = text.toUtf8();
        const QByteArray line
            = '\r' + bytes + QByteArray(std::max<qsizetype>(m_width - bytes.size(), 0), ' ') + '\r';
        m_width = text.isEmpty() ? 0 : bytes.size();
        std::fwrite(line.constData(), 1, size_t(line.size()), m_terminal);
        std::fflush(m_terminal);
    }

    SettingsRegisterScreen m_slots;
    std::FILE* m_terminal;
    qsizetype m_width = 0;
};

} // namespace

std::FILE* terminalOrNull(std::FILE* stream)
{
    return isTerminal(stream) ? stream : nullptr;
}

int runProgramPlu(ServiceContext& context, const ServiceRequest& request, const DriverBinder& registerDrivers,
                  std::FILE* out, std::FILE* progress)
{
    PluProgressLineScreen screen(context.settings, progress);
    StartWay way;
    if (request.sideBySide.value_or(context.settings.ssparallel == u"D"))
        way.sideBySide = registerDrivers;
    const StartOutcome start = programRegisters(context.device, screen, way);
    screen.clear();
    // One line per ticked slot, with the transfer's own reason for one that did not take the table.
    // START ends at the first error that escapes a transfer: that slot failed, the later ones were
    // never tried, and the PLU file stays.
    int failed = 0;
    for (int slot = 0; slot < kRegisterSlotCount; ++slot) {
        if (!screen.isTicked(slot))
            continue;
        const std::optional<TransferOutcome>& outcome = start.bySlot[size_t(slot)];
        QString line = QStringLiteral("slot %1 %2:%3 ")
                           .arg(slot + 1)
                           .arg(screen.addressText(slot).trimmed(), screen.portText(slot).trimmed());
        if (!outcome) {
            line += QStringLiteral("not tried");
        } else if (outcome->took) {
            line += QStringLiteral("ok");
        } else {
            line += QStringLiteral("failed");
            if (!outcome->why.isEmpty())
                line += QStringLiteral(": ") + outcome->why;
        }
        failed += outcome && outcome->took ? 0 : 1;
        tell(out, line);
    }
    if (start.raised)
        context.log.appendLine(plainLogLine(context.desktop.now(), errorText(start.raised)));
    context.closeLink();
    return failed;
}

int runAnafDownload(ServiceContext& context, const ServiceRequest& request, std::FILE* out)
{
    return runAnafDownload(context, request, out, isTerminal(stderr) ? stderr : nullptr);
}

int runAnafDownload(ServiceContext& context, const ServiceRequest& request, std::FILE* out,
                    std::FILE* progress)
{
    return runSerialJob(context, request.option, [&](SerialScreenLink& serial) {
        FixedAnafScreen fixedScreen(request.range, request.folder);
        ProgressLineScreen anafScreen(fixedScreen, progress, context.desktop);
        AnafDownload download(context.device, anafScreen);
        try {
            if (const LinkOpening opening = serial.openSerialLink(false); !opening.opened()) {
                tellFailure(
                    context,
                    QStringLiteral("the link to the register on COM %1 could not be opened: %2 (code %3)")
                        .arg(context.settings.sscom.trimmed(), lastErrorMessage(context.device))
                        .arg(opening.code));
                return kExitFailed;
            }
        } catch (const std::exception& error) {
            tellFailure(context,
                        QStringLiteral("the ANAF download failed: %1").arg(QString::fromUtf8(error.what())));
            return kExitFailed;
        }
        const AnafOutcome outcome = download.run();
        anafScreen.wipe();
        int code = 0;
        if (outcome.raised) {
            tellFailure(context,
                        QStringLiteral("the ANAF download failed: %1").arg(errorText(outcome.raised)));
            code = kExitFailed;
        } else if (outcome.code.value_or(0) != 0) {
            tellFailure(context, QStringLiteral("the ANAF download failed: %1 (code %2)")
                                     .arg(outcome.message)
                                     .arg(*outcome.code));
            code = kExitFailed;
        }
        // What the download wrote, also when it failed part-way.
        for (const QString& name : outcome.filesWritten)
            tell(out, QDir::toNativeSeparators(QDir(request.folder).filePath(name)));
        return code;
    });
}

int runOneShotJob(ServiceContext& context, const ServiceRequest& request)
{
    return runSerialJob(context, request.option, [&](SerialScreenLink& serial) {
        try {
            const OneShotResult result = serial.runOneShotCommand(request.command);
            if (result.outcome != OneShotResult::Outcome::Ran) {
                // A refused transport or port leaves the driver's message unasked.
                const QString why
                    = result.message.isEmpty() ? lastErrorMessage(context.device) : result.message;
                tellFailure(context, QStringLiteral("%1 failed: %2").arg(request.option, why));
                return kExitFailed;
            }
        } catch (const std::exception& error) {
            tellFailure(context,
                        QStringLiteral("%1 failed: %2").arg(request.option, QString::fromUtf8(error.what())));
            return kExitFailed;
        }
        return 0;
    });
}

} // namespace plukora
