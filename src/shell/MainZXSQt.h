// MainZXSQt: the main window (Form1). It owns the machine, the emulation thread, the sound output
// and the picture, and turns the menu, the tool bar, the keys and the mouse into the machine-level
// commands of MainZXS.
//
// Threads: everything here runs on the UI thread. The emulation thread reaches the window only
// through calls it queues on it: a frame waiting to be taken (the thread blocks until the window
// took it, or until the window itself stops the machine), the breakpoint stop, the tape's progress
// and unknown loaders.
#pragma once

#include "debugger/DebugerUnitQt.h"
#include "input/JoyUnit.h"
#include "input/KeybRemapFrameUnit.h"
#include "machine/MainZXS.h"
#include "shell/CommandLine.h"
#include "shell/EmulationLoop.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowRules.h"
#include "shell/Pacing.h"
#include "shell/ScreenAreaQt.h"
#include "shell/Settings.h"
#include "snapshot/OpenUnit.h"
#include "snapshot/OpenUnitQt.h"
#include "snapshot/PokesUnit.h"
#include "snapshot/PokesUnitQt.h"
#include "tape/TapeSnapshot.h"
#include "tape/TapeUnit.h"
#include "tape/TapeUnitQt.h"
#include "video_sound/SoundOutUnit.h"
#include "video_sound/SoundOutUnitSdl.h"

#include <QEvent>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QProgressBar;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QKeyEvent;

namespace quillon {

class QSettingsStore;
class FormTapeHost;
class QtKeyMapTimers;
class KeyboardWindow;
class TapReleases;
class ConfigDialog;
class ConfigHost;
class DebuggerHost;
class AssemblerForm;
class SdlJoysticks;

struct Form1Options {
    // The command line without the program's name.
    std::vector<std::string> arguments;
    std::filesystem::path programDir = programDirectory();
    // The settings file; empty for the user's ($XDG_CONFIG_HOME/Quillon/2.1.ini).
    QString settingsFile;
    // Message boxes go to messages() instead of the screen (tests).
    bool quietMessages = false;
    // Open the sound device at late initialisation.
    bool openSound = true;
    // Write the .qsn file type under the user's data directory at start.
    bool registerFileType = true;
    // Sets a thread's niceness; false when refused (raising the priority needs a privilege).
    std::function<bool(int tid, int nice)> setPriority;
};

class Form1 final : public QMainWindow {
    Q_OBJECT
    friend class FormConfigHost;
    friend class FormDebuggerHost;

  public:
    // The menu's entry numbers and the tool bar's button numbers (shell/MainMenu.h); entry(n) and
    // button(n) give the actions.
    using enum menu::Entry;
    using enum menu::Button;

    explicit Form1(Form1Options options);
    ~Form1() override;

    // false when the program cannot run (no ROM): the caller ends it.
    bool startedOk() const { return m_started; }

    // ---- the operations other windows use (UI thread) ----
    bool paused() const { return m_paused; }
    // Stops the machine; true when it is parked (also when it was already).
    bool pause();
    // Runs the machine again (stepping over a breakpoint at PC first).
    void resume();
    void togglePause();
    // Pacing on, or the machine flat out (fast tape loading).
    void setRealTime(bool on);
    // Loads a snapshot, tape or archive; false (and "Load failed!") when it cannot.
    // member: an archive's member (empty: its first loadable one); chosenPlugin: the open window's
    // file type (-1: by the extension).
    bool openFile(const std::filesystem::path& path, const std::string& member = {}, int chosenPlugin = -1);
    // Writes every setting to the settings file now (as at exit); a file that can not be
    // written keeps what it had, and the status line and the terminal say so.
    void saveSettings();
    bool saveTo(const std::filesystem::path& path);
    void reset();
    void spectrum128();
    void spectrum48();
    // Installs a ROM image as "Custom ROM Image..." does after its dialog.
    bool loadRom(const std::filesystem::path& path);
    void setSpeed(int kHz);
    void setBorderSize(int border);
    void setDisplayScale(int scale);
    void reduceDisplay();
    void increaseDisplay();
    void setRefreshMode(int mode);
    void setSoundOn(bool on);
    // Play/Stop: starts the tape, or holds it where it is.
    void playStopTape();
    // Play/Stop and the Play Tape button follow whether a tape is in the deck and running.
    void updateTapeCommands();
    // The Tape menu's options (each pauses while it changes the deck's view of them).
    enum class TapeOption { AutoPlay, FastLoad, FlashLoad, DoublePilot, AutoLoad };
    void setTapeOption(TapeOption option, bool on);
    void setAutoPause(bool on);
    void setAboveNormalPriority(bool above);
    void setProportional(bool on);
    void setToolbarShown(bool shown);
    // Full screen: the window covers the screen without frame, menu, tool bar or status panel and
    // shows the picture at a whole-number scale. Entering fails (false) when there is no screen to
    // cover; the window is then as it was.
    bool enterFullScreen();
    void leaveFullScreen();
    // Alt+Enter, a double click, "DirectX Full-Screen": posted, as the window's own message.
    void postFullScreenToggle();
    bool inFullScreen() const { return m_fullScreen; }
    void setInterlaced(bool on);

    // ---- the debugger ----
    // Created the first time it is needed, kept until the end.
    DebuggerWindow* debuggerWindow();
    DebuggerWindow* existingDebuggerWindow() const { return m_debugger; }
    // F12, "Debug Window", a breakpoint stop: paused and shown.
    void showDebugger();

    // ---- the assembler ----
    // "ZX Assembler": created the first time it is needed, kept until the end.
    AssemblerForm* assemblerWindow();
    AssemblerForm* existingAssemblerWindow() const { return m_assembler; }
    void showAssembler();

    // ---- the tape window ----
    // Created the first time it is needed, kept until the end.
    TapeWindow* tapeWindow();
    TapeWindow* existingTapeWindow() const { return m_tapeWindow; }
    // Alt+T, "Catalog Show": shown; the status label's click shows or hides it.
    void showTapeWindow();
    void toggleTapeWindow();
    // The tape changed (a load): the window's rows and the progress bar.
    void tapeReplaced();
    // The machine was paused, resumed or stepped, or the debugger came or went: the tape window's
    // status line is built again (or emptied) for the new state.
    void tapeStatusFollows();

    // ---- pokes ----
    PokeSet& pokes() { return m_pokes; }
    PokesWindow* pokesWindow() const { return m_pokesWindow; }
    // Open Pokes: the file named like path's base name + ".pok", searched from path's folder down;
    // false (and nothing changes) when there is none or it cannot be read.
    bool loadPokesFile(const std::filesystem::path& path);
    // Pokes from text (a file or the "POKS" chunk): the window is filled, the commands follow.
    void loadPokesText(std::string_view text);
    void clearPokes();
    // A snapshot's "POKS" chunk (while it is applied).
    void restorePokesChunk(std::string_view text) {
        // No larger than a pokes file may be.
        if (text.size() > kMaxPokesFileSize)
            return;
        loadPokesText(text);
    }
    // Pauses and shows the pokes window (when there are pokes).
    void showPokes();
    void pauseAndMinimizeToTray();
    void restoreFromTray();
    void updateCaptions();

    // ---- key map and joysticks ----
    // The user's key map (the "Keys Remapping" page, the "KEYS" chunk); a reboot of the program
    // or a file other than a .qsn ends it.
    KeyMap& keyMap() { return *m_keyMap; }
    // "&Joystick On" (Alt+J): off at every start.
    void setJoystickOn(bool on);
    bool joystickOn() const { return m_joystickPoller.enabled(); }
    // The current set-up (changed by the configuration page and snapshots) and the stored defaults.
    JoystickSettings& joystickSettings() { return m_joystickSettings; }
    // A snapshot's "JOY " chunk: the types and invert flags it carries, shown on the joystick page.
    void restoreJoystickSettings(std::span<const std::uint8_t> chunk);
    const JoystickSettings& joystickDefaults() const { return m_joystickDefaults; }
    // "Set As Default": the current set-up becomes the defaults and is written at once.
    void storeJoystickDefaults();
    int joystickDeviceCount() const;
    JoystickPoller& joystickPoller() { return m_joystickPoller; }
    // Joystick events into the machine (the 20 ms poll; tests). While the Press Single Key dialog
    // waits, a pressed one answers it instead.
    void joystickEvents(const std::vector<JoystickEvent>& events);

    // The "Configuration" dialog: created the first time it is needed (a menu entry, a snapshot's
    // key map), then kept; shown on a page with the machine paused.
    ConfigDialog* configDialog();
    ConfigDialog* existingConfigDialog() const { return m_config; }
    void showConfig(int page);
    // The fast block instructions in the core: the user's option, off while the debugger shows.
    void applyFastBlockMode();

    // The on-screen keyboard (Alt+K), created hidden with the window.
    KeyboardWindow* keyboardWindow() const { return m_keyboard; }
    void toggleKeyboard();
    // Matrix changes that did not come through the keyboard window: it redraws them.
    void keysChanged();

    // ---- inspection ----
    Spectrum& spectrum() { return *m_spectrum; }
    EmulationThread& emulation() { return *m_thread; }
    EmulationFrames& frames() { return *m_frames; }
    RealTimePacer& pacer() { return *m_pacer; }
    TapeDeck& tapeDeck() { return *m_tape; }
    SoundOutput& soundOutput() { return m_sound; }
    const Captions& captions() const { return m_captions; }
    const CommandLine& commandLine() const { return m_commandLine; }
    const MainSettings& settings() const { return m_settings; }
    const std::filesystem::path& currentFile() const { return m_currentFile; }
    const std::string& statusText() const { return m_statusText; }
    ScreenArea* screenArea() const { return m_area; }
    OpenDialog* openDialogWindow() const { return m_openDialog; }
    // The unknown-loader report while it is open.
    QDialog* reportDialog() const { return m_reportDialog; }
    QAction* entry(int number) const;
    QAction* button(int number) const;
    QLabel* tapeLabel() const { return m_tapeLabel; }
    QProgressBar* progressBar() const { return m_progress; }
    const QStringList& messages() const { return m_messages; }
    const PluginHost& plugins() const { return m_plugins; }
    // The snapshot chunks' owners (tape deck, pokes, key map); the default keeps them as they came.
    void setSnapshotExtras(SnapshotExtras* extras) {
        m_extras = extras         ? extras
                   : m_tapeExtras ? static_cast<SnapshotExtras*>(m_tapeExtras.get())
                                  : &m_defaultExtras;
    }
    // The screen area's client size and the window's frame around it.
    QSize areaSize() const;
    void setAreaSize(QSize size);
    // Shutdown as the window's closing runs it (also from the destructor); settings are saved once.
    void shutdown();
    int settingsWrites() const { return m_settingsWrites; }

    bool firstShowDone() const { return m_firstShowDone; }
    bool lateInitDone() const { return m_lateInitDone; }
    bool soundAvailable() const { return m_soundAvailable; }

    // Fast load, flash load, auto play and double pilot: the Tape menu's marks for the tape deck.
    bool fastLoad() const { return m_settings.fastLoad; }
    bool flashLoad() const { return m_settings.flashLoad; }
    bool autoPlayTape() const { return m_settings.autoPlayTape; }
    bool doublePilot() const { return m_settings.doublePilot; }
    bool autoLoadTapes() const { return m_settings.autoLoadTapes; }

    // ---- calls the emulation thread queues on the window ----
    // A frame waits to be taken (the thread blocks until it is, or until the window stops it).
    void onFramePending();
    // The thread parked at a breakpoint.
    void onBreakpointStop();
    void onTapeProgress(std::size_t position, std::size_t size);
    // An unknown tape loader: the address after its IN A,(0xFE).
    void onUnknownLoader(std::uint16_t address);

  signals:
    // A left click on the status panel's tape label.
    void tapeLabelClicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void buildWindow();
    void createMachine(const RomImage& rom);
    void applyStoredSettings();
    void createInput();
    void startJoysticks();
    void buildMenu();
    void buildToolbar();
    void buildStatusPanel();
    void firstShow();
    // A stored size no larger than the screen with the window's frame around it; true once the
    // frame was known (until the window manager has framed the window, only its inside is).
    bool fitFrameOnScreen();
    void lateInit();
    void takeFrameNow();
    // Keys the window handles before the Spectrum sees them; true when the key was consumed.
    bool keyEvent(QKeyEvent* event);
    bool hotKey(const QKeyEvent& event);
    // A key message to the Spectrum's keyboard through the key map; the on-screen keyboard follows.
    void applyKeyMessage(std::uint32_t physical, KeyMessage message, std::uint16_t virtualKey, bool shift);
    // The frames started so far, or nullopt while paused (for the releases that wait).
    std::optional<std::uint32_t> runningFrames() const;
    TapReleases& tapReleases();
    void showMessage(const QString& text);
    void applyBorderMark(int mark);
    void updateSpeedMarks();
    void updateSoundButtons();
    // Sound on or off as the menu shows it; the user's wish is kept apart (m_soundWanted).
    void applySound(bool on);
    // The priority setting for both threads; false when it was refused.
    bool applyPriority();
    void moveIntoWorkArea();
    // The open window, made hidden the first time a file is opened or Open is chosen.
    OpenDialog& makeOpenDialog();
    void openDialog();
    void saveAsDialog();
    void customRomDialog();
    void aboutBox();
    bool canSaveTo(const std::filesystem::path& path) const;
    void refreshAfterMachineChange();
    // A shown debugger follows the machine's state (changed: reset, model, snapshot). Queued once
    // for a burst, so that a command's brief pause and resume leave the debugger alone.
    void debuggerFollows(bool changed);
    void openPokesDialog();
    // After a file was opened: its pokes file, searched from its folder down.
    void loadAutomaticPokes(const std::filesystem::path& opened);
    void updatePokesCommands();
    // The deck's reports reach the tape window from now on.
    void reportsToTapeWindow(TapeWindow* window);
    // Pauses (when running), runs the call with the machine parked, then lets it run again; false
    // when it could not be parked. The debugger and the assembler reach the machine through it.
    bool withParkedMachine(const std::function<void(Spectrum&)>& call);
    // Runs a call with the machine's memory while it is parked.
    bool withPokeMemory(const std::function<void(PokeMemory&)>& call);
    // The full-screen picture after a change of scale or interlacing: drawn at once while paused.
    void redrawFullScreen();

    Form1Options m_options;
    bool m_started = false;
    CommandLine m_commandLine;
    MainSettings m_settings;
    std::unique_ptr<QSettingsStore> m_store;
    PluginHost m_plugins;
    SnapshotExtras m_defaultExtras;
    SnapshotExtras* m_extras = &m_defaultExtras;

    // The machine and its thread, in order of construction; destroyed the other way round.
    std::unique_ptr<Spectrum> m_spectrum;
    SoundOutput m_sound;
    std::unique_ptr<GeneratorLink> m_soundLink;
    std::unique_ptr<SteadyPacingClock> m_clock;
    std::unique_ptr<RealTimePacer> m_pacer;
    std::unique_ptr<EmulationThread> m_thread;
    std::unique_ptr<EmulationFrames> m_frames;
    // The tape deck plays into the machine from the emulation thread; it is edited and loaded only
    // while the thread is parked.
    std::unique_ptr<FormTapeHost> m_tapeHost;
    std::unique_ptr<TapeDeck> m_tape;
    std::unique_ptr<TapeSnapshotExtras> m_tapeExtras;
    SdlSoundDevice m_soundDevice;
    bool m_soundAvailable = false;

    bool m_paused = true;
    bool m_terminating = false;
    bool m_shutDown = false;
    bool m_firstShown = false;
    bool m_firstShowDone = false;
    bool m_fitWhenFramed = false;
    bool m_lateInitDone = false;
    bool m_soundWanted = true;
    bool m_slowHost = false;
    int m_settingsWrites = 0;
    std::filesystem::path m_currentFile;
    std::string m_fileText;
    std::string m_statusText;
    Captions m_captions;
    QStringList m_messages;
    int m_uiTid = 0;
    std::atomic<int> m_emulationTid{0};

    ScreenArea* m_area = nullptr;
    QToolBar* m_toolbar = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_tapeLabel = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_repaintTimer = nullptr;
    std::map<int, QAction*> m_entries;
    std::map<int, QAction*> m_buttons;
    // What each held PC key and joystick control pressed on the Spectrum.
    KeyPresses m_keyPresses;
    // Releases of keys tapped too briefly for the machine to see, until it has.
    TapReleases* m_tapReleases = nullptr;
    std::unique_ptr<QtKeyMapTimers> m_keyMapTimers;
    std::unique_ptr<KeyMap> m_keyMap;
    JoystickPoller m_joystickPoller;
    JoystickSettings m_joystickSettings;
    JoystickSettings m_joystickDefaults;
    std::unique_ptr<SdlJoysticks> m_joysticks;
    QTimer* m_joystickTimer = nullptr;
    // The devices at the last poll: the joystick page follows their coming and going.
    int m_joystickDevices = 0;
    std::unique_ptr<ConfigHost> m_configHost;
    std::unique_ptr<DebuggerHost> m_debuggerHost;
    ConfigDialog* m_config = nullptr;
    AssemblerForm* m_assembler = nullptr;
    KeyboardWindow* m_keyboard = nullptr;
    bool m_wasPausedBeforeTray = false;
    // The program's windows that went to the tray with the main window.
    std::vector<QPointer<QWidget>> m_hiddenForTray;
    QSize m_lastAreaSize;
    bool m_resizingForAspect = false;

    // Full screen and what it hides, to be restored exactly.
    bool m_fullScreen = false;
    bool m_preparingFullScreen = false;
    bool m_leavingFullScreen = false;
    QRect m_savedGeometry;
    QSize m_savedAreaSize;
    bool m_savedToolbarShown = true;
    bool m_savedStatusShown = true;
    int m_savedRefreshMode = 0;

    PokeSet m_pokes;
    QPointer<PokesWindow> m_pokesWindow;
    OpenDialog* m_openDialog = nullptr;
    WaitWindow* m_waitWindow = nullptr;
    // The wait window the plug-ins' progress callback (a plain function) reaches.
    static WaitWindow*& activeWaitWindow();
    bool m_openDialogShown = false;
    std::vector<std::string> m_recentFolders;
    bool m_keepPokesAtReboot = false;
    bool m_tapeWasPlaying = false;
    QPointer<TapeWindow> m_tapeWindow;
    QPointer<DebuggerWindow> m_debugger;
    bool m_debuggerFollowQueued = false;
    bool m_debuggerMachineChanged = false;
    bool m_tapePlacePending = false;
    // The unknown-loader report is open (further reports are dropped meanwhile).
    bool m_reportOpen = false;
    QPointer<QDialog> m_reportDialog;
};

} // namespace quillon
