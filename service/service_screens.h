#pragma once
// The jobs' screens read from the settings file instead of a window's fields: the serial link's port and
// baud rate and the watched folder, the six register slots, and an ANAF range given on the command line.
#include "anaf/anaf_download.h"
#include "lan/register_programming.h"
#include "resident/resident_service.h"
#include "settings/settings_file.h"

#include <array>
#include <optional>

namespace plukora {

class SettingsSerialScreen final : public ResidentService::Screen {
public:
    explicit SettingsSerialScreen(const Settings& settings)
        : m_settings(settings)
    {
    }
    QString comPortText() const override { return m_settings.sscom; }
    QString baudRateText() const override { return m_settings.ssbaud; }
    QString fileDirectoryText() const override { return m_settings.ssfiledir; }
    // No button, no window, no tray.
    void enableOpenConnection(bool) override { }
    void minimizeWindow() override { }
    void showTrayIcon() override { }

private:
    const Settings& m_settings;
};

// The slots as the settings file ticks them ("ssk1" to "ssk6" set to "D"); the marks go nowhere, since
// the job reports START's outcome once it ends.
class SettingsRegisterScreen final : public RegisterScreen {
public:
    explicit SettingsRegisterScreen(const Settings& settings)
        : m_settings(settings)
    {
    }
    bool isTicked(int slot) const override;
    QString addressText(int slot) const override;
    QString portText(int slot) const override;
    void markSlot(int, SlotMark) override { }
    void enableOpenConnection(bool) override { }

private:
    const Settings& m_settings;
};

// A download of a fixed range into a fixed folder; nothing is opened afterwards.
class FixedAnafScreen final : public AnafDownload::Screen {
public:
    FixedAnafScreen(AnafRange range, QString folder)
        : m_range(std::move(range))
        , m_folder(std::move(folder))
    {
    }
    AnafRange range() const override { return m_range; }
    bool openFolderAfterDownload() const override { return false; }
    void showBusy(bool) override { }
    std::optional<QString> chooseFolder(const QString&, const QString&) override { return m_folder; }

private:
    AnafRange m_range;
    QString m_folder;
};

} // namespace plukora
