// ConfigUnit: the "Configuration" dialog. Five pages: "Keys Remapping" (the key map's rows, load
// and save of .ekm files, "Remapping On"), "Joystick Configuration", "Colors Mapping" (the 16
// palette entries with "R", "G" and "B", .qcm colour maps), "Path To PKUNZIP" and "Emulation" (fast
// block instructions). Created once, non-modal, then shown and hidden; changes apply at once.
//
// The dialog does not know the main window: everything it reads or changes outside itself goes
// through its host, which the owner implements. The palette is changed while the machine is paused (the menu
// command pauses it); a change made after the user resumed shows from the next frame.
#pragma once

#include "input/ConfigUnitRules.h"
#include "input/FileChoiceQt.h"
#include "input/JoyUnit.h"
#include "input/KeybRemapFrameUnit.h"
#include "video_sound/VideoOutUnit.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;

namespace quillon {

class KeyMapRowsView;
class PressSingleKeyDialog;

// What the Configuration dialog reads and changes outside itself.
class ConfigHost {
  public:
    virtual ~ConfigHost() = default;

    // Joysticks: the current set-up, applied at once (invert Y reaches the poller); "Set As
    // Default" makes it the defaults and writes them. The joysticks switched on or off go with the
    // menu mark "&Joystick On".
    virtual JoystickSettings joystickSettings() const = 0;
    virtual void setJoystickSettings(const JoystickSettings& settings) = 0;
    virtual void storeJoystickDefaults(const JoystickSettings& settings) = 0;
    virtual int joystickDevices() const = 0;
    virtual bool joystickOn() const = 0;
    virtual void setJoystickOn(bool on) = 0;

    // The palette: setPalette rebuilds the colour tables and repaints the screen. storeColors:
    // "Set As Default": the palette a reboot restores, written at once as "Colors".
    virtual Palette palette() const = 0;
    virtual void setPalette(const Palette& palette) = 0;
    virtual void storeColors(const Palette& palette) = 0;

    // The unpacker's path; saveAll writes every setting now.
    virtual std::string pkunzipPath() const = 0;
    virtual void setPkunzipPath(const std::string& path) = 0;
    virtual void saveAll() = 0;

    // The fast LDIR/LDDR/CPIR/CPDR option; the host decides what the core does with it.
    virtual bool fastBlock() const = 0;
    virtual void setFastBlock(bool on) = 0;

    // The on-screen keyboard shown modally in picking mode: the Spectrum key clicked, nothing when
    // closed. Without one, "ZX Key1:" and "ZX Key2:" do nothing.
    virtual bool canPickSpectrumKey() const { return false; }
    virtual std::optional<std::uint16_t> pickSpectrumKey() { return std::nullopt; }
    // Before the dialog shows.
    virtual void leaveFullScreen() {}
    // The dialog changed the matrix (the on-screen keyboard redraws).
    virtual void keysChanged() {}

    // The toolkit's file dialog and message box; tests answer instead.
    virtual QString chooseFile(QWidget* parent, const FileRequest& request);
    virtual void showMessage(QWidget* parent, const QString& text);
};

class ConfigDialog final : public QDialog {
    Q_OBJECT
  public:
    using FileRequest = ::quillon::FileRequest;

    // The key map and the host outlive the dialog.
    ConfigDialog(KeyMap& keyMap, ConfigHost& host, QWidget* parent);
    ~ConfigDialog() override;

    // Every page refreshed from the current state, page n selected, the dialog shown and raised.
    void showPage(ConfigPage page);
    void refresh();
    // The key map was loaded or cleared elsewhere (a snapshot's "KEYS", a reset).
    void keyMapChanged();
    // The joysticks changed elsewhere ("&Joystick On", a snapshot's "JOY ", a device came or went).
    void joystickChanged() { refreshJoystick(); }
    // A stored position ("FormConfigLeft", "FormConfigTop"), kept inside the desktop's work area.
    void restorePosition(int left, int top);

    // While the Press Single Key dialog waits: a joystick direction or button pressed answers it.
    // true when it was taken (nothing else should happen with the event).
    bool takeJoystickKey(std::uint16_t pcKey);
    // The Press Single Key dialog exists: Esc is a key for it, not the main window's hot key.
    bool capturingKey() const { return m_keyDialog != nullptr; }

    // For tests.
    QTabWidget* tabs() const { return m_tabs; }
    KeyMapRowsView* rowsView() const { return m_rows; }
    PressSingleKeyDialog* keyDialog() const { return m_keyDialog; }
    QCheckBox* remappingBox() const { return m_remapping; }
    QAction* keyMapLoadAction() const { return m_keyMapLoad; }
    QAction* keyMapSaveAction() const { return m_keyMapSave; }
    QCheckBox* enableJoystickBox() const { return m_enableJoystick; }
    QRadioButton* singleJoystickButton() const { return m_single; }
    QRadioButton* bothJoysticksButton() const { return m_both; }
    QGroupBox* twoJoysticksGroup() const { return m_twoJoysticks; }
    QComboBox* joystickTypeList(int joystick) const { return m_types.at(std::size_t(joystick - 1)); }
    QCheckBox* invertYBox(int joystick) const { return m_invert.at(std::size_t(joystick - 1)); }
    QPushButton* joystickDefaultButton() const { return m_joystickDefault; }
    int selectedColor() const { return m_selected; }
    void selectColor(int index);
    QWidget* swatch(int index) const { return m_swatches.at(std::size_t(index)); }
    QLineEdit* componentField(ColorComponent c) const { return m_fields.at(std::size_t(c)); }
    QSlider* componentSlider(ColorComponent c) const { return m_sliders.at(std::size_t(c)); }
    QAction* colorOpenAction() const { return m_colorOpen; }
    QAction* colorSaveAction() const { return m_colorSave; }
    QAction* restoreStandardAction() const { return m_restoreStandard; }
    QAction* restoreAllStandardAction() const { return m_restoreAllStandard; }
    QAction* colorDefaultAction() const { return m_colorDefault; }
    QLineEdit* pkunzipField() const { return m_pkunzipField; }
    QPushButton* browseButton() const { return m_browse; }
    QCheckBox* fastBlockBox() const { return m_fastBlock; }
    QPushButton* emulationDefaultButton() const { return m_emulationDefault; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* makeKeysPage();
    QWidget* makeJoystickPage();
    QWidget* makeColorsPage();
    QWidget* makePkunzipPage();
    QWidget* makeEmulationPage();
    void pageSelected(int page);

    QString chooseFile(const FileRequest& request);
    void showMessage(const QString& text);
    std::optional<std::uint16_t> pressSingleKey();

    // Where the key map dialogs start: the folder of the last map chosen, else the user's data
    // directory.
    QString keyMapFolder() const;
    void loadKeyMap();
    void saveKeyMap();
    // Writes a key map or colour map whole; says why when it could not (the old file stays).
    void saveFile(const QString& path, const std::vector<std::uint8_t>& bytes);

    void refreshJoystick();
    // A control changed its part of the set-up, and only that: the rest is as the owner has it.
    void changeJoystick(const std::function<void(JoystickSettings&)>& change);

    void refreshColors();
    // A field typed into: its slider follows; a slider moved: its field follows. Then the entry.
    void componentTyped(ColorComponent c);
    void sliderMoved(ColorComponent c);
    void applyComponents();
    void setPalette(const Palette& palette);
    void openColorMap();
    void saveColorMap();

    void browsePkunzip();
    void fastBlockToggled(bool on);

    KeyMap& m_keyMap;
    ConfigHost& m_host;
    QTabWidget* m_tabs = nullptr;

    KeyMapRowsView* m_rows = nullptr;
    QCheckBox* m_remapping = nullptr;
    QAction* m_keyMapLoad = nullptr;
    QAction* m_keyMapSave = nullptr;
    PressSingleKeyDialog* m_keyDialog = nullptr;
    QString m_keyMapFolder;

    QCheckBox* m_enableJoystick = nullptr;
    QRadioButton* m_single = nullptr;
    QRadioButton* m_both = nullptr;
    QGroupBox* m_twoJoysticks = nullptr;
    std::array<QComboBox*, 2> m_types{};
    std::array<QCheckBox*, 2> m_invert{};
    QPushButton* m_joystickDefault = nullptr;

    std::array<QWidget*, 16> m_swatches{};
    std::array<QLineEdit*, 3> m_fields{};
    std::array<QSlider*, 3> m_sliders{};
    QAction* m_colorOpen = nullptr;
    QAction* m_colorSave = nullptr;
    QAction* m_restoreStandard = nullptr;
    QAction* m_restoreAllStandard = nullptr;
    QAction* m_colorDefault = nullptr;
    int m_selected = 0;

    QLineEdit* m_pkunzipField = nullptr;
    QPushButton* m_browse = nullptr;

    QCheckBox* m_fastBlock = nullptr;
    QPushButton* m_emulationDefault = nullptr;

    // Controls are being written from the current state: their signals change nothing. For the
    // colour fields and sliders it also stops a field and its slider feeding back into each other.
    bool m_guard = false;
};

} // namespace quillon
