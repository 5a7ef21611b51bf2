// MainZXSQtCommands: the main window's part for the menu, the tool bar and the commands that change options
// (speed, sound, tape options, priority, the display).
#include "input/ConfigUnit.h"
#include "shell/MainMenuQt.h"
#include "shell/MainZXSQtParts.h"

#include <QAction>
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
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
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
#include <sys/resource.h>
#include <unistd.h>

namespace quillon {

using namespace form1;

// The radio groups run along their tables.
static_assert(Form1::Speed800 - Form1::Speed50 + 1 == int(kSpeeds.size()));
// The border items from BorderNone to BorderThick must be exactly as many as kBorderSizes, because
// buildMenu and applyBorderMark address them as BorderNone plus a position in that table.
static_assert(Form1::BorderThick - Form1::BorderNone + 1 == int(kBorderSizes.size()));
// There are four refresh items, starting at RefreshMaximum. buildMenu binds modes 0 to 3, and
// setRefreshMode clamps to the same range, so entry(RefreshMaximum + mode) always lands inside the
// group.
static_assert(Form1::RefreshRare - Form1::RefreshMaximum == 3);

// Fills a MenuCommands table that maps each menu item number to a handler, then passes it to
// buildMainMenu, whose result is kept in m_entries. entry() reads from m_entries, so the checked
// lambda and every handler that calls entry() work only after this has run. A checkable item reads
// its own new check state when it is triggered and passes it on as the value to set.
void Form1::buildMenu() {
    auto checked = [this](int number) { return entry(number)->isChecked(); };
    MenuCommands c;
    c[Open] = [this] { openDialog(); };
    c[OpenPokes] = [this] { openPokesDialog(); };
    c[PokesEntry] = [this] { showPokes(); };
    // Writes to m_currentFile only when openFile or saveTo left a path there; openFile leaves the
    // path empty for files that canSaveTo rejects, and then Save falls back to the Save As dialog.
    c[Save] = [this] {
        if (m_currentFile.empty())
            saveAsDialog();
        else
            saveTo(m_currentFile);
    };
    c[SaveAs] = [this] { saveAsDialog(); };
    c[Spectrum128] = [this] { spectrum128(); };
    c[Spectrum48] = [this] { spectrum48(); };
    c[CustomRom] = [this] { customRomDialog(); };
    c[Reset] = [this] { reset(); };
    c[Exit] = [this] { close(); };
    c[PauseResume] = [this] { togglePause(); };
    c[PauseMinimize] = [this] { pauseAndMinimizeToTray(); };
    c[AutoPause] = [this, checked] { setAutoPause(checked(AutoPause)); };
    c[JoystickOn] = [this, checked] { setJoystickOn(checked(JoystickOn)); };
    c[KeyboardEntry] = [this] { toggleKeyboard(); };
    c[KeyRemapEntry] = [this] { showConfig(int(ConfigPage::Keys)); };
    c[JoystickConfigEntry] = [this] { showConfig(int(ConfigPage::Joystick)); };
    c[ColorsEntry] = [this] { showConfig(int(ConfigPage::Colors)); };
    c[PkunzipEntry] = [this] { showConfig(int(ConfigPage::Pkunzip)); };
    // The speed items are in kSpeeds order, and each one captures its own value in kHz, so Speed50
    // + i sets kSpeeds[i].
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        c[Speed50 + int(i)] = [this, kHz = kSpeeds[i]] { setSpeed(kHz); };
    c[AboveNormal] = [this] { setAboveNormalPriority(true); };
    c[NormalPriority] = [this] { setAboveNormalPriority(false); };
    c[SoundOn] = [this, checked] { setSoundOn(checked(SoundOn)); };
    // The one sound device there is; the PC speaker is not reachable here.
    c[DirectSound] = [] {};
    c[PlayStop] = [this] {
        tapeWindow();
        playStopTape();
    };
    c[CatalogShow] = [this] { showTapeWindow(); };
    c[DebugWindow] = [this] { showDebugger(); };
    c[AssemblerEntry] = [this] { showAssembler(); };
    c[AutoPlayStop] = [this, checked] { setTapeOption(TapeOption::AutoPlay, checked(AutoPlayStop)); };
    c[FastLoad] = [this, checked] { setTapeOption(TapeOption::FastLoad, checked(FastLoad)); };
    c[FlashLoad] = [this, checked] { setTapeOption(TapeOption::FlashLoad, checked(FlashLoad)); };
    c[DoublePilot] = [this, checked] { setTapeOption(TapeOption::DoublePilot, checked(DoublePilot)); };
    c[AutoLoadTapes] = [this, checked] { setTapeOption(TapeOption::AutoLoad, checked(AutoLoadTapes)); };
    c[Toolbar] = [this, checked] { setToolbarShown(checked(Toolbar)); };
    // If entering fails (machine not parked, no screen, an unsupported depth), GUI mode is checked
    // again so the radio pair shows the mode the window is really in.
    c[FullScreenMode] = [this] {
        if (m_fullScreen)
            leaveFullScreen();
        else if (!enterFullScreen())
            entry(GuiMode)->setChecked(true);
    };
    c[GuiMode] = [this] { leaveFullScreen(); };
    c[Interlaced] = [this, checked] { setInterlaced(checked(Interlaced)); };
    // Size1, Size2 and Size3 map to scales 1, 2 and 3 in that order.
    for (int scale = 1; scale <= 3; ++scale)
        c[Size1 + scale - 1] = [this, scale] { setDisplayScale(scale); };
    c[Reduce] = [this] { reduceDisplay(); };
    c[Increase] = [this] { increaseDisplay(); };
    c[Proportional] = [this, checked] { setProportional(checked(Proportional)); };
    for (std::size_t i = 0; i < kBorderSizes.size(); ++i)
        c[BorderNone + int(i)] = [this, pixels = kBorderSizes[i]] { setBorderSize(pixels); };
    // Modes 0 to 3 go to the refresh items in order, as the static_assert above requires.
    for (int mode = 0; mode < 4; ++mode)
        c[RefreshMaximum + mode] = [this, mode] { setRefreshMode(mode); };
    // Only the setting changes here; enterFullScreen reads it the next time full screen starts.
    c[NormalInFullScreen] = [this, checked] { m_settings.fullScreenNormalRefresh = checked(NormalInFullScreen); };
    c[About] = [this] { aboutBox(); };
    m_entries = buildMainMenu(menuBar(), c, this);
    // A menu closed by Esc leaves the keyboard with the menu bar (Return would open a menu): once no
    // menu is open any more, the keys are the Spectrum's again.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        // The focus check is queued, so it runs after the hide has finished, not while the menu is
        // still closing.
        connect(menu, &QMenu::aboutToHide, this, [this] {
            queueOnWindow(this, [this] {
                // If another menu is still open, the focus is already elsewhere, or the program is
                // terminating, the focus is left where it is.
                if (QApplication::activePopupWidget() == nullptr && menuBar()->hasFocus() && !m_terminating)
                    m_area->setFocus();
            });
        });
    }
}

// Builds the fixed tool bar from its own command table. It needs buildMenu to have run first,
// because several buttons go through menu entries: Save triggers the Save item, and the sound
// buttons read the SoundOn check.
void Form1::buildToolbar() {
    m_toolbar = addToolBar("Toolbar");
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(20, 20));
    // With its toggle action hidden and the window's context menu off, the tool bar can only be
    // hidden through the Toolbar menu item, which also resizes the window.
    m_toolbar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    MenuCommands c;
    c[OpenButton] = [this] { openDialog(); };
    c[KeyboardButton] = [this] { toggleKeyboard(); };
    c[PokesButton] = [this] { showPokes(); };
    // Triggering the menu action keeps a single Save path, including its fallback to Save As.
    c[SaveButton] = [this] { entry(Save)->trigger(); };
    c[DisplaySizeButton] = [this] {
        const QPoint before = pos();
        // Chooses the direction: an area wider than the 256-pixel picture plus two borders is
        // shrunk, otherwise it is grown. With a border of 32 the limit is 320, so a width of 320
        // grows and a width of 640 shrinks.
        if (areaSize().width() > 256 + 2 * m_settings.border)
            reduceDisplay();
        else
            increaseDisplay();
        // The pointer stays on the button.
        QCursor::setPos(QCursor::pos() + (pos() - before));
    };
    c[PauseButton] = [this] {
        // The button's mark follows the machine, not the click.
        button(PauseButton)->setChecked(m_paused);
        togglePause();
    };
    // Switches between 3500 and 7000 kHz; from any other speed it goes to 3500.
    c[SpeedButton] = [this] { setSpeed(m_settings.speed == 3500 ? 7000 : 3500); };
    // Both sound buttons invert the SoundOn check, and updateSoundButtons shows only one of them
    // at a time.
    c[SoundOnButton] = [this] { setSoundOn(!entry(SoundOn)->isChecked()); };
    c[SoundOffButton] = [this] { setSoundOn(!entry(SoundOn)->isChecked()); };
    c[PlayTapeButton] = [this] {
        // Pokes may come or go with what the tape loads: the pointer stays on the button, which
        // moves by the Pokes button's width.
        const bool pokesBefore = button(PokesButton)->isVisible();
        playStopTape();
        const bool pokesAfter = button(PokesButton)->isVisible();
        // The pointer moves only when the Pokes button really appeared or vanished and has a
        // widget on the bar; that widget's hinted width is how far the Play button shifted.
        if (QWidget* pokes = m_toolbar->widgetForAction(button(PokesButton)); pokes && pokesBefore != pokesAfter) {
            const int shift = pokes->sizeHint().width();
            QCursor::setPos(QCursor::pos() + QPoint(pokesAfter ? shift : -shift, 0));
        }
    };
    m_buttons = buildToolBar(m_toolbar, c, this);
    // Pokes appear with the pokes of a program.
    button(PokesButton)->setVisible(false);
    // The Pokes button stays hidden and its menu item disabled until pokes exist;
    // updateTapeCommands shows the button once m_pokes is not empty and no tape is playing.
    entry(PokesEntry)->setEnabled(false);
    // A checked Pause button means paused, matching the PauseButton handler, which sets the mark
    // from m_paused.
    button(PauseButton)->setChecked(true);
    updateSoundButtons();
    updateTapeCommands();
    // No tool bar widget takes the keyboard focus, so a click on the bar does not pull keys away
    // from the screen area.
    for (QWidget* widget : m_toolbar->findChildren<QWidget*>())
        widget->setFocusPolicy(Qt::NoFocus);
}

// Speeds outside the kSpeeds range are ignored. The emulation is parked by a PauseGuard so that
// the video, the pacer and the sound generator all get the new speed together. If it cannot be
// parked, the marks are set back to the unchanged speed, so the clicked radio item does not stay
// checked.
void Form1::setSpeed(int kHz) {
    if (kHz < kSpeeds.front() || kHz > kSpeeds.back())
        return;
    PauseGuard guard(*this);
    if (!guard.parked()) {
        updateSpeedMarks();
        return;
    }
    m_settings.speed = kHz;
    m_spectrum->video().setCpuSpeed(kHz);
    m_pacer->setCpuSpeed(kHz);
    m_sound.generator().setCpuSpeedKHz(kHz);
    m_frames->setRealTime(true);
    updateSpeedMarks();
}

// Checks only the item at speedEntry's index; an index that matches no item leaves every speed
// item unchecked. The Speed button's state comes from speedButtonPressed.
void Form1::updateSpeedMarks() {
    const int index = speedEntry(m_settings.speed);
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        entry(Speed50 + int(i))->setChecked(int(i) == index);
    button(SpeedButton)->setChecked(speedButtonPressed(m_settings.speed));
}

// The mark is set from m_settings after the attempt, so if the machine could not be parked, the
// old mode is checked again.
void Form1::setRefreshMode(int mode) {
    mode = std::clamp(mode, 0, 3);
    PauseGuard guard(*this);
    if (guard.parked()) {
        m_settings.refreshMode = mode;
        m_spectrum->video().setRefreshMode(RefreshMode(mode));
    }
    entry(RefreshMaximum + m_settings.refreshMode)->setChecked(true);
}

// Does nothing with an empty tape or when the emulation cannot be parked. Otherwise it holds a
// playing tape or starts a stopped one, then updates the tape controls.
void Form1::playStopTape() {
    PauseGuard guard(*this);
    if (!guard.parked() || m_tape->empty())
        return;
    if (m_tape->playing())
        m_tape->hold();
    else
        m_tape->start();
    updateTapeCommands();
}

// A null m_tape counts as not loaded, which disables Play and shows nothing as playing.
void Form1::updateTapeCommands() {
    const bool loaded = m_tape && !m_tape->empty();
    const bool playing = loaded && m_tape->playing();
    entry(PlayStop)->setEnabled(loaded);
    button(PlayTapeButton)->setEnabled(loaded);
    button(PlayTapeButton)->setChecked(playing);
    // The tape is not to be poked while it plays.
    button(PokesButton)->setVisible(!m_pokes.empty() && !playing);
    // A loader may have changed poked bytes: the pokes window reads them again when the tape starts
    // or stops.
    if (playing != m_tapeWasPlaying && m_pokesWindow && m_pokesWindow->isVisible())
        m_pokesWindow->refresh();
    // Kept so that the pokes window is refreshed only when the play state changes, not on every
    // call.
    m_tapeWasPlaying = playing;
}

// Each option is stored in m_settings only while the machine is parked, and the tape is then told
// that its options changed.
void Form1::setTapeOption(TapeOption option, bool on) {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    switch (option) {
    case TapeOption::AutoPlay:
        m_settings.autoPlayTape = on;
        break;
    case TapeOption::FastLoad:
        m_settings.fastLoad = on;
        break;
    case TapeOption::FlashLoad:
        m_settings.flashLoad = on;
        break;
    case TapeOption::DoublePilot:
        m_settings.doublePilot = on;
        break;
    case TapeOption::AutoLoad:
        m_settings.autoLoadTapes = on;
        break;
    }
    // Turbo (real time off) follows Fast Load at once when a block is sounding.
    m_tape->optionsChanged();
}

// m_soundWanted keeps the user's choice apart from what is applied: without a sound device, false
// is applied and the item shows unchecked.
void Form1::setSoundOn(bool on) {
    m_soundWanted = on;
    applySound(on && m_soundAvailable);
}

// Sets the menu check and the sound enable, then, only while parked, gives the pacer a callback
// that reports m_sound.queuedBeyondLatency(). When sound is off or unavailable, an empty
// std::function is passed instead.
void Form1::applySound(bool on) {
    entry(SoundOn)->setChecked(on);
    m_sound.setEnabled(on && m_soundAvailable);
    {
        PauseGuard guard(*this);
        if (guard.parked())
            m_pacer->setSoundQueue(on && m_soundAvailable ? std::function<int()>([this] {
                return m_sound.queuedBeyondLatency();
            })
                                                          : std::function<int()>());
    }
    updateSoundButtons();
}

void Form1::updateSoundButtons() {
    const bool on = entry(SoundOn)->isChecked();
    button(SoundOnButton)->setVisible(on);
    button(SoundOnButton)->setChecked(on);
    button(SoundOffButton)->setVisible(!on);
}

// Turning auto-pause off also resumes a paused machine, but only once the window has been shown
// for the first time.
void Form1::setAutoPause(bool on) {
    m_settings.autoPause = on;
    entry(AutoPause)->setChecked(on);
    if (!on && m_paused && m_firstShown)
        resume();
}

// applyPriority is tried with the new value. If any thread refuses it, the old value is restored
// and applied again, the status bar shows kPriorityRefused for 10000 ms, and the radio mark is set
// to the value that actually holds.
void Form1::setAboveNormalPriority(bool above) {
    const bool before = m_settings.aboveNormalPriority;
    m_settings.aboveNormalPriority = above;
    if (!applyPriority()) {
        // Refused: the old priority and its mark stay.
        m_settings.aboveNormalPriority = before;
        applyPriority();
        statusBar()->showMessage(kPriorityRefused, 10000);
    }
    entry(m_settings.aboveNormalPriority ? AboveNormal : NormalPriority)->setChecked(true);
}

// Tries both the UI and the emulation thread, skipping an id of 0. The result is true only if
// every attempted call succeeded; applied is placed last in the && so that one failure still lets
// the remaining threads be tried. m_options.setPriority, when set, replaces the setpriority call.
bool Form1::applyPriority() {
    // Niceness is per thread here: both threads get it. Raising it needs a privilege.
    const int nice = m_settings.aboveNormalPriority ? kAboveNormalNice : 0;
    bool applied = true;
    for (const int tid : {m_uiTid, m_emulationTid.load(std::memory_order_relaxed)}) {
        if (tid == 0)
            continue;
        applied = (m_options.setPriority ? m_options.setPriority(tid, nice)
                                         : ::setpriority(PRIO_PROCESS, id_t(tid), nice) == 0) &&
                  applied;
    }
    return applied;
}

QSize Form1::areaSize() const {
    return m_area->size();
}

// Resizes the whole window by the difference between the wanted and the current area size, so the
// menu, tool bar and status bar keep their heights; the size is first raised to the area's
// minimum. m_resizingForAspect is true only during this resize.
void Form1::setAreaSize(QSize size) {
    size = size.expandedTo(m_area->minimumSize());
    m_resizingForAspect = true;
    resize(this->size() - m_area->size() + size);
    m_resizingForAspect = false;
    m_lastAreaSize = size;
}

// Returns without a screen. keepInWorkArea computes a position from the frame and the available
// geometry, and the window moves only if that position differs from where it is.
void Form1::moveIntoWorkArea() {
    if (screen() == nullptr)
        return;
    const QRect work = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    const auto [x, y] = keepInWorkArea({frame.x(), frame.y(), frame.width(), frame.height()},
                                       {work.x(), work.y(), work.width(), work.height()});
    if (x != frame.x() || y != frame.y())
        moveFrameTo(*this, x, y);
}

// Only a scale above 1 can push the window past the edge of the work area, so only then is it
// moved back inside.
void Form1::setDisplayScale(int scale) {
    const AreaSize size = scaledArea(scale, m_settings.border);
    setAreaSize(QSize(size.width, size.height));
    if (scale > 1)
        moveIntoWorkArea();
}

// In full screen, the picture's scale steps down, is saved as fullScreenScale, and is redrawn only
// if the step succeeded. In a window, reducedScale picks the next smaller scale from the current
// width and border.
void Form1::reduceDisplay() {
    if (m_fullScreen) {
        if (m_area->fullScreenPicture().scaleDown()) {
            m_settings.fullScreenScale = m_area->fullScreenPicture().scale();
            redrawFullScreen();
        }
        return;
    }
    setDisplayScale(reducedScale(areaSize().width(), m_settings.border));
}

void Form1::increaseDisplay() {
    if (m_fullScreen) {
        if (m_area->fullScreenPicture().scaleUp()) {
            m_settings.fullScreenScale = m_area->fullScreenPicture().scale();
            redrawFullScreen();
        }
        return;
    }
    // 768 is the desktop height used when there is no screen.
    const int desktopHeight = screen() ? screen()->geometry().height() : 768;
    setDisplayScale(increasedScale(areaSize().width(), m_settings.border, desktopHeight));
    moveIntoWorkArea();
}

void Form1::applyBorderMark(int mark) {
    if (mark >= 0 && mark < int(kBorderSizes.size()))
        entry(BorderNone + mark)->setChecked(true);
}

// The border is clamped to 0..kMaxBorder, and the area is resized from the old border to the new
// one. In full screen the size saved on entry is converted and stored instead, for leaveFullScreen
// to restore. A border not found in kBorderSizes still applies but leaves the radio marks as they
// were. The area's minimum becomes twice the border, at least 1 pixel.
void Form1::setBorderSize(int border) {
    border = std::clamp(border, 0, kMaxBorder);
    const int old = m_settings.border;
    // In full screen the window's own size (from before it) follows the new border.
    const QSize windowArea = m_fullScreen ? m_savedAreaSize : areaSize();
    const AreaSize current{windowArea.width(), windowArea.height()};
    m_settings.border = border;
    const auto mark = std::find(kBorderSizes.begin(), kBorderSizes.end(), border);
    if (mark != kBorderSizes.end()) {
        m_settings.borderMark = int(mark - kBorderSizes.begin());
        applyBorderMark(m_settings.borderMark);
    }
    m_area->setBorder(border);
    m_area->setMinimumSize(std::max(1, 2 * border), std::max(1, 2 * border));
    const AreaSize size = areaForBorder(current, old, border);
    if (m_fullScreen)
        m_savedAreaSize = QSize(size.width, size.height);
    else
        setAreaSize(QSize(size.width, size.height));
    takeFrameNow();
    m_area->update();
}

// Turning it on snaps the current area to the proportional size for the border; turning it off
// leaves the size as it is.
void Form1::setProportional(bool on) {
    m_settings.proportional = on;
    entry(Proportional)->setChecked(on);
    if (on) {
        const AreaSize fixed =
            proportionalArea({areaSize().width(), areaSize().height()}, m_settings.border, false);
        setAreaSize(QSize(fixed.width, fixed.height));
    }
}

// The mark and the setting always follow the request, but the window is resized only when the
// bar's visibility actually changes: by its size hint when it is shown, by its current height when
// it is hidden.
void Form1::setToolbarShown(bool shown) {
    entry(Toolbar)->setChecked(shown);
    m_settings.hideToolbar = !shown;
    if (m_toolbar->isVisible() == shown)
        return;
    // The screen area keeps its size; the window grows or shrinks by the tool bar.
    const int toolbarHeight = shown ? m_toolbar->sizeHint().height() : m_toolbar->height();
    m_toolbar->setVisible(shown);
    resize(width(), height() + (shown ? toolbarHeight : -toolbarHeight));
}

} // namespace quillon
