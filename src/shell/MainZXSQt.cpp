// MainZXSQt: the main window (Form1).
#include "shell/MainZXSQt.h"

#include "input/KeybRemapFrameUnitQt.h"
#include "shell/IconsQt.h"
#include "shell/MainMenuQt.h"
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

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// "*.Z80;*.SLT" as a Qt filter's pattern list, in both cases (file names here are case-sensitive).
QString patternsOf(const std::string& masks) {
    QStringList patterns;
    for (const QString& mask : qs(masks).split(';', Qt::SkipEmptyParts)) {
        const QString trimmed = mask.trimmed();
        for (const QString& variant : {trimmed, trimmed.toLower(), trimmed.toUpper()})
            if (!patterns.contains(variant))
                patterns << variant;
    }
    return patterns.join(' ');
}

// "Description|masks|Description|masks" as Qt's list of filters.
QStringList saveFilters(const std::string& filter) {
    const QStringList parts = qs(filter).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const qsizetype open = description.indexOf('(');
        if (open > 0)
            description = description.left(open).trimmed();
        filters << description + " (" + patternsOf(parts[i + 1].toStdString()) + ")";
    }
    return filters;
}

// The open dialog's types: "All supported file types" first, as the one selected.
QStringList openFilters(const PluginHost& plugins) {
    QStringList filters;
    for (const FileTypeEntry& type : plugins.openFileTypes()) {
        const std::size_t open = type.text.rfind('(');
        const std::size_t close = type.text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        const QString description = qs(type.text.substr(0, open)).trimmed();
        const QString filter =
            description + " (" + patternsOf(type.text.substr(open + 1, close - open - 1)) + ")";
        if (type.data == -1)
            filters.prepend(filter);
        else
            filters << filter;
    }
    filters << "Any file (*)";
    return filters;
}

std::string hexWord(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04XH", value & 0xFFFF);
    return text;
}

constexpr int kAboveNormalNice = -5;

} // namespace

// Runs a call on the window's (UI) thread later, from any thread.
template <class Call> void queueOnWindow(Form1* window, Call call) {
    QMetaObject::invokeMethod(window, std::move(call), Qt::QueuedConnection);
}

// ---- the screen area ----

ScreenArea::ScreenArea(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);
}

QSize ScreenArea::sizeHint() const {
    return m_preferred;
}

void ScreenArea::setBorder(int border) {
    m_border = std::clamp(border, 0, kMaxBorder);
    m_stale = true;
}

void ScreenArea::takeFrame(const VideoOut& video) {
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    if (m_stale || m_image.size() != QSize(w, h)) {
        m_picture.setGeometry(w, h, m_border);
        m_image = QImage(w, h, QImage::Format_RGB32);
        m_stale = false;
    }
    auto* pixels = reinterpret_cast<std::uint32_t*>(m_image.bits());
    const int stride = int(m_image.bytesPerLine() / 4);
    for (const ScreenPicture::Rect& r : m_picture.takeChanges(video)) {
        m_picture.paint(video, pixels, stride, r);
        // The picture is 0x00RRGGBB; the image format wants the top byte set.
        for (int y = r.y; y < r.y + r.height; ++y) {
            std::uint32_t* row = pixels + std::size_t(y) * std::size_t(stride) + r.x;
            for (int x = 0; x < r.width; ++x)
                row[x] |= 0xFF000000u;
        }
        update(QRect(r.x, r.y, r.width, r.height));
    }
}

void ScreenArea::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (m_image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (m_image.size() == size())
        painter.drawImage(event->rect(), m_image, event->rect());
    else
        painter.drawImage(rect(), m_image); // until the next frame draws it at the new size
}

void ScreenArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_stale = true;
    emit pictureStale();
}

void ScreenArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        emit rightPressed();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The window manager moves the window when it can; otherwise it follows the pointer.
        QWindow* handle = window()->windowHandle();
        if (handle == nullptr || !handle->startSystemMove()) {
            m_dragging = true;
            m_dragOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
        }
    }
}

void ScreenArea::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
}

void ScreenArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void ScreenArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
}

// ---- the main window ----

Form1::Form1(Form1Options options) : m_options(std::move(options)) {
    m_uiTid = int(::gettid());
    setWindowIcon(programIcon());
    setAcceptDrops(true);

    // The window, the menu, the repaint timer, the tray icon, the screen area, the tool bar and
    // the status panel.
    m_area = new ScreenArea(this);
    setCentralWidget(m_area);
    buildMenu();
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setInterval(2500);
    connect(m_repaintTimer, &QTimer::timeout, this, [this] {
        if (!m_terminating)
            m_area->update();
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
    m_spectrum = std::make_unique<Spectrum>(*rom);
    entry(Spectrum128)->setEnabled(!rom->is16k);

    m_clock = std::make_unique<SteadyPacingClock>([this](int ms) { return m_thread->sleepFor(ms); });
    m_pacer = std::make_unique<RealTimePacer>(*m_clock, m_commandLine.noMmTimer);
    m_pacer->setSlowHost(m_slowHost);
    EmulationThread::Callbacks callbacks;
    callbacks.breakpointStop = [this] { queueOnWindow(this, [this] { onBreakpointStop(); }); };
    callbacks.framePending = [this] { queueOnWindow(this, [this] { onFramePending(); }); };
    callbacks.threadStarted = [this] { m_emulationTid.store(int(::gettid()), std::memory_order_relaxed); };
    m_thread = std::make_unique<EmulationThread>(m_spectrum->machine(), callbacks);
    m_frames = std::make_unique<EmulationFrames>(*m_spectrum, *m_thread, *m_pacer);
    m_frames->setDirectFrame([this] { m_area->takeFrame(m_spectrum->video()); });
    m_spectrum->setFrameHost(m_frames.get());
    m_tapeHost = std::make_unique<FormTapeHost>(*this, *m_spectrum, *m_frames);
    m_tape = std::make_unique<TapeDeck>(*m_spectrum, *m_tapeHost);
    m_spectrum->setTapeDeck(m_tape.get());
    m_tapeExtras = std::make_unique<TapeSnapshotExtras>(*m_tape);
    if (m_extras == &m_defaultExtras)
        m_extras = m_tapeExtras.get();
    m_soundLink = std::make_unique<GeneratorLink>(m_sound.generator(), m_spectrum->video());
    m_soundLink->onFrame = [this] { m_frames->soundFrame(m_spectrum->machine()); };
    // The program's reset and a loaded file: the synthesis restarts from the port registers.
    m_soundLink->onReset = [this] { m_sound.generator().reloadAy(m_spectrum->ports().ay); };

    // Display, speed, priority, tool bar, refresh rate, fast block mode, proportional sizing.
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
    entry(Proportional)->setChecked(m_settings.proportional);
    entry(AutoPause)->setChecked(m_settings.autoPause);
    entry(AutoPlayStop)->setChecked(m_settings.autoPlayTape);
    entry(FastLoad)->setChecked(m_settings.fastLoad);
    entry(FlashLoad)->setChecked(m_settings.flashLoad);
    entry(DoublePilot)->setChecked(m_settings.doublePilot);
    entry(AutoLoadTapes)->setChecked(m_settings.autoLoadTapes);
    if (m_settings.colors) {
        m_spectrum->setBasePalette(*m_settings.colors);
        m_spectrum->video().setPalette(*m_settings.colors);
    }

    // Pacing by the clock, the captions, a reset machine.
    m_frames->setRealTime(true);
    m_spectrum->reset();
    updateCaptions();

    if (m_options.registerFileType)
        registerFileTypes(QCoreApplication::applicationFilePath().toStdString());

    // The open dialog's plug-ins; then the thread, parked until the window is first shown.
    m_plugins.scan(m_options.programDir);
    m_thread->start();
    applyPriority();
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
        queueOnWindow(&m_form, [form = &m_form, position, size] { form->onTapeProgress(position, size); });
    }
    void newLoader(std::uint16_t address) override {
        queueOnWindow(&m_form, [form = &m_form, address] { form->onUnknownLoader(address); });
    }

  private:
    Form1& m_form;
    Spectrum& m_spectrum;
    EmulationFrames& m_frames;
};

Form1::~Form1() {
    shutdown();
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

void Form1::buildMenu() {
    auto checked = [this](int number) { return entry(number)->isChecked(); };
    MenuCommands c;
    c[Open] = [this] { openDialog(); };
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
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        c[Speed50 + int(i)] = [this, kHz = kSpeeds[i]] { setSpeed(kHz); };
    c[AboveNormal] = [this] { setAboveNormalPriority(true); };
    c[NormalPriority] = [this] { setAboveNormalPriority(false); };
    c[SoundOn] = [this, checked] { setSoundOn(checked(SoundOn)); };
    // The one sound device there is; the PC speaker is not reachable here.
    c[DirectSound] = [] {};
    c[PlayStop] = [this] { playStopTape(); };
    c[AutoPlayStop] = [this, checked] { setTapeOption(TapeOption::AutoPlay, checked(AutoPlayStop)); };
    c[FastLoad] = [this, checked] { setTapeOption(TapeOption::FastLoad, checked(FastLoad)); };
    c[FlashLoad] = [this, checked] { setTapeOption(TapeOption::FlashLoad, checked(FlashLoad)); };
    c[DoublePilot] = [this, checked] { setTapeOption(TapeOption::DoublePilot, checked(DoublePilot)); };
    c[AutoLoadTapes] = [this, checked] { setTapeOption(TapeOption::AutoLoad, checked(AutoLoadTapes)); };
    c[Toolbar] = [this, checked] { setToolbarShown(checked(Toolbar)); };
    for (int scale = 1; scale <= 3; ++scale)
        c[Size1 + scale - 1] = [this, scale] { setDisplayScale(scale); };
    c[Reduce] = [this] { reduceDisplay(); };
    c[Increase] = [this] { increaseDisplay(); };
    c[Proportional] = [this, checked] { setProportional(checked(Proportional)); };
    for (std::size_t i = 0; i < kBorderSizes.size(); ++i)
        c[BorderNone + int(i)] = [this, pixels = kBorderSizes[i]] { setBorderSize(pixels); };
    for (int mode = 0; mode < 4; ++mode)
        c[RefreshMaximum + mode] = [this, mode] { setRefreshMode(mode); };
    c[About] = [this] { aboutBox(); };
    m_entries = buildMainMenu(menuBar(), c, this);
}

void Form1::buildToolbar() {
    m_toolbar = addToolBar("Toolbar");
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(24, 24));
    m_toolbar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    MenuCommands c;
    c[OpenButton] = [this] { openDialog(); };
    c[SaveButton] = [this] { entry(Save)->trigger(); };
    c[DisplaySizeButton] = [this] {
        const QPoint before = pos();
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
    c[SpeedButton] = [this] { setSpeed(m_settings.speed == 3500 ? 7000 : 3500); };
    c[SoundOnButton] = [this] { setSoundOn(!entry(SoundOn)->isChecked()); };
    c[SoundOffButton] = [this] { setSoundOn(!entry(SoundOn)->isChecked()); };
    c[PlayTapeButton] = [this] { playStopTape(); };
    m_buttons = buildToolBar(m_toolbar, c, this);
    // Pokes appear with the pokes of a program.
    button(PokesButton)->setVisible(false);
    button(PauseButton)->setChecked(true);
    updateSoundButtons();
    updateTapeCommands();
    for (QWidget* widget : m_toolbar->findChildren<QWidget*>())
        widget->setFocusPolicy(Qt::NoFocus);
}

void Form1::buildStatusPanel() {
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(120);
    m_progress->setMaximumHeight(14);
    m_tapeLabel = new QLabel("Tape", this);
    m_tapeLabel->setCursor(Qt::PointingHandCursor);
    m_tapeLabel->setToolTip("Show or hide the tape window");
    m_tapeLabel->installEventFilter(this);
    // Permanent: status messages (breakpoints, sound) do not hide them.
    statusBar()->addPermanentWidget(m_progress);
    statusBar()->addPermanentWidget(m_tapeLabel);
    statusBar()->setSizeGripEnabled(true);
}

// ---- start-up ----

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_firstShown && m_started) {
        m_firstShown = true;
        QTimer::singleShot(0, this, &Form1::firstShow);
    }
}

void Form1::firstShow() {
    const WindowPlacement placement = readWindowPlacement(*m_store);
    if (placement.size)
        setAreaSize(QSize(placement.size->first, placement.size->second));
    else
        setAreaSize(QSize(256 + 2 * m_settings.border, 192 + 2 * m_settings.border));
    if (placement.position && screen() != nullptr) {
        const QRect work = screen()->availableGeometry();
        const QRect frame = frameGeometry();
        const auto [x, y] = placeInWorkArea(
            {placement.position->first, placement.position->second, frame.width(), frame.height()},
            {work.x(), work.y(), work.width(), work.height()});
        move(x, y);
    }
    m_lastAreaSize = m_area->size();
    m_area->setFocus();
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
        statusBar()->showMessage("No sound device: the Spectrum plays silent.", 10000);
    applySound(m_soundAvailable && m_soundWanted);
    // The joystick switch starts off; the joysticks come with their own window.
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
    return true;
}

void Form1::resume() {
    if (!m_paused || m_terminating || !m_thread)
        return;
    // Pacing restarts from the machine's position before the thread may move it.
    m_frames->restartPacing();
    if (m_thread->resumeOverBreakpoint() == EmulationThread::ResumeResult::AtBreakpoint) {
        statusBar()->showMessage(qs("Breakpoint at " + hexWord(m_spectrum->machine().pc())), 5000);
        takeFrameNow();
        return;
    }
    m_paused = false;
    button(PauseButton)->setChecked(false);
    m_statusText.clear();
    updateCaptions();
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
}

void Form1::updateCaptions() {
    m_captions = makeCaptions(m_spectrum ? m_spectrum->modelText() : "", m_fileText, m_statusText);
    setWindowTitle(qs(m_captions.caption));
    m_tray->setToolTip(qs(m_captions.trayTip));
}

// ---- files ----

bool Form1::canSaveTo(const std::filesystem::path& path) const {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".qsn")
        return true;
    for (const PluginEntry& plugin : m_plugins.plugins())
        if (plugin.save && masksClaim(plugin.saveMasks, extension))
            return true;
    return false;
}

bool Form1::openFile(const std::filesystem::path& path) {
    PauseGuard guard(*this);
    if (!guard.parked())
        return false;
    std::string error;
    LoadOptions options;
    options.doublePilot = m_settings.doublePilot;
    const auto loaded = loadSnapshotFile(m_plugins, path, m_spectrum->rom().bytes, options, &error);
    if (!loaded) {
        if (!error.empty())
            statusBar()->showMessage(qs(error), 10000);
        showMessage(kMsgLoadFailed);
        return false;
    }
    if (loaded->tapeOnly) {
        // A tape goes into the deck and the machine keeps running; with Auto-load Tapes the machine
        // is reset and the tape's load command typed, for its own model.
        const auto stream = tapeStreamFromChunks(loaded->chunks, &error);
        if (!stream || !m_tape->loadStream(*stream, &error)) {
            statusBar()->showMessage(qs(error), 10000);
            showMessage(kMsgLoadFailed);
            return false;
        }
        if (m_settings.autoLoadTapes) {
            m_spectrum->typer().clear(m_spectrum->ports());
            m_spectrum->reset();
            m_spectrum->typer().type(m_spectrum->tapeLoaderKeys());
        }
    } else {
        if (!applySnapshot(*m_spectrum, *loaded, *m_extras, &error)) {
            statusBar()->showMessage(qs(error), 10000);
            showMessage(kMsgLoadFailed);
            return false;
        }
        m_spectrum->machine().resetNotification(false, !loaded->ownFormat);
    }
    // A tape or an archive is no place to save a state to: Save then asks for a name.
    m_currentFile = canSaveTo(path) ? path : std::filesystem::path();
    m_fileText = fileTextFor(path);
    refreshAfterMachineChange();
    return true;
}

bool Form1::saveTo(const std::filesystem::path& path) {
    PauseGuard guard(*this);
    if (!guard.parked())
        return false;
    std::string error;
    if (!saveSnapshotFile(*m_spectrum, m_plugins, *m_extras, path, &error)) {
        showMessage(qs(error.empty() ? "Can not save '" + path.string() + "'." : error));
        return false;
    }
    m_currentFile = path;
    m_fileText = fileTextFor(path);
    updateCaptions();
    return true;
}

void Form1::openDialog() {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    menuBar()->setEnabled(false);
    m_toolbar->setEnabled(false);
    QFileDialog dialog(this, "Select File To Open");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(openFilters(m_plugins));
    if (!m_currentFile.empty())
        dialog.setDirectory(qs(m_currentFile.parent_path().string()));
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    menuBar()->setEnabled(true);
    m_toolbar->setEnabled(true);
    if (chosen)
        openFile(dialog.selectedFiles().first().toStdString());
}

void Form1::saveAsDialog() {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    QFileDialog dialog(this, "Select File To Save State");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(saveFilters(m_plugins.saveFilter(!m_spectrum->is48k())));
    dialog.setDefaultSuffix("qsn");
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        // The default extension follows the chosen type: its first pattern.
        const qsizetype open = filter.indexOf("(*.");
        if (open >= 0)
            dialog.setDefaultSuffix(filter.mid(open + 3).section(QRegularExpression("[ )]"), 0, 0).toLower());
    });
    if (!m_currentFile.empty())
        dialog.selectFile(qs(m_currentFile.string()));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        saveTo(dialog.selectedFiles().first().toStdString());
}

void Form1::customRomDialog() {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    const QString file =
        QFileDialog::getOpenFileName(this, "Select ROM Image", qs(m_options.programDir.string()),
                                     "Spectrum ROM Image 16K or 32K (*.rom *.ROM);;Any file 16K or 32K (*)");
    if (!file.isEmpty())
        loadRom(file.toStdString());
}

bool Form1::loadRom(const std::filesystem::path& path) {
    PauseGuard guard(*this);
    if (!guard.parked())
        return false;
    RomLoadError error;
    const auto rom = loadRomImage(path, &error);
    if (!rom) {
        showMessage(qs(customRomMessage(error)));
        return false;
    }
    m_spectrum->setRom(*rom);
    entry(Spectrum128)->setEnabled(!rom->is16k);
    m_fileText.clear();
    refreshAfterMachineChange();
    return true;
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText())
        event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
    QString file;
    if (event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty())
        file = event->mimeData()->urls().first().toLocalFile();
    else if (event->mimeData()->hasText())
        file = event->mimeData()->text().section('\n', 0, 0).trimmed();
    if (file.size() >= 2 && file.startsWith('"') && file.endsWith('"'))
        file = file.mid(1, file.size() - 2);
    event->acceptProposedAction();
    if (!file.isEmpty() && isRegularFile(file.toStdString()))
        openFile(file.toStdString());
}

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

void Form1::updateSpeedMarks() {
    const int index = speedEntry(m_settings.speed);
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        entry(Speed50 + int(i))->setChecked(int(i) == index);
    button(SpeedButton)->setChecked(speedButtonPressed(m_settings.speed));
}

void Form1::setRefreshMode(int mode) {
    mode = std::clamp(mode, 0, 3);
    PauseGuard guard(*this);
    if (guard.parked()) {
        m_settings.refreshMode = mode;
        m_spectrum->video().setRefreshMode(RefreshMode(mode));
    }
    entry(RefreshMaximum + m_settings.refreshMode)->setChecked(true);
}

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

void Form1::updateTapeCommands() {
    const bool loaded = m_tape && !m_tape->empty();
    entry(PlayStop)->setEnabled(loaded);
    button(PlayTapeButton)->setEnabled(loaded);
    button(PlayTapeButton)->setChecked(loaded && m_tape->playing());
}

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

void Form1::setSoundOn(bool on) {
    m_soundWanted = on;
    applySound(on && m_soundAvailable);
}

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

void Form1::setAutoPause(bool on) {
    m_settings.autoPause = on;
    entry(AutoPause)->setChecked(on);
    if (!on && m_paused && m_firstShown)
        resume();
}

void Form1::setAboveNormalPriority(bool above) {
    m_settings.aboveNormalPriority = above;
    entry(above ? AboveNormal : NormalPriority)->setChecked(true);
    applyPriority();
}

void Form1::applyPriority() {
    // Niceness is per thread here: both threads get it. Raising it needs a privilege; without one
    // the request is quietly refused.
    const int nice = m_settings.aboveNormalPriority ? kAboveNormalNice : 0;
    for (const int tid : {m_uiTid, m_emulationTid.load(std::memory_order_relaxed)})
        if (tid != 0)
            ::setpriority(PRIO_PROCESS, id_t(tid), nice);
}

// ---- the display ----

QSize Form1::areaSize() const {
    return m_area->size();
}

void Form1::setAreaSize(QSize size) {
    size = size.expandedTo(m_area->minimumSize());
    m_resizingForAspect = true;
    resize(this->size() - m_area->size() + size);
    m_resizingForAspect = false;
    m_lastAreaSize = size;
}

void Form1::moveIntoWorkArea() {
    if (screen() == nullptr)
        return;
    const QRect work = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    int x = frame.x();
    int y = frame.y();
    if (x + frame.width() > work.x() + work.width())
        x = work.x() + work.width() - frame.width();
    if (y + frame.height() > work.y() + work.height())
        y = work.y() + work.height() - frame.height();
    x = std::max(x, work.x());
    y = std::max(y, work.y());
    if (x != frame.x() || y != frame.y())
        move(x, y);
}

void Form1::setDisplayScale(int scale) {
    const AreaSize size = scaledArea(scale, m_settings.border);
    setAreaSize(QSize(size.width, size.height));
    if (scale > 1)
        moveIntoWorkArea();
}

void Form1::reduceDisplay() {
    setDisplayScale(reducedScale(areaSize().width(), m_settings.border));
}

void Form1::increaseDisplay() {
    const int desktopHeight = screen() ? screen()->geometry().height() : 768;
    setDisplayScale(increasedScale(areaSize().width(), m_settings.border, desktopHeight));
    moveIntoWorkArea();
}

void Form1::applyBorderMark(int mark) {
    if (mark >= 0 && mark < int(kBorderSizes.size()))
        entry(BorderNone + mark)->setChecked(true);
}

void Form1::setBorderSize(int border) {
    border = std::clamp(border, 0, kMaxBorder);
    const int old = m_settings.border;
    const AreaSize current{areaSize().width(), areaSize().height()};
    m_settings.border = border;
    const auto mark = std::find(kBorderSizes.begin(), kBorderSizes.end(), border);
    if (mark != kBorderSizes.end()) {
        m_settings.borderMark = int(mark - kBorderSizes.begin());
        applyBorderMark(m_settings.borderMark);
    }
    m_area->setBorder(border);
    m_area->setMinimumSize(std::max(1, 2 * border), std::max(1, 2 * border));
    const AreaSize size = areaForBorder(current, old, border);
    setAreaSize(QSize(size.width, size.height));
    takeFrameNow();
    m_area->update();
}

void Form1::setProportional(bool on) {
    m_settings.proportional = on;
    entry(Proportional)->setChecked(on);
    if (on) {
        const AreaSize fixed =
            proportionalArea({areaSize().width(), areaSize().height()}, m_settings.border, false);
        setAreaSize(QSize(fixed.width, fixed.height));
    }
}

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

// ---- tray ----

void Form1::pauseAndMinimizeToTray() {
    m_wasPausedBeforeTray = m_paused;
    pause();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        m_tray->show();
    } else {
        // No tray on this desktop: the task bar keeps the window.
        showMinimized();
    }
}

void Form1::restoreFromTray() {
    showNormal();
    raise();
    activateWindow();
    m_tray->hide();
    pause();
}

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
    }
}

void Form1::onTapeProgress(std::size_t position, std::size_t size) {
    m_progress->setValue(size == 0 ? 0 : int(position * 100 / size));
    updateTapeCommands();
}

void Form1::onUnknownLoader(std::uint16_t address) {
    statusBar()->showMessage(qs("Unknown tape loader at " + hexWord(address)), 5000);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tapeLabel && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit tapeLabelClicked();
        return true;
    }
    if (!m_started || m_terminating)
        return false;
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && (watched == m_area || watched == this))
        return keyEvent(static_cast<QKeyEvent*>(event));
    if (type == QEvent::FocusOut && watched == m_area) {
        m_keyPresses.releaseAll(m_spectrum->ports());
        m_spectrum->ports().releaseAllKeys();
    }
    return false;
}

bool Form1::keyEvent(QKeyEvent* event) {
    // Held keys stay pressed on the Spectrum; the toolkit's repeats reach neither it nor the hot keys.
    if (event->isAutoRepeat())
        return true;
    const bool down = event->type() == QEvent::KeyPress;
    const PcKey key = pcKeyOf(*event);
    const bool alt = event->modifiers() & Qt::AltModifier;
    switch (key.code) {
    case vk::fn(2):
        if (down) {
            if (alt)
                saveAsDialog();
            else
                entry(Save)->trigger();
        }
        return true;
    case vk::fn(3):
        if (down)
            openDialog();
        return true;
    case vk::fn(9):
        if (down)
            togglePause();
        return true;
    case vk::fn(11):
        if (down)
            reset();
        return true;
    case vk::fn(12):
        return true;
    case vk::Escape:
        if (down)
            pauseAndMinimizeToTray();
        return true;
    case vk::Pause:
        if (down)
            pause();
        return true;
    case vk::Multiply:
        if (down)
            setSpeed(fastSwitchSpeed(m_settings.speed, alt));
        return true;
    case vk::Add:
        if (down)
            increaseDisplay();
        return true;
    case vk::Subtract:
        if (down)
            reduceDisplay();
        return true;
    default:
        break;
    }
    // The Alt combinations of windows still to come (full screen, interlace, joystick, keyboard,
    // pokes, tape) do not reach the Spectrum either.
    if (alt && (key.code == vk::Return || key.code == 'I' || key.code == 'J' || key.code == 'K' ||
                key.code == 'O' || key.code == 'P' || key.code == 'T'))
        return true;
    if (down && m_paused)
        resume();
    // The release lets go of what the press pressed, by the physical key.
    const std::uint32_t physical = event->nativeScanCode() ? event->nativeScanCode() : 0x10000u | key.code;
    m_keyPresses.message(m_spectrum->ports(), physical, keyMessageOf(*event), key.code,
                         event->modifiers() & Qt::ShiftModifier);
    return true;
}

void Form1::showMessage(const QString& text) {
    if (m_options.quietMessages) {
        m_messages << text;
        return;
    }
    QMessageBox::information(isVisible() ? this : nullptr, "Quillon", text);
}

void Form1::aboutBox() {
    PauseGuard guard(*this);
    QMessageBox::about(this, "About Quillon",
                       "Quillon v2.1\nA ZX Spectrum 48K/128K emulator.\n\nLicensed under the GNU GPL, "
                       "version 3 or later.");
}

// ---- shutdown ----

void Form1::closeEvent(QCloseEvent* event) {
    shutdown();
    event->accept();
}

void Form1::saveSettings() {
    ExitState state;
    state.screenSize = {m_area->width(), m_area->height()};
    state.position = {frameGeometry().x(), frameGeometry().y()};
    state.soundOff = !m_soundWanted;
    state.pcSpeaker = false;
    writeExitSettings(*m_store, m_settings, state);
    m_store->sync();
    ++m_settingsWrites;
}

void Form1::shutdown() {
    if (m_shutDown || !m_started)
        return;
    m_shutDown = true;
    m_spectrum->setTerminating();
    pause();
    m_terminating = true;
    saveSettings();
    hide();
    m_tray->hide();
    m_sound.setEnabled(false);
    m_thread->terminate();
    m_paused = true;
    m_soundDevice.close();
}

} // namespace quillon
