#pragma once
// The fiscal-device driver as the program sees it, and the wrapper that binds to a backend on first use.
// Standard C++ only: the Windows client of the vendor's driver is built against this header without Qt.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plukora {

inline constexpr int32_t kTransportSerial = 1;
inline constexpr int32_t kTransportTcpIp = 2;

// A register's fiscal receipt as it tells it (its transaction status).
struct ReceiptState {
    int32_t open = 0; // 0 none, 1 fiscal, 2..4 storno, 5 non-fiscal
    int32_t number = 0; // the open receipt's number, or the last one's
    // The last fiscal receipt or Z report, "DD-MM-YYYY hh:mm:ss", when asked for; empty when there is none.
    std::u16string lastRecordTime;

    bool fiscalOpen() const { return open >= 1 && open <= 4; }
};

// A step of a script run about to go out: its first command, and every command that opens, closes or
// cancels a fiscal receipt.
struct ReceiptStep {
    enum class Kind : int32_t { Opens, Closes, Cancels, Other };
    int32_t line = 0; // 1-based, as in the file
    int32_t command = 0;
    Kind kind = Kind::Other; // Other: the first command, which touches no receipt
    int32_t receiptsInScript = 0; // commands of the whole script that open a fiscal receipt
    int32_t receiptsClosed = 0; // closes of this run that the register took before this step
    // Commands sent before this step, outside a receipt, that may have changed the register (anything
    // but the commands that only read).
    int32_t changesBefore = 0;
    // On Opens: the register just before it.
    ReceiptState before{};
};

// Operations return 0 on success; the text of a failure is read from lastError_Message.
// A call that cannot be carried out at all (the backend is gone, a link layer fault the backend
// cannot express as a code) throws DriverError.
class DudeDriver {
public:
    virtual ~DudeDriver() = default;

    virtual int32_t set_TransportType(int32_t transportType) = 0;
    virtual int32_t set_RS232(int32_t comPort, int32_t baudRate) = 0;
    virtual int32_t set_TCPIP(const std::u16string& ipAddress, uint16_t port) = 0;
    virtual int32_t open_Connection() = 0;
    virtual int32_t close_Connection() = 0;
    virtual bool connected_ToDevice() = 0;
    virtual int32_t execute_Script_V1(int32_t scriptType, std::u16string_view script) = 0;
    virtual std::u16string lastError_Message() = 0;

    virtual int32_t set_Download_Path(const std::u16string& folder) = 0;
    virtual int32_t set_CommunicationEvents(bool active_OnSendCommand, bool active_OnWait,
                                            bool active_OnReceiveAnswer, bool active_OnStatusChange,
                                            bool active_OnError, bool save_ToSettings)
        = 0;
    virtual int32_t set_FirstProgressEvents(bool active_OnFirstProgress_Init,
                                            bool active_OnFirstProgress_Loop,
                                            bool active_OnFirstProgress_Complete, bool save_ToSettings)
        = 0;
    virtual int32_t set_SecondProgressEvents(bool active_OnSecondProgress_Init,
                                             bool active_OnSecondProgress_Loop,
                                             bool active_OnSecondProgress_Complete, bool save_ToSettings)
        = 0;

    virtual bool active_OnSendCommand() = 0;
    virtual bool active_OnWait() = 0;
    virtual bool active_OnReceiveAnswer() = 0;
    virtual bool active_OnStatusChange() = 0;
    virtual bool active_OnError() = 0;
    virtual bool active_OnFirstProgress_Init() = 0;
    virtual bool active_OnFirstProgress_Loop() = 0;
    virtual bool active_OnFirstProgress_Complete() = 0;
    virtual bool active_OnSecondProgress_Init() = 0;
    virtual bool active_OnSecondProgress_Loop() = 0;
    virtual bool active_OnSecondProgress_Complete() = 0;

    virtual void set_zRange_StartValue(int32_t value) = 0;
    virtual void set_zRange_EndValue(int32_t value) = 0;
    virtual void set_DateRange_StartValue(const std::u16string& value) = 0;
    virtual void set_DateRange_EndValue(const std::u16string& value) = 0;
    virtual int32_t download_ANAF_ZRange() = 0;
    virtual int32_t download_ANAF_DTRange() = 0;

    // The register's warnings as its last reply showed them, each in a few words ("clock not
    // synchronised", "near paper end"): conditions that need the operator but did not stop a command.
    // Ours, beside the driver's own operations: a backend that cannot tell answers none.
    virtual std::vector<std::u16string> statusWarnings() { return {}; }

    // Ours as well: what a script run does to the register's fiscal receipts, so that a run cut short
    // (a crash, a lost link, a reply that never came) is settled by asking the register rather than by a
    // guess. A backend that cannot follow its runs or ask the register says no to the first and never
    // receives the second.
    //
    // Calls `watch` in the runs of execute_Script_V1 from now on, before the command of each step goes
    // out; an empty one stops it. When `watch` answers false, the command and the rest of the script are
    // not sent, and the run fails with the backend's file error. False: this backend cannot.
    virtual bool watchReceiptSteps(std::function<bool(const ReceiptStep&)> watch)
    {
        (void)watch;
        return false;
    }
    // Asks the register for its receipt (its transaction status, and its last fiscal record when
    // `withLastRecord`). 0, or the failure's code with lastError_Message.
    virtual int32_t readReceiptState(ReceiptState& state, bool withLastRecord)
    {
        (void)state;
        (void)withLastRecord;
        return -1;
    }

    // Ours as well: how far an ANAF download has come, and a way to end one early. The events are the
    // driver's two progress stages, each fired only while its switch (set_FirstProgressEvents,
    // set_SecondProgressEvents) is on: the first counts the download's files, the second the bytes of
    // the file under way.
    enum class ProgressEvent : int32_t {
        FirstInit,
        FirstLoop,
        FirstComplete,
        SecondInit,
        SecondLoop,
        SecondComplete
    };
    struct DownloadProgress {
        ProgressEvent event = ProgressEvent::FirstInit;
        int32_t filesDone = 0; // files that arrived whole
        int32_t filesTotal = 0; // files the register listed; 0 until it has
        int64_t bytesReceived = 0; // file content received so far, decoded, the file under way included
        int64_t fileBytes = 0; // of the file under way
        std::u16string fileName; // the file under way, as the register names it
    };
    // The result of a download that was cancelled; its text in lastError_Message.
    static constexpr int32_t kDownloadCancelled = -9012;
    // Where the backend tells its progress events from now on, on the calling thread and from inside
    // the download's call; an empty one stops them. False: this backend tells none.
    virtual bool setProgressSink(std::function<void(const DownloadProgress&)> sink)
    {
        (void)sink;
        return false;
    }
    // Asks the download under way to end at the next point where it can stop cleanly, keeping the files
    // that arrived whole; it then returns kDownloadCancelled. Callable from inside a progress event or
    // a wait of the download. False: this backend cannot stop a download.
    virtual bool requestCancel() { return false; }
    // Ours as well: how far a script run has come. Calls `taken` in the runs of execute_Script_V1 from
    // now on, on the thread of the run, as the run begins (with 0) and after each command the register
    // took, with the commands taken so far and the run's command count; an empty one stops it. False: this
    // backend tells no progress. The built-in driver says yes; it also keeps everything of a run in its own
    // instance, so that instances of it may run on threads of their own. The vendor's driver says no.
    virtual bool watchCommandsTaken(std::function<void(int32_t taken, int32_t commands)> taken)
    {
        (void)taken;
        return false;
    }
};

// Creates a backend; returns null when there is none to bind to, and may throw DriverError.
using DriverBinder = std::function<std::unique_ptr<DudeDriver>()>;

inline constexpr const char* kNotConnectedMessage
    = "DefaultInterface is NULL. Component is not connected to Server. You must call \"Connect\" or "
      "\"ConnectTo\" before this operation";

// The window's driver object. The first call through -> binds it; Disconnect lets the backend go,
// and the next call binds a fresh one.
class TCFD_DUDE {
public:
    explicit TCFD_DUDE(DriverBinder binder);
    ~TCFD_DUDE();
    TCFD_DUDE(const TCFD_DUDE&) = delete;
    TCFD_DUDE& operator=(const TCFD_DUDE&) = delete;

    DudeDriver* operator->() { return &bound(); }
    void Disconnect();
    bool isBound() const { return m_driver != nullptr; }

private:
    DudeDriver& bound();

    DriverBinder m_binder;
    std::unique_ptr<DudeDriver> m_driver;
};

} // namespace plukora
