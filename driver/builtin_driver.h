#pragma once
// The driver that talks to the registers itself, over TCP/IP or a serial port.
#include "core/dude_driver.h"
#include "driver/anaf_files.h"
#include "driver/command_channel.h"
#include "platform/drive_paths.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace plukora {

class ComPortLinksSeen;

struct DriverTiming {
    int connectTimeoutMs = 3000;
    ChannelTiming channel;
};

class BuiltInDriver : public DudeDriver {
public:
    // `whileWaiting` is called while the driver waits on the register, at least every kWaitingSliceMs.
    // `linksSeen`: the COM ports' links found so far, shared with the drivers bound before and after
    // this one; empty: this driver's own.
    explicit BuiltInDriver(DrivePaths paths, WhileWaiting whileWaiting = {},
                           std::shared_ptr<ComPortLinksSeen> linksSeen = {});
    ~BuiltInDriver() override;

    // Tests shorten these; the program keeps the defaults.
    void setTiming(const DriverTiming& timing);
    const DriverTiming& timing() const { return m_timing; }

    int32_t set_TransportType(int32_t transportType) override;
    int32_t set_RS232(int32_t comPort, int32_t baudRate) override;
    int32_t set_TCPIP(const std::u16string& ipAddress, uint16_t port) override;
    int32_t open_Connection() override;
    int32_t close_Connection() override;
    bool connected_ToDevice() override;
    int32_t execute_Script_V1(int32_t scriptType, std::u16string_view script) override;
    std::u16string lastError_Message() override;
    std::vector<std::u16string> statusWarnings() override;
    bool watchReceiptSteps(std::function<bool(const ReceiptStep&)> watch) override;
    int32_t readReceiptState(ReceiptState& state, bool withLastRecord) override;
    bool watchCommandsTaken(std::function<void(int32_t taken, int32_t commands)> taken) override;

    int32_t set_Download_Path(const std::u16string& folder) override;
    int32_t set_CommunicationEvents(bool onSendCommand, bool onWait, bool onReceiveAnswer,
                                    bool onStatusChange, bool onError, bool saveToSettings) override;
    int32_t set_FirstProgressEvents(bool onInit, bool onLoop, bool onComplete, bool saveToSettings) override;
    int32_t set_SecondProgressEvents(bool onInit, bool onLoop, bool onComplete, bool saveToSettings) override;

    bool active_OnSendCommand() override { return m_events[OnSendCommand]; }
    bool active_OnWait() override { return m_events[OnWait]; }
    bool active_OnReceiveAnswer() override { return m_events[OnReceiveAnswer]; }
    bool active_OnStatusChange() override { return m_events[OnStatusChange]; }
    bool active_OnError() override { return m_events[OnError]; }
    bool active_OnFirstProgress_Init() override { return m_events[OnFirstInit]; }
    bool active_OnFirstProgress_Loop() override { return m_events[OnFirstLoop]; }
    bool active_OnFirstProgress_Complete() override { return m_events[OnFirstComplete]; }
    bool active_OnSecondProgress_Init() override { return m_events[OnSecondInit]; }
    bool active_OnSecondProgress_Loop() override { return m_events[OnSecondLoop]; }
    bool active_OnSecondProgress_Complete() override { return m_events[OnSecondComplete]; }

    void set_zRange_StartValue(int32_t value) override { m_zStart = value; }
    void set_zRange_EndValue(int32_t value) override { m_zEnd = value; }
    void set_DateRange_StartValue(const std::u16string& value) override;
    void set_DateRange_EndValue(const std::u16string& value) override;
    int32_t download_ANAF_ZRange() override;
    int32_t download_ANAF_DTRange() override;
    bool setProgressSink(std::function<void(const DownloadProgress&)> sink) override;
    bool requestCancel() override;

private:
    enum Event {
        OnSendCommand,
        OnWait,
        OnReceiveAnswer,
        OnStatusChange,
        OnError,
        OnFirstInit,
        OnFirstLoop,
        OnFirstComplete,
        OnSecondInit,
        OnSecondLoop,
        OnSecondComplete,
        EventCount
    };

    // The outcome of one command: the driver's code and the reason in words, 0 and empty when the
    // register did it.
    struct Verdict {
        int32_t code = 0;
        QString reason;
    };
    // The download folder made ready, or the code of the failure that was stored.
    struct PreparedFolder {
        int32_t code = 0;
        QString folder;
    };

    int32_t succeed();
    int32_t fail(int32_t code, const QString& message);
    Verdict judge(CommandChannel& channel, const Exchange& exchange);
    void dropLinkIfBroken(const Exchange& exchange);
    // One command whose reply must carry data: its fields after the error code, or the failure stored.
    Verdict ask(uint16_t command, QByteArrayView data, QList<QByteArray>& fields);
    // Tells the watcher of a step, first asking the register for its receipt when the step opens one;
    // the verdict that keeps the step's command from going out, or an empty one.
    Verdict watchStep(ReceiptStep step);
    // Lets the link go, keeping the SEQ the next one goes on from.
    void releaseChannel();
    PreparedFolder downloadFolder();
    // Checks the link and prepares the download folder, then runs `body` with the folder.
    int32_t runAnaf(const std::function<bool(AnafSession&, const QString& folder)>& body);

    DrivePaths m_paths;
    std::shared_ptr<ComPortLinksSeen> m_linksSeen;
    DriverTiming m_timing;
    WhileWaiting m_whileWaiting;
    uint8_t m_lastSeq = protocol::kFirstSeq;
    int32_t m_transport = kTransportTcpIp;
    int32_t m_comPort = 1;
    int32_t m_baudRate = 115200;
    QString m_host;
    quint16 m_port = 0;
    std::unique_ptr<CommandChannel> m_channel;
    QString m_lastError;
    // The status bytes of the register's last reply, for its warnings.
    protocol::Status m_lastStatus;
    std::array<bool, EventCount> m_events = {};
    std::function<bool(const ReceiptStep&)> m_watchSteps;
    std::function<void(int32_t, int32_t)> m_commandsTaken;
    QString m_downloadPath;
    int32_t m_zStart = 0;
    int32_t m_zEnd = 0;
    QString m_dateStart;
    QString m_dateEnd;
    std::function<void(const DownloadProgress&)> m_progressSink;
    bool m_downloading = false;
    bool m_cancelRequested = false;
};

} // namespace plukora
