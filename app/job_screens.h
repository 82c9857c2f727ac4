#pragma once
// The window's side of the jobs' screens: each job reads the controls' values and shows its state
// through these, and knows no widget.
#include "anaf/anaf_download.h"
#include "lan/register_programming.h"
#include "resident/resident_service.h"

namespace plukora {

// The forward declaration is enough for the references held here and keeps the window's header out
// of this one.
class TPlukora;

class WindowSerialScreen final : public ResidentService::Screen {
public:
    explicit WindowSerialScreen(TPlukora& window)
        : m_window(window)
    {
    }
    QString comPortText() const override;
    QString baudRateText() const override;
    QString fileDirectoryText() const override;
    void enableOpenConnection(bool enabled) override;
    void minimizeWindow() override;
    void showTrayIcon() override;

private:
    TPlukora& m_window;
};

class WindowRegisterScreen final : public RegisterScreen {
public:
    explicit WindowRegisterScreen(TPlukora& window)
        : m_window(window)
    {
    }
    bool isTicked(int slot) const override;
    QString addressText(int slot) const override;
    QString portText(int slot) const override;
    void markSlot(int slot, SlotMark mark) override;
    void enableOpenConnection(bool enabled) override;
    void showProgress(const StartProgress& progress) override;

private:
    TPlukora& m_window;
};

// The progress label's text: the ticked slots three to a line, each "k: sent/total", then the time left.
QString startProgressText(const StartProgress& progress);

class WindowAnafScreen final : public AnafDownload::Screen {
public:
    explicit WindowAnafScreen(TPlukora& window)
        : m_window(window)
    {
    }
    AnafRange range() const override;
    bool openFolderAfterDownload() const override;
    void showBusy(bool busy) override;
    std::optional<QString> chooseFolder(const QString& caption, const QString& startFolder) override;
    void showProgress(const AnafProgressView& progress) override;

private:
    TPlukora& m_window;
};

} // namespace plukora
