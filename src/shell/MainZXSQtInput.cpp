// MainZXSQtInput: the main window's part for the key map, the PC joysticks, the on-screen keyboard and the
// Configuration dialog.
#include "input/ConfigUnit.h"
#include "input/JoyUnitSdl.h"
#include "input/KeyboardUnitQt.h"
#include "shell/MainZXSQtParts.h"
#include "shell/SettingsQt.h"

#include <QAction>
#include <QScreen>
#include <QTimer>

namespace quillon {

using namespace form1;

// Creates the key map on the Spectrum's ports, with timers that call keysChanged. Joystick
// settings are read through a lookup that returns nullopt for names missing from the store, and
// the values read also become the defaults. The on-screen keyboard is then built with hooks back
// into this window, and its three flags are read from the store.
void Form1::createInput() {
    m_keyMapTimers = std::make_unique<QtKeyMapTimers>();
    m_keyMap = std::make_unique<KeyMap>(m_spectrum->ports(), *m_keyMapTimers);
    m_keyMapTimers->setKeyMap(m_keyMap.get(), [this] { keysChanged(); });
    const auto lookup = [this](std::string_view name) -> std::optional<int> {
        if (!m_store->contains(name))
            return std::nullopt;
        return m_store->readInt(name);
    };
    m_joystickSettings = readJoystickSettings(lookup);
    m_joystickDefaults = m_joystickSettings;

    KeyboardWindow::Hooks hooks{m_spectrum->ports(), {}, {}, {}, {}, {}};
    // Closing by the user clears both the menu and the button marks and gives the focus back to
    // the main window.
    hooks.hiddenByUser = [this] {
        entry(KeyboardEntry)->setChecked(false);
        button(KeyboardButton)->setChecked(false);
        activateWindow();
    };
    hooks.leaveFullScreen = [this] { leaveFullScreen(); };
    // Keys typed while the keyboard has the focus play on the Spectrum as the window's own.
    hooks.keyEvent = [this](QKeyEvent* event) { return !m_terminating && keyEvent(event); };
    hooks.runningFrames = [this] { return runningFrames(); };
    m_keyboard = new KeyboardWindow(std::move(hooks), this);
    m_keyboard->setOnTop(m_store->readInt(kKeyboardOnTopSetting) != 0);
    m_keyboard->setTransparent(m_store->readInt(kKeyboardTransparentSetting) != 0);
    m_keyboard->setSmallSize(m_store->readInt(kSmallKeyboardSetting) != 0);
}

// The marks are copied from the keyboard's visibility after the change rather than inverted, so
// they match what is actually shown.
void Form1::toggleKeyboard() {
    if (m_keyboard->isVisible())
        m_keyboard->hide();
    else
        m_keyboard->showKeyboard();
    entry(KeyboardEntry)->setChecked(m_keyboard->isVisible());
    button(KeyboardButton)->setChecked(m_keyboard->isVisible());
}

void Form1::keysChanged() {
    if (m_keyboard)
        m_keyboard->refresh();
}

// The joysticks are read every 20 ms while the program runs; devices come and go meanwhile.
void Form1::startJoysticks() {
    // The timer is always created but is started only when the joystick backend is available.
    m_joysticks = std::make_unique<SdlJoysticks>();
    m_joystickTimer = new QTimer(this);
    m_joystickTimer->setInterval(20);
    connect(m_joystickTimer, &QTimer::timeout, this, [this] {
        if (m_terminating)
            return;
        // The set-up may have changed since (the dialog, a snapshot): invert Y follows it here.
        for (int j = 1; j <= 2; ++j)
            m_joystickPoller.setInvertY(j, m_joystickSettings.invertY[std::size_t(j - 1)]);
        joystickEvents(m_joysticks->poll(m_joystickPoller));
        // "Enable Joystick" is there only while a device is.
        if (const int devices = joystickDeviceCount(); devices != m_joystickDevices) {
            m_joystickDevices = devices;
            if (m_config)
                m_config->joystickChanged();
        }
    });
    if (m_joysticks->available())
        m_joystickTimer->start();
}

int Form1::joystickDeviceCount() const {
    return m_joysticks ? m_joysticks->deviceCount() : 0;
}

// The events returned by enabling or disabling the poller are applied like polled ones, and an
// open configuration dialog is told.
void Form1::setJoystickOn(bool on) {
    entry(JoystickOn)->setChecked(on);
    joystickEvents(m_joystickPoller.setEnabled(on));
    if (m_config)
        m_config->joystickChanged();
}

// The dialog is refreshed only if the chunk was restored and the dialog already exists.
void Form1::restoreJoystickSettings(std::span<const std::uint8_t> chunk) {
    if (restoreJoystickChunk(chunk, m_joystickSettings) && m_config)
        m_config->joystickChanged();
}

// The current settings become the defaults, and each name and value pair is written to the store.
void Form1::storeJoystickDefaults() {
    m_joystickDefaults = m_joystickSettings;
    for (const auto& [name, value] : joystickSettingsToStore(m_joystickDefaults))
        m_store->writeInt(name, value);
}

// A press that the open configuration dialog takes goes no further. Other events act on the
// Spectrum ports, and the on-screen keyboard refreshes when applyJoystickEvent reports a change.
void Form1::joystickEvents(const std::vector<JoystickEvent>& events) {
    for (const JoystickEvent& event : events) {
        if (event.pressed && m_config != nullptr && m_config->takeJoystickKey(event.pcKey()))
            continue;
        if (applyJoystickEvent(m_spectrum->ports(), m_keyPresses, m_keyMap.get(), m_joystickSettings, event))
            keysChanged();
    }
}

// The main window as the Configuration dialog's host.
class FormConfigHost final : public ConfigHost {
  public:
    // Forwards ConfigHost calls to Form1's fields and methods through a reference, so the form
    // must outlive it; configDialog keeps it in m_configHost.
    explicit FormConfigHost(Form1& form) : m_form(form) {}

    JoystickSettings joystickSettings() const override { return m_form.m_joystickSettings; }
    // Changes only the live settings; storeJoystickDefaults also makes them the stored defaults.
    void setJoystickSettings(const JoystickSettings& settings) override {
        m_form.m_joystickSettings = settings;
    }
    void storeJoystickDefaults(const JoystickSettings& settings) override {
        m_form.m_joystickSettings = settings;
        m_form.storeJoystickDefaults();
    }
    int joystickDevices() const override { return m_form.joystickDeviceCount(); }
    bool joystickOn() const override { return m_form.joystickOn(); }
    void setJoystickOn(bool on) override { m_form.setJoystickOn(on); }

    Palette palette() const override { return m_form.m_spectrum->video().palette(); }
    // A palette preview needs the machine parked; the whole frame is re-rendered and taken so the
    // new colours show at once.
    void setPalette(const Palette& palette) override {
        PauseGuard guard(m_form);
        if (!guard.parked())
            return;
        m_form.m_spectrum->video().setPalette(palette);
        m_form.m_spectrum->video().renderWholeFrame();
        m_form.takeFrameNow();
    }
    // Makes the palette the base palette and writes it under "Colors"; unlike setPalette, nothing
    // is re-rendered here.
    void storeColors(const Palette& palette) override {
        m_form.m_settings.colors = palette;
        m_form.m_spectrum->setBasePalette(palette);
        m_form.m_store->writeBinary("Colors", paletteBytes(palette));
    }

    std::string pkunzipPath() const override { return m_form.m_settings.pkunzipPath; }
    void setPkunzipPath(const std::string& path) override { m_form.m_settings.pkunzipPath = path; }
    void saveAll() override { m_form.saveSettings(); }

    bool fastBlock() const override { return m_form.m_settings.fastBlock; }
    // applyFastBlockMode keeps the mode off while the debugger is visible.
    void setFastBlock(bool on) override {
        m_form.m_settings.fastBlock = on;
        m_form.applyFastBlockMode();
    }

    bool canPickSpectrumKey() const override { return true; }
    // kNoSpectrumKey from the keyboard means no key was chosen, and it is reported as nullopt.
    std::optional<std::uint16_t> pickSpectrumKey() override {
        const std::uint16_t code = m_form.m_keyboard->pickSpectrumKey();
        if (code == kNoSpectrumKey)
            return std::nullopt;
        return code;
    }
    void leaveFullScreen() override { m_form.leaveFullScreen(); }
    void keysChanged() override { m_form.keysChanged(); }

  private:
    Form1& m_form;
};

// Created on first use and kept afterwards. The position is restored only when FormConfigLeft is
// stored, with FormConfigTop read alongside.
ConfigDialog* Form1::configDialog() {
    if (m_config)
        return m_config;
    m_configHost = std::make_unique<FormConfigHost>(*this);
    m_config = new ConfigDialog(*m_keyMap, *m_configHost, this);
    if (m_store->contains("FormConfigLeft"))
        m_config->restorePosition(m_store->readInt("FormConfigLeft"), m_store->readInt("FormConfigTop"));
    return m_config;
}

// The machine is paused before the page is shown; nothing happens during termination.
void Form1::showConfig(int page) {
    if (m_terminating)
        return;
    pause();
    configDialog()->showPage(ConfigPage(page));
}

// Fast block mode is on only when the setting is on and the debugger is not visible. Nothing
// happens if the machine already matches; otherwise the mode changes only if the emulation can be
// parked.
void Form1::applyFastBlockMode() {
    const bool on = m_settings.fastBlock && !(m_debugger != nullptr && m_debugger->isVisible());
    if (m_spectrum->machine().fastBlockMode() == on)
        return;
    PauseGuard guard(*this);
    if (guard.parked())
        m_spectrum->machine().setFastBlockMode(on);
}

} // namespace quillon
