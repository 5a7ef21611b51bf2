// MainZXSQt: the main window (Form1).
#include "assembler/AsmUnitQt.h"
#include "debugger/BreakPropsUnit.h"
#include "input/KeybRemapFrameUnitQt.h"
#include "input/ConfigUnit.h"
#include "input/KeyboardUnitQt.h"
#include "shell/IconsQt.h"
#include "shell/MainMenuQt.h"
#include "shell/MainZXSQtParts.h"
#include "shell/SettingsQt.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace quillon {

using namespace form1;

// ---- the main window ----

Form1::Form1(Form1Options options) : m_options(std::move(options)) {
    m_uiTid = int(::gettid());
    setWindowIcon(programIcon());
    setAcceptDrops(true);

    buildWindow();

    // Settings and the command line.
    m_store = std::make_unique<QSettingsStore>(m_options.settingsFile);
    m_settings = readMainSettings(*m_store);
    m_commandLine = parseCommandLine(m_options.arguments, m_options.programDir, isRegularFile);
    // Every host this runs on is fast enough for sound pacing; "/FAST" says so explicitly.
    m_slowHost = false;

    // The ROM, the memory and the processor.
    const std::filesystem::path romPath =
        m_commandLine.rom ? *m_commandLine.rom : m_options.programDir / kDefaultRomName;
    if (!isRegularFile(romPath)) {
        hide();
        showMessage(kMsgRomNotFound);
        return;
    }
    std::string error;
    const auto rom = loadRomImage(romPath, &error);
    if (!rom) {
        hide();
        showMessage(qs(error));
        return;
    }
    createMachine(*rom);
    createInput();

    applyStoredSettings();

    // Pacing by the clock, the captions, a reset machine.
    m_frames->setRealTime(true);
    m_spectrum->reset();
    updateCaptions();

    if (m_options.registerFileType)
        registerFileTypes(QCoreApplication::applicationFilePath().toStdString());

    // The open dialog's plug-ins; then the thread, parked until the window is first shown.
    m_plugins.scan(m_options.programDir);
    // Plug-in calls report progress; a long one brings up the wait window, whose Cancel they hear.
    m_waitWindow = new WaitWindow(this);
    activeWaitWindow() = m_waitWindow;
    m_plugins.setProgressCallback([](std::uint32_t) noexcept {
        WaitWindow* wait = activeWaitWindow();
        return wait != nullptr && wait->progress();
    });
    m_thread->start();
    // A stored "Above Normal" that is refused now shows as Normal (and is tried again next time).
    if (!applyPriority() && m_settings.aboveNormalPriority) {
        entry(NormalPriority)->setChecked(true);
        statusBar()->showMessage(kPriorityRefused, 10000);
    }
    m_repaintTimer->start();
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && m_settings.autoPause && !m_terminating && !m_paused &&
            m_firstShown)
            pause();
    });
    adjustSize();
    m_started = true;
}

// The window, the menu, the repaint timer, the tray icon, the screen area, the tool bar and the
// status panel.
void Form1::buildWindow() {
    m_area = new ScreenArea(this);
    setCentralWidget(m_area);
    buildMenu();
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setInterval(2500);
    connect(m_repaintTimer, &QTimer::timeout, this, [this] {
        if (!m_terminating && !m_fullScreen)
            m_area->update();
        if (!m_terminating)
            keysChanged();
    });
    m_tray = new QSystemTrayIcon(programIcon(), this);
    m_tray->setToolTip(kInitialTrayTip);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
            reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::MiddleClick)
            restoreFromTray();
    });
    buildToolbar();
    buildStatusPanel();
    connect(m_area, &ScreenArea::rightPressed, this, &Form1::togglePause);
    connect(m_area, &ScreenArea::doubleClicked, this, &Form1::postFullScreenToggle);
    connect(this, &Form1::tapeLabelClicked, this, &Form1::toggleTapeWindow);
    connect(m_area, &ScreenArea::pictureStale, this, [this] {
        const QSize size = m_area->size();
        if (m_settings.proportional && m_firstShown && !m_resizingForAspect && size != m_lastAreaSize &&
            m_lastAreaSize.isValid()) {
            // The user resized the window: the side that was not dragged follows the picture's aspect.
            const bool vertical = size.width() == m_lastAreaSize.width();
            const AreaSize fixed =
                proportionalArea({size.width(), size.height()}, m_settings.border, vertical);
            if (fixed.width != size.width() || fixed.height != size.height())
                QTimer::singleShot(0, this, [this, fixed] { setAreaSize(QSize(fixed.width, fixed.height)); });
        }
        m_lastAreaSize = size;
        if (m_paused)
            QTimer::singleShot(0, this, &Form1::takeFrameNow);
    });
}

// The chunks of a snapshot as the window has them: the tape deck's, and the pokes as text.
class FormSnapshotExtras final : public TapeSnapshotExtras {
  public:
    FormSnapshotExtras(TapeDeck& deck, Form1& form) : TapeSnapshotExtras(deck), m_form(form) {}

    std::optional<std::vector<std::uint8_t>> chunkToSave(const ChunkTag& tag) const override {
        if (tag == kChunkPokes) {
            if (m_form.pokes().empty())
                return std::nullopt;
            const std::string text = m_form.pokes().text();
            return std::vector<std::uint8_t>(text.begin(), text.end());
        }
        if (tag == kChunkKeys) {
            if (m_form.keyMap().empty())
                return std::nullopt;
            return m_form.keyMap().save();
        }
        // The set-up travels with the state only where there is more than one stick to set up.
        if (tag == kChunkJoystick) {
            if (m_form.joystickDeviceCount() < 2)
                return std::nullopt;
            const auto bytes = joystickChunk(m_form.joystickSettings(), m_form.joystickDeviceCount());
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        return TapeSnapshotExtras::chunkToSave(tag);
    }
    void restoreChunk(const ChunkTag& tag, std::span<const std::uint8_t> payload) override {
        if (tag == kChunkPokes) {
            m_form.restorePokesChunk(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
            return;
        }
        if (tag == kChunkKeys) {
            m_form.keyMap().load(payload);
            m_form.configDialog()->keyMapChanged();
            return;
        }
        if (tag == kChunkJoystick) {
            m_form.restoreJoystickSettings(payload);
            return;
        }
        TapeSnapshotExtras::restoreChunk(tag, payload);
    }

  private:
    Form1& m_form;
};

// The machine and everything that plays into it: the emulation thread, pacing, the tape deck and
// the sound link.
void Form1::createMachine(const RomImage& rom) {
    m_spectrum = std::make_unique<Spectrum>(rom);
    entry(Spectrum128)->setEnabled(!rom.is16k);

    m_clock = std::make_unique<SteadyPacingClock>([this](int ms) { return m_thread->sleepFor(ms); });
    m_pacer = std::make_unique<RealTimePacer>(*m_clock, m_commandLine.noMmTimer);
    m_pacer->setSlowHost(m_slowHost);
    EmulationThread::Callbacks callbacks;
    callbacks.breakpointStop = [this] { queueOnWindow(this, [this] { onBreakpointStop(); }); };
    callbacks.framePending = [this] { queueOnWindow(this, [this] { onFramePending(); }); };
    callbacks.threadStarted = [this] { m_emulationTid.store(int(::gettid()), std::memory_order_relaxed); };
    // Pass counts, stop counts and conditions decide whether the core's stop at a breakpoint is
    // one (on the emulation thread, which owns the machine).
    callbacks.isRealStop = [this](Z80Machine& machine, BreakpointRecord* record) {
        if (record == nullptr)
            return true;
        const BreakContext context{machine, m_spectrum->memory(), m_spectrum->video().framePosition(machine)};
        return ShouldStopAtBreakpoint(*record, m_spectrum->memory().counterWord(machine.pc()), context);
    };
    m_thread = std::make_unique<EmulationThread>(m_spectrum->machine(), callbacks);
    m_frames = std::make_unique<EmulationFrames>(*m_spectrum, *m_thread, *m_pacer);
    m_frames->setDirectFrame([this] { m_area->takeFrame(m_spectrum->video()); });
    m_spectrum->setFrameHost(m_frames.get());
    m_tapeHost = std::make_unique<FormTapeHost>(*this, *m_spectrum, *m_frames);
    m_tape = std::make_unique<TapeDeck>(*m_spectrum, *m_tapeHost);
    m_spectrum->setTapeDeck(m_tape.get());
    m_tapeExtras = std::make_unique<FormSnapshotExtras>(*m_tape, *this);
    // A reboot of the program (DI at 0) or a file other than a .qsn drops the pokes; the
    // notification may come from the emulation thread.
    m_spectrum->setResetListener([this](bool full) {
        if (full)
            queueOnWindow(this, [this] {
                // The reboot that loads a tape just opened keeps the tape's pokes.
                if (!std::exchange(m_keepPokesAtReboot, false))
                    clearPokes();
                if (m_keyMap && m_keyMap->clear() && m_config)
                    m_config->keyMapChanged();
            });
    });
    if (m_extras == &m_defaultExtras)
        m_extras = m_tapeExtras.get();
    m_soundLink = std::make_unique<GeneratorLink>(m_sound.generator(), m_spectrum->video());
    m_soundLink->onFrame = [this] { m_frames->soundFrame(m_spectrum->machine()); };
    // The program's reset and a loaded file: the synthesis restarts from the port registers.
    m_soundLink->onReset = [this] { m_sound.generator().reloadAy(m_spectrum->ports().ay); };
}

// Display, speed, priority, tool bar, refresh rate, fast block mode, proportional sizing, the
// menus' marks and the colours, as the settings say.
void Form1::applyStoredSettings() {
    m_area->setBorder(m_settings.border);
    m_area->setMinimumSize(std::max(1, 2 * m_settings.border), std::max(1, 2 * m_settings.border));
    const AreaSize area = scaledArea(1, m_settings.border);
    m_area->setPreferredSize(QSize(area.width, area.height));
    applyBorderMark(m_settings.borderMark);
    m_spectrum->video().setCpuSpeed(m_settings.speed);
    m_pacer->setCpuSpeed(m_settings.speed);
    m_sound.generator().setCpuSpeedKHz(m_settings.speed);
    updateSpeedMarks();
    entry(m_settings.aboveNormalPriority ? AboveNormal : NormalPriority)->setChecked(true);
    if (m_settings.hideToolbar) {
        m_toolbar->hide();
        entry(Toolbar)->setChecked(false);
    }
    m_spectrum->video().setRefreshMode(RefreshMode(m_settings.refreshMode));
    entry(RefreshMaximum + m_settings.refreshMode)->setChecked(true);
    m_spectrum->setFastBlockSetting(m_settings.fastBlock);
    m_spectrum->machine().setReportSuppression(m_settings.neverReport);
    entry(Proportional)->setChecked(m_settings.proportional);
    entry(AutoPause)->setChecked(m_settings.autoPause);
    entry(AutoPlayStop)->setChecked(m_settings.autoPlayTape);
    entry(FastLoad)->setChecked(m_settings.fastLoad);
    entry(FlashLoad)->setChecked(m_settings.flashLoad);
    entry(DoublePilot)->setChecked(m_settings.doublePilot);
    entry(AutoLoadTapes)->setChecked(m_settings.autoLoadTapes);
    entry(Interlaced)->setChecked(m_settings.fullScreenInterlaced);
    entry(NormalInFullScreen)->setChecked(m_settings.fullScreenNormalRefresh);
    if (m_settings.colors) {
        m_spectrum->setBasePalette(*m_settings.colors);
        m_spectrum->video().setPalette(*m_settings.colors);
    }
}

// The deck's owner in the window: the Tape menu's marks, turbo as real time off (the machine runs
// flat out while a block sounds with Fast Load on), the reports as posted messages.
class FormTapeHost final : public TapeDeckHost {
  public:
    FormTapeHost(Form1& form, Spectrum& spectrum, EmulationFrames& frames)
        : m_form(form), m_spectrum(spectrum), m_frames(frames) {}

    bool fastLoad() const override { return m_form.fastLoad(); }
    bool flashLoad() const override { return m_form.flashLoad(); }
    bool autoPlay() const override { return m_form.autoPlayTape(); }
    void setTurbo(bool on) override {
        setTapeTurbo(m_spectrum, on);
        m_frames.setRealTime(!on);
    }
    void progress(std::size_t position, std::size_t size) override {
        // The newest figures only: a report still queued takes them when it runs.
        m_position.store(position);
        m_size.store(size);
        if (m_progressQueued.exchange(true))
            return;
        queueOnWindow(&m_form, [this] {
            m_progressQueued.store(false);
            m_form.onTapeProgress(m_position.load(), m_size.load());
        });
    }
    void newLoader(std::uint16_t address) override {
        queueOnWindow(&m_form, [form = &m_form, address] { form->onUnknownLoader(address); });
    }
    void playingChanged(bool playing) override {
        if (TapeWindow* window = m_window.load())
            window->postPlayingChanged(playing);
        queueOnWindow(&m_form, [form = &m_form] { form->updateTapeCommands(); });
    }
    void blockChanged(int block) override {
        if (TapeWindow* window = m_window.load())
            window->postBlockChanged(block);
    }
    void signalChanged() override {
        if (TapeWindow* window = m_window.load())
            window->postSignalChanged();
    }
    void stopMarkReached() override {
        queueOnWindow(&m_form, [form = &m_form] {
            if (!form->paused())
                form->pause();
        });
    }

    // The tape window, once it exists (it lives as long as the window).
    std::atomic<TapeWindow*> m_window{nullptr};

  private:
    Form1& m_form;
    Spectrum& m_spectrum;
    EmulationFrames& m_frames;
    std::atomic<std::size_t> m_position{0};
    std::atomic<std::size_t> m_size{0};
    std::atomic<bool> m_progressQueued{false};
};

void Form1::reportsToTapeWindow(TapeWindow* window) {
    m_tapeHost->m_window.store(window);
}

WaitWindow*& Form1::activeWaitWindow() {
    static WaitWindow* window = nullptr;
    return window;
}

Form1::~Form1() {
    if (activeWaitWindow() == m_waitWindow)
        activeWaitWindow() = nullptr;
    shutdown();
    // The dialogs go before their hosts and the key map, which are members.
    delete m_config;
    m_config = nullptr;
    delete m_debugger;
    m_debugger = nullptr;
}

QAction* Form1::entry(int number) const {
    const auto it = m_entries.find(number);
    assert(it != m_entries.end());
    return it->second;
}

QAction* Form1::button(int number) const {
    const auto it = m_buttons.find(number);
    assert(it != m_buttons.end());
    return it->second;
}

// ---- start-up ----

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_firstShown && m_started) {
        m_firstShown = true;
        QTimer::singleShot(0, this, &Form1::firstShow);
    }
}

bool Form1::fitFrameOnScreen() {
    if (screen() == nullptr)
        return true;
    const QRect work = screen()->availableGeometry();
    const QSize excess = (frameGeometry().size() - work.size()).expandedTo({0, 0});
    if (!excess.isNull()) {
        setAreaSize(m_area->size() - excess);
        const QRect frame = frameGeometry();
        const auto [x, y] = placeInWorkArea({frame.x(), frame.y(), frame.width(), frame.height()},
                                            {work.x(), work.y(), work.width(), work.height()});
        moveFrameTo(*this, x, y);
    }
    return frameGeometry() != geometry();
}

void Form1::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (m_fitWhenFramed && frameGeometry() != geometry()) {
        // After the window manager's own placement is through, or it undoes the change.
        m_fitWhenFramed = false;
        QTimer::singleShot(0, this, [this] { fitFrameOnScreen(); });
    }
}

void Form1::firstShow() {
    const WindowPlacement placement = readWindowPlacement(*m_store);
    if (placement.size) {
        // No larger than the screen: the window's frame, menus and bars come around the area.
        setAreaSize(QSize(placement.size->first, placement.size->second));
        m_fitWhenFramed = !fitFrameOnScreen();
    } else {
        const int scale = screen() != nullptr
                              ? firstStartScale(screen()->availableGeometry().height(), m_settings.border)
                              : 1;
        setAreaSize(QSize(256 + 2 * m_settings.border, 192 + 2 * m_settings.border) * scale);
    }
    if (placement.position && screen() != nullptr) {
        const QRect work = screen()->availableGeometry();
        const QRect frame = frameGeometry();
        const auto [x, y] = placeInWorkArea(
            {placement.position->first, placement.position->second, frame.width(), frame.height()},
            {work.x(), work.y(), work.width(), work.height()});
        moveFrameTo(*this, x, y);
    }
    m_lastAreaSize = m_area->size();
    m_area->setFocus();
    // What the command line named but could not be opened is said, on the terminal and in the status line.
    QStringList skipped;
    for (const std::string& note : skippedFileNotes(m_commandLine)) {
        std::fprintf(stderr, "quillon: %s\n", note.c_str());
        skipped << QString::fromStdString(note);
    }
    if (!skipped.isEmpty())
        statusBar()->showMessage(skipped.join(' '), 15000);
    if (const auto file = firstExistingFile(m_commandLine, isRegularFile))
        openFile(*file);
    queueOnWindow(this, [this] { lateInit(); });
    if (!m_commandLine.paused) {
        resume();
    } else {
        m_statusText = kStatusPaused;
        updateCaptions();
        takeFrameNow();
    }
    m_firstShowDone = true;
}

void Form1::lateInit() {
    const LateSettings late = readLateSettings(*m_store);
    m_soundWanted = !late.soundOff;
    if (m_options.openSound && !m_terminating) {
        PauseGuard guard(*this);
        if (guard.parked()) {
            SdlSoundDevice::Options options;
            options.eightBitOnly = m_commandLine.sound8;
            options.exclusive = m_commandLine.soundExclusive;
            m_soundAvailable = m_soundDevice.open(m_sound, options);
            if (m_soundAvailable) {
                m_sound.generator().setCpuSpeedKHz(m_settings.speed);
                m_spectrum->setSound(m_soundLink.get());
                m_spectrum->reloadSound();
                m_frames->setSoundOutput(&m_sound);
            }
        }
    }
    entry(SoundOn)->setEnabled(m_soundAvailable);
    if (!m_soundAvailable && m_options.openSound)
        statusBar()->showMessage("No sound device", 10000);
    applySound(m_soundAvailable && m_soundWanted);
    // The joystick switch starts off at every run.
    startJoysticks();
    setJoystickOn(false);
    m_lateInitDone = true;
}

// ---- pause and resume ----

bool Form1::pause() {
    if (m_paused || !m_thread)
        return true;
    m_sound.stop();
    if (!m_thread->pause()) {
        statusBar()->showMessage("The emulation did not stop within 100 ms.", 5000);
        return false;
    }
    m_sound.stop();
    m_paused = true;
    button(PauseButton)->setChecked(true);
    m_statusText = kStatusPaused;
    updateCaptions();
    debuggerFollows(false);
    return true;
}

void Form1::resume() {
    // A trace steps the parked machine itself.
    if (!m_paused || m_terminating || !m_thread || (m_debugger && m_debugger->tracing()))
        return;
    // Pacing restarts from the machine's position before the thread may move it.
    m_frames->restartPacing();
    if (m_thread->resumeOverBreakpoint() != EmulationThread::ResumeResult::Resumed)
        return;
    m_paused = false;
    button(PauseButton)->setChecked(false);
    m_statusText.clear();
    updateCaptions();
    debuggerFollows(false);
}

void Form1::togglePause() {
    if (m_paused)
        resume();
    else
        pause();
}

void Form1::setRealTime(bool on) {
    PauseGuard guard(*this);
    if (guard.parked())
        m_frames->setRealTime(on);
}

void Form1::takeFrameNow() {
    if (m_paused && m_spectrum && !m_terminating)
        m_area->takeFrame(m_spectrum->video());
}

void Form1::refreshAfterMachineChange() {
    updateTapeCommands();
    if (const int dropped = m_spectrum->takeDroppedBreakpoints())
        statusBar()->showMessage(
            QString("%1 breakpoint(s) removed: the 48K model has no such memory.").arg(dropped), 10000);
    m_spectrum->video().renderWholeFrame();
    takeFrameNow();
    updateCaptions();
    debuggerFollows(true);
}

void Form1::debuggerFollows(bool changed) {
    m_debuggerMachineChanged = m_debuggerMachineChanged || changed;
    if (m_debuggerFollowQueued || !m_debugger)
        return;
    m_debuggerFollowQueued = true;
    queueOnWindow(this, [this] {
        m_debuggerFollowQueued = false;
        const bool machineChanged = std::exchange(m_debuggerMachineChanged, false);
        if (m_debugger && m_debugger->isVisible() && !m_terminating)
            m_debugger->followMachine(!m_paused, machineChanged);
    });
}

// ---- files ----

// ---- machine commands ----

void Form1::reset() {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    m_fileText.clear();
    m_spectrum->typer().clear(m_spectrum->ports());
    m_spectrum->reset();
    m_tape->stopAndRewind();
    refreshAfterMachineChange();
}

void Form1::spectrum128() {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    if (m_spectrum->setSpectrum128())
        m_fileText.clear();
    refreshAfterMachineChange();
}

void Form1::spectrum48() {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    m_spectrum->setSpectrum48();
    m_fileText.clear();
    refreshAfterMachineChange();
}

// ---- the display ----

// ---- tray ----

// ---- events ----

void Form1::onFramePending() {
    if (m_thread && !m_terminating)
        m_thread->serveFrame([this] { m_area->takeFrame(m_spectrum->video()); });
}

void Form1::onBreakpointStop() {
    // Only a stop that still holds: the window may have paused and resumed in between.
    if (!m_paused && m_thread->parked() && !m_terminating) {
        m_paused = true;
        button(PauseButton)->setChecked(true);
        m_statusText = kStatusPaused;
        updateCaptions();
        takeFrameNow();
        statusBar()->showMessage(qs("Breakpoint at " + hexWord(m_spectrum->machine().pc())), 10000);
        showDebugger();
    }
}

bool Form1::withParkedMachine(const std::function<void(Spectrum&)>& call) {
    PauseGuard guard(*this);
    if (!guard.parked())
        return false;
    call(*m_spectrum);
    return true;
}

// The main window as the debugger's host.
class FormDebuggerHost final : public DebuggerHost {
  public:
    explicit FormDebuggerHost(Form1& form) : m_form(form) {}
    bool withMachine(const std::function<void(Spectrum&)>& call) override {
        return m_form.withParkedMachine(call);
    }
    void pause() override { m_form.pause(); }
    void resume() override { m_form.resume(); }
    std::filesystem::path traceLog() const override { return quillonDataDir() / "Trace.log"; }
    void screenChanged() override {
        m_form.m_spectrum->video().renderWholeFrame();
        m_form.takeFrameNow();
        m_form.tapeStatusFollows();
    }
    bool hasAssembler() const override { return true; }
    void showAssembler() override { m_form.showAssembler(); }
    void shownOrHidden() override {
        if (!m_form.m_terminating)
            m_form.applyFastBlockMode();
        m_form.tapeStatusFollows();
    }
    void status(const QString& message) override { m_form.statusBar()->showMessage(message, 10000); }

  private:
    Form1& m_form;
};

DebuggerWindow* Form1::debuggerWindow() {
    if (m_debugger)
        return m_debugger;
    m_debuggerHost = std::make_unique<FormDebuggerHost>(*this);
    m_debugger = new DebuggerWindow(*m_debuggerHost, this);
    const StoredBounds bounds = readStoredBounds(*m_store, "Debugger");
    if (bounds.position) {
        if (bounds.size)
            resizeWithinScreen(*m_debugger, bounds.size->first, bounds.size->second);
        if (m_store->contains("DebuggerDataHeight"))
            m_debugger->setDataHeight(m_store->readInt("DebuggerDataHeight"));
        if (screen() != nullptr) {
            const QRect work = screen()->availableGeometry();
            const auto [x, y] = placeInWorkArea(
                {bounds.position->first, bounds.position->second, m_debugger->width(), m_debugger->height()},
                {work.x(), work.y(), work.width(), work.height()});
            m_debugger->move(x, y);
        }
    }
    return m_debugger;
}

AssemblerForm* Form1::assemblerWindow() {
    if (m_assembler)
        return m_assembler;
    AssemblerForm::Hooks hooks;
    // A compile pauses the machine and leaves it paused: the new code is looked at before it runs.
    hooks.withMachine = [this](const std::function<void(Spectrum&)>& call) {
        if (!pause())
            return false;
        call(*m_spectrum);
        return true;
    };
    // The code just written shows in the debugger and on the screen.
    hooks.compiled = [this] {
        if (m_debugger && m_debugger->isVisible())
            m_debugger->refresh();
        m_spectrum->video().renderWholeFrame();
        takeFrameNow();
    };
    SettingsStore& store = *m_store;
    hooks.settings.contains = [&store](std::string_view name) { return store.contains(name); };
    hooks.settings.readInt = [&store](std::string_view name) { return store.readInt(name); };
    hooks.settings.readString = [&store](std::string_view name) { return store.readString(name); };
    hooks.settings.writeInt = [&store](std::string_view name, int value) { store.writeInt(name, value); };
    hooks.settings.writeString = [&store](std::string_view name, std::string_view value) {
        store.writeString(name, value);
    };
    hooks.settings.remove = [&store](std::string_view name) { store.remove(name); };
    m_assembler = new AssemblerForm(std::move(hooks), this);
    return m_assembler;
}

void Form1::showAssembler() {
    if (m_terminating)
        return;
    leaveFullScreen();
    bringToFront(*assemblerWindow());
}

void Form1::showDebugger() {
    if (m_terminating)
        return;
    leaveFullScreen();
    pause();
    DebuggerWindow* debugger = debuggerWindow();
    bringToFront(*debugger);
    debugger->stopped();
}

// ---- shutdown ----

void Form1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Back from the task bar: the windows that were minimised with this one come back too.
    if (event->type() == QEvent::WindowStateChange && !isMinimized() && isVisible() &&
        !m_hiddenForTray.empty() && !m_tray->isVisible()) {
        for (const QPointer<QWidget>& window : std::exchange(m_hiddenForTray, {}))
            if (window)
                window->showNormal();
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    shutdown();
    event->accept();
}

void Form1::saveSettings() {
    // Full screen was left before: the window is as it was before it.
    ExitState state;
    state.screenSize = {m_area->width(), m_area->height()};
    state.position = {frameGeometry().x(), frameGeometry().y()};
    state.soundOff = !m_soundWanted;
    state.pcSpeaker = false;
    writeExitSettings(*m_store, m_settings, state);
    if (m_assembler)
        m_assembler->saveSettings();
    if (m_config) {
        m_store->writeInt("FormConfigLeft", m_config->pos().x());
        m_store->writeInt("FormConfigTop", m_config->pos().y());
    }
    if (m_keyboard) {
        m_store->writeInt(kKeyboardOnTopSetting, m_keyboard->onTop() ? 1 : 0);
        m_store->writeInt(kKeyboardTransparentSetting, m_keyboard->transparent() ? 1 : 0);
        m_store->writeInt(kSmallKeyboardSetting, m_keyboard->smallSize() ? 1 : 0);
    }
    if (m_debugger) {
        const QRect frame = m_debugger->frameGeometry();
        writeStoredBounds(*m_store, "Debugger", frame.x(), frame.y(), m_debugger->width(), m_debugger->height());
        m_store->writeInt("DebuggerDataHeight", m_debugger->dataHeight());
    }
    if (m_tapeWindow) {
        const QRect frame = m_tapeWindow->frameGeometry();
        writeStoredBounds(*m_store, "FormTape", frame.x(), frame.y(), m_tapeWindow->width(), m_tapeWindow->height());
    }
    // The open window's folders and place, once it has been used.
    if (m_openDialog) {
        writeRecentFolders(*m_store, m_recentFolders);
        if (m_openDialogShown) {
            const QRect frame = m_openDialog->frameGeometry();
            writeStoredBounds(*m_store, "FormOpen", frame.x(), frame.y(), m_openDialog->width(), m_openDialog->height());
        }
    }
    if (!m_store->sync()) {
        const QString message =
            QStringLiteral("The settings could not be written to '%1'; it keeps what it had.")
                .arg(m_store->fileName());
        std::fprintf(stderr, "quillon: %s\n", message.toLocal8Bit().constData());
        if (!m_shutDown)
            statusBar()->showMessage(message, 15000);
    }
    ++m_settingsWrites;
}

void Form1::shutdown() {
    if (m_shutDown || !m_started)
        return;
    m_shutDown = true;
    // A trace in progress ends first; it may be the caller, further down this stack.
    if (m_debugger)
        m_debugger->endTrace(true);
    m_spectrum->setTerminating();
    pause();
    leaveFullScreen();
    m_terminating = true;
    saveSettings();
    hide();
    if (m_keyboard)
        m_keyboard->hide();
    m_tray->hide();
    m_sound.setEnabled(false);
    m_thread->terminate();
    m_paused = true;
    m_soundDevice.close();
}

} // namespace quillon
