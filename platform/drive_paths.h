#pragma once
// Where the Windows paths that the program and its peers use live on this machine.
#include <QString>

namespace plukora {

// Where a COM port leads on this machine, told in the words of its user.
struct ComPortPlace {
    QString name; // "COM 3", as the settings and the screen call it
    QString device; // what to open; empty when nothing can be opened for the port
    QString route; // how the name leads to the device, for messages ("the link ... to /dev/ttyUSB0")
    // Why nothing can be opened, naming the port and what was tried; empty when `device` is set.
    QString problem;
    // When `device` is the tty taken for the port without a link: what to say, before why, when it
    // cannot be opened either: why it was taken, and its name as the fallback. Empty otherwise.
    QString fallbackUnusable;
    bool linkThere = false; // the port's link is in the prefix, leading somewhere or nowhere
};

class DrivePaths {
public:
    // A path "X:\a\b" names <prefix>/drive_x/a/b, as in a Wine prefix.
    // `ttyFolder` holds the ttys that COM ports without a link are taken for (ttyS0 for COM 1).
    explicit DrivePaths(QString prefix, QString ttyFolder = QStringLiteral("/dev"));

    // The prefix from PLUKORA_PREFIX, else ~/.plukora.
    static DrivePaths fromEnvironment();

    const QString& prefix() const { return m_prefix; }

    // The native path for a Windows path. Windows matches names regardless of case: where a component
    // does not exist as written, an existing entry that differs only in case is used instead. Paths
    // without a drive letter are returned as they are.
    QString toNative(const QString& windowsPath) const;
    // The Windows path for a native one, as the user configured it (c:\a\b), for messages. A path
    // outside every drive is returned as it is.
    QString toWindows(const QString& nativePath) const;

    // The serial device for COM n: <prefix>/dosdevices/comn when it exists, else /dev/ttyS(n-1).
    QString comPortDevice(int comPort) const;
    // The same, with what a message needs: a link that is missing or leads nowhere, a tty that does
    // not exist. `linkWasThere`: the caller found the port's link before, so a missing one is told as
    // gone (its adapter unplugged, the program that made it ended), ahead of the tty taken without it.
    ComPortPlace comPort(int comPort, bool linkWasThere = false) const;

private:
    QString m_prefix;
    QString m_ttyFolder;
};

} // namespace plukora
