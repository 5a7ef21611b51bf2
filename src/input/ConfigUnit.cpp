// ConfigUnit: the "Configuration" dialog.
#include "input/ConfigUnit.h"

#include "input/EnterPCKeyUnit.h"
#include "input/KeybRemapFrameUnitQt.h"
#include "input/QtText.h"
#include "video_sound/SoundOutUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <span>
#include <type_traits>
#include <vector>

namespace quillon {

namespace {

// One palette entry: its colour, drawn with a highlight frame while selected.
class ColorSwatch final : public QWidget {
  public:
    // The swatch never changes its own selection: a left click, or Space or Enter while it has
    // focus, only runs the callback, and the dialog decides what is selected.
    ColorSwatch(std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), m_onClick(std::move(onClick)) {
        // 44 by 28 pixels leaves room for the 2, 3 and 5 pixel insets that paintEvent draws around
        // the colour.
        setFixedSize(44, 28);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches every colour; Space or Enter chooses it.
        setFocusPolicy(Qt::StrongFocus);
    }
    // Repaints only when the value differs, so refreshing all sixteen swatches with unchanged
    // colours draws nothing.
    void setColour(std::uint16_t colour) {
        if (colour != m_colour) {
            m_colour = colour;
            update();
        }
    }
    void setSelected(bool selected) {
        if (selected != m_selected) {
            m_selected = selected;
            update();
        }
    }
    bool selected() const { return m_selected; }

  protected:
    // Selected: a highlight ring 3 pixels wide, a 2 pixel base-coloured gap, then the colour 5
    // pixels in (34 by 18 on a 44 by 28 swatch). Otherwise: a 2 pixel blank margin, a 1 pixel mid
    // frame and the colour 3 pixels in. The dotted focus frame is drawn last, on the outermost
    // pixel.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect all = rect();
        if (m_selected) {
            p.fillRect(all, palette().color(QPalette::Highlight));
            p.fillRect(all.adjusted(3, 3, -3, -3), palette().color(QPalette::Base));
            p.fillRect(all.adjusted(5, 5, -5, -5), QColor::fromRgb(rgb32(m_colour)));
        } else {
            p.fillRect(all.adjusted(2, 2, -2, -2), palette().color(QPalette::Mid));
            p.fillRect(all.adjusted(3, 3, -3, -3), QColor::fromRgb(rgb32(m_colour)));
        }
        if (hasFocus()) {
            QPen pen(palette().color(QPalette::WindowText), 1, Qt::DotLine);
            p.setPen(pen);
            p.drawRect(all.adjusted(0, 0, -1, -1));
        }
    }
    // Other mouse buttons are ignored and not passed on.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_onClick)
            m_onClick();
    }
    // Keys other than Space and Enter go to QWidget, so Tab and Esc keep their usual meaning.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && m_onClick)
            m_onClick();
        else
            QWidget::keyPressEvent(event);
    }
    // Focus changes only repaint, so the dotted focus frame appears or goes away.
    void focusInEvent(QFocusEvent* event) override {
        update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        update();
        QWidget::focusOutEvent(event);
    }

  private:
    std::function<void()> m_onClick;
    std::uint16_t m_colour = 0;
    bool m_selected = false;
};

// Tool bars on the pages show their actions as text only.
QToolBar* toolBar(QWidget* parent) {
    auto* bar = new QToolBar(parent);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return bar;
}

// A tool bar's buttons take no focus of their own; in a dialog Tab must reach them.
void reachByTab(QToolBar* bar) {
    // Separators are skipped. A widget placed with addWidget is covered too, as widgetForAction
    // returns that widget for its action.
    for (QAction* action : bar->actions())
        if (QWidget* button = bar->widgetForAction(action); button && !action->isSeparator())
            button->setFocusPolicy(Qt::TabFocus);
}

} // namespace

ConfigDialog::ConfigDialog(KeyMap& keyMap, ConfigHost& host, QWidget* parent)
    : QDialog(parent), m_keyMap(keyMap), m_host(host) {
    // Building the controls sets their values: none of that is the user's.
    m_guard = true;
    setWindowTitle(qs(kConfigCaption));
    setModal(false);
    auto* outer = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // The page order must match the ConfigPage values: kConfigPageCaptions is indexed in this
    // order, showPage turns a ConfigPage into a tab index, and pageSelected turns the index back.
    const std::array<QWidget*, 5> pages{makeKeysPage(), makeJoystickPage(), makeColorsPage(),
                                        makePkunzipPage(), makeEmulationPage()};
    for (std::size_t i = 0; i < pages.size(); ++i)
        m_tabs->addTab(pages[i], qs(kConfigPageCaptions[i]));
    outer->addWidget(m_tabs, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* ok = new QPushButton(qs(kOkText), this);
    ok->setDefault(true);
    bottom->addWidget(ok);
    outer->addLayout(bottom);
    // OK only hides: every change has already been applied, and showPage shows the same dialog
    // again.
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);
    // Connected after the tabs are added, so adding the first tab, which makes it current, does
    // not run pageSelected while the dialog is still being built.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int page) { pageSelected(page); });
    resize(680, 430);
    // The guard is lowered before refresh, which raises it itself around each group of controls it
    // writes.
    m_guard = false;
    refresh();
}

ConfigDialog::~ConfigDialog() = default;

// ---- Showing ----

void ConfigDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget* focus = focusWidget();
    // Enter in a field takes what was typed (the field commits it) and keeps the dialog; on a tool
    // bar's button it presses that button, as it does on the other buttons.
    if (enter && (qobject_cast<QLineEdit*>(focus) || qobject_cast<QComboBox*>(focus))) {
        event->accept();
        return;
    }
    if (enter) {
        // Tool buttons are not QPushButtons, so QDialog's own Enter handling would not press them;
        // click() does.
        if (auto* button = qobject_cast<QToolButton*>(focus)) {
            button->click();
            event->accept();
            return;
        }
    }
    // Other keys go to QDialog; Esc there rejects, which hides this dialog.
    QDialog::keyPressEvent(event);
}

void ConfigDialog::showPage(ConfigPage page) {
    // The host leaves full screen before the dialog is refreshed and shown.
    m_host.leaveFullScreen();
    refresh();
    const int index = int(page);
    // Setting the index that is already current emits no currentChanged, so pageSelected is called
    // directly. Either way the Keys rows are laid out again or colour 0 is selected on every
    // showing.
    if (m_tabs->currentIndex() == index)
        pageSelected(index);
    else
        m_tabs->setCurrentIndex(index);
    // raise and activateWindow also bring forward a dialog that was already visible behind other
    // windows.
    show();
    raise();
    activateWindow();
}

// keyMapChanged, refreshJoystick and refreshColors each guard their own writes; only the last two
// controls need the guard here.
void ConfigDialog::refresh() {
    keyMapChanged();
    refreshJoystick();
    refreshColors();
    m_guard = true;
    m_pkunzipField->setText(QString::fromStdString(m_host.pkunzipPath()));
    // Unguarded, setChecked would emit toggled and send the host's own value back through
    // fastBlockToggled.
    m_fastBlock->setChecked(m_host.fastBlock());
    m_guard = false;
}

void ConfigDialog::keyMapChanged() {
    // The rows are laid out again from m_keyMap; the check box is then written under the guard, so
    // its toggled signal does not call setRemappingOn with the value just read.
    m_rows->layOutRows();
    m_guard = true;
    m_remapping->setChecked(m_keyMap.remappingOn());
    m_guard = false;
}

void ConfigDialog::pageSelected(int page) {
    switch (ConfigPage(page)) {
    case ConfigPage::Keys:
        m_rows->layOutRows();
        break;
    case ConfigPage::Colors:
        // The Colors page always opens on entry 0, the first normal-intensity colour, whatever was
        // selected before.
        selectColor(0);
        break;
    default:
        break;
    }
}

void ConfigDialog::restorePosition(int left, int top) {
    // The stored point picks the screen. If it lies on no screen, the dialog's current screen is
    // used; with neither, the dialog stays where it is.
    const QScreen* s = QGuiApplication::screenAt(QPoint(left, top));
    if (!s)
        s = screen();
    if (!s)
        return;
    const QRect area = s->availableGeometry();
    // The frame's size, title bar included, is what must fit inside the screen's available
    // geometry.
    const QSize size = frameGeometry().size();
    const auto [x, y] = keepInWorkArea({left, top, size.width(), size.height()},
                                       {area.x(), area.y(), area.width(), area.height()});
    move(x, y);
}

QString ConfigHost::chooseFile(QWidget* parent, const FileRequest& request) {
    return askForFile(parent, request);
}

void ConfigHost::showMessage(QWidget* parent, const QString& text) {
    // With no parent the message box has an empty title.
    QMessageBox::warning(parent, parent ? parent->windowTitle() : QString(), text);
}

// File choice and messages go through the host so tests can answer them.
QString ConfigDialog::chooseFile(const FileRequest& request) {
    return m_host.chooseFile(this, request);
}

void ConfigDialog::showMessage(const QString& text) {
    m_host.showMessage(this, text);
}

// ---- Keys Remapping ----

QWidget* ConfigDialog::makeKeysPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* bar = toolBar(page);
    m_keyMapLoad = bar->addAction(qs(kKeyMapLoadText));
    m_keyMapSave = bar->addAction(qs(kKeyMapSaveText));
    bar->addSeparator();
    m_remapping = new QCheckBox(qs(kRemappingOnText), bar);
    // Only a starting value: keyMapChanged, run by refresh at the end of the constructor, sets the
    // map's real state.
    m_remapping->setChecked(true);
    bar->addWidget(m_remapping);
    reachByTab(bar);
    layout->addWidget(bar);
    m_rows = new KeyMapRowsView(m_keyMap, page);
    // When the host cannot pick a Spectrum key, an empty Picker is passed for the second picker.
    m_rows->setPickers([this] { return pressSingleKey(); },
                       m_host.canPickSpectrumKey()
                           ? KeyMapRowsView::Picker([this] { return m_host.pickSpectrumKey(); })
                           : KeyMapRowsView::Picker());
    layout->addWidget(m_rows, 1);
    connect(m_keyMapLoad, &QAction::triggered, this, [this] { loadKeyMap(); });
    connect(m_keyMapSave, &QAction::triggered, this, [this] { saveKeyMap(); });
    connect(m_remapping, &QCheckBox::toggled, this, [this](bool on) {
        // The host is told only when setRemappingOn returns true; writes made under the guard are
        // ignored.
        if (!m_guard && m_keyMap.setRemappingOn(on))
            m_host.keysChanged();
    });
    return page;
}

std::optional<std::uint16_t> ConfigDialog::pressSingleKey() {
    PressSingleKeyDialog dialog(this);
    // m_keyDialog points at this stack object only while exec runs; it is cleared before the
    // object is destroyed, so takeJoystickKey and capturingKey see it only during the wait.
    m_keyDialog = &dialog;
    const int result = dialog.exec();
    m_keyDialog = nullptr;
    // Cancelling or closing the key dialog gives no key.
    if (result != QDialog::Accepted)
        return std::nullopt;
    return dialog.key();
}

bool ConfigDialog::takeJoystickKey(std::uint16_t pcKey) {
    return m_keyDialog && m_keyDialog->takeJoystickKey(pcKey);
}

QString ConfigDialog::keyMapFolder() const {
    // Once a key map file has been chosen, its folder is used even if it was later removed.
    if (!m_keyMapFolder.isEmpty())
        return m_keyMapFolder;
    const std::filesystem::path data = quillonDataDir();
    // With no data directory an empty string is returned and the file dialog chooses where to
    // start.
    if (data.empty())
        return {};
    // The dialog would start in the working directory if the folder did not exist.
    std::error_code ec;
    // A failure to create the folder is ignored; its path is still returned.
    std::filesystem::create_directories(data, ec);
    return QString::fromStdString(data.string());
}

void ConfigDialog::loadKeyMap() {
    const QString path = chooseFile({.caption = qs(kKeyMapOpenCaption),
                                     .filter = qs(kKeyMapFilter),
                                     .defaultSuffix = QStringLiteral("ekm"),
                                     .directory = keyMapFolder()});
    if (path.isEmpty())
        return;
    // The folder is remembered even when the load below fails.
    m_keyMapFolder = QFileInfo(path).absolutePath();
    // The whole file is read and checked before the map in use is given up.
    const std::string name = QFileInfo(path).fileName().toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showMessage(QString::fromStdString(keyMapLoadMessage(name, file.errorString().toStdString())));
        return;
    }
    // A file larger than any key map is not read at all.
    if (file.size() > qint64(kMaxKeyMapBytes)) {
        showMessage(
            QString::fromStdString(keyMapLoadMessage(name, keyMapTooLarge(std::uintmax_t(file.size())))));
        return;
    }
    const QByteArray data = file.readAll();
    // readAll reports a failure only through error(), so that is checked before the bytes are
    // used.
    if (file.error() != QFileDevice::NoError) {
        showMessage(QString::fromStdString(keyMapLoadMessage(name, file.errorString().toStdString())));
        return;
    }
    std::string error;
    if (!m_keyMap.load(
            std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())),
            &error)) {
        showMessage(QString::fromStdString(keyMapLoadMessage(name, error)));
        return;
    }
    // The rows are laid out again and the host told only after load succeeded.
    m_rows->layOutRows();
    m_host.keysChanged();
}

void ConfigDialog::saveKeyMap() {
    const QString path = chooseFile({.save = true,
                                     .caption = qs(kKeyMapSaveCaption),
                                     .filter = qs(kKeyMapFilter),
                                     .defaultSuffix = QStringLiteral("ekm"),
                                     .directory = keyMapFolder()});
    if (path.isEmpty())
        return;
    m_keyMapFolder = QFileInfo(path).absolutePath();
    // m_keyMap.save() gives the map as bytes; saveFile reports any write failure.
    saveFile(path, m_keyMap.save());
}

void ConfigDialog::saveFile(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QString reason;
    if (!saveWholeFile(path, reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()), &reason))
        showMessage(qs(kFileNotSaved).arg(QFileInfo(path).fileName(), reason));
}

// ---- Joystick Configuration ----

QWidget* ConfigDialog::makeJoystickPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    m_enableJoystick = new QCheckBox(qs(kEnableJoystickBoxText), page);
    m_single = new QRadioButton(qs(kSingleJoystickText), page);
    m_both = new QRadioButton(qs(kBothJoysticksText), page);
    layout->addWidget(m_enableJoystick);
    layout->addWidget(m_single);
    layout->addWidget(m_both);
    m_twoJoysticks = new QGroupBox(qs(kTwoJoysticksGroupText), page);
    auto* grid = new QGridLayout(m_twoJoysticks);
    // Two rows, j 0 and 1. Each lambda captures j by value, so each list and check box changes
    // only its own joystick's slot.
    for (int j = 0; j < 2; ++j) {
        auto* list = new QComboBox(m_twoJoysticks);
        for (const std::string_view name : kJoystickTypeNames)
            list->addItem(qs(name));
        auto* invert = new QCheckBox(qs(kInvertYText), m_twoJoysticks);
        grid->addWidget(new QLabel(QStringLiteral("Joystick %1").arg(j + 1), m_twoJoysticks), j, 0);
        grid->addWidget(list, j, 1);
        grid->addWidget(invert, j, 2);
        m_types[std::size_t(j)] = list;
        m_invert[std::size_t(j)] = invert;
        // Changes made while refreshJoystick writes the controls reach changeJoystick, which
        // returns under the guard.
        connect(list, &QComboBox::currentIndexChanged, this, [this, j](int index) {
            changeJoystick(
                [&](JoystickSettings& s) { s.type[std::size_t(j)] = JoystickType(std::max(0, index)); });
        });
        connect(invert, &QCheckBox::toggled, this, [this, j](bool on) {
            changeJoystick([&](JoystickSettings& s) { s.invertY[std::size_t(j)] = on; });
        });
    }
    // Made while the constructor holds the guard, so changeJoystick ignores them; refresh then
    // sets the host's types.
    m_types[0]->setCurrentIndex(int(JoystickType::Kempston));
    m_types[1]->setCurrentIndex(int(JoystickType::SinclairII));
    grid->setColumnStretch(3, 1);
    layout->addWidget(m_twoJoysticks);
    auto* bottom = new QHBoxLayout;
    m_joystickDefault = new QPushButton(qs(kSetAsDefaultText), page);
    bottom->addWidget(m_joystickDefault);
    bottom->addStretch(1);
    layout->addLayout(bottom);
    layout->addStretch(1);
    connect(m_enableJoystick, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_guard)
            m_host.setJoystickOn(on);
    });
    // Radio buttons with the same parent exclude each other, so choosing "both" also untoggles
    // m_single and this one handler covers both buttons. The group's enabled state follows even
    // under the guard.
    connect(m_single, &QRadioButton::toggled, this, [this](bool on) {
        m_twoJoysticks->setEnabled(!on);
        changeJoystick([&](JoystickSettings& s) { s.single = on; });
    });
    connect(m_joystickDefault, &QPushButton::clicked, this,
            [this] { m_host.storeJoystickDefaults(m_host.joystickSettings()); });
    return page;
}

void ConfigDialog::refreshJoystick() {
    m_guard = true;
    // With no device the box is disabled but still shows whether the host has joysticks on.
    m_enableJoystick->setEnabled(m_host.joystickDevices() >= 1);
    m_enableJoystick->setChecked(m_host.joystickOn());
    const JoystickSettings s = m_host.joystickSettings();
    (s.single ? m_single : m_both)->setChecked(true);
    for (std::size_t j = 0; j < 2; ++j) {
        m_types[j]->setCurrentIndex(int(s.type[j]));
        m_invert[j]->setChecked(s.invertY[j]);
    }
    m_twoJoysticks->setEnabled(!s.single);
    m_guard = false;
}

void ConfigDialog::changeJoystick(const std::function<void(JoystickSettings&)>& change) {
    if (m_guard)
        return;
    // Read, change one field, write back: the rest of the set-up is taken from the host, so
    // settings changed elsewhere are not overwritten with older values held by the controls.
    JoystickSettings s = m_host.joystickSettings();
    change(s);
    m_host.setJoystickSettings(s);
}

// ---- Colors Mapping ----

QWidget* ConfigDialog::makeColorsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* bar = toolBar(page);
    m_colorOpen = bar->addAction(qs(kColorOpenText));
    m_colorSave = bar->addAction(qs(kColorSaveText));
    bar->addSeparator();
    m_restoreStandard = bar->addAction(qs(kRestoreStandardText));
    m_restoreAllStandard = bar->addAction(qs(kRestoreAllStandardText));
    bar->addSeparator();
    m_colorDefault = bar->addAction(qs(kSetAsDefaultText));
    reachByTab(bar);
    layout->addWidget(bar);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    // Swatches go on grid row 2*bright and their names on the row below; column 0 holds the
    // intensity label. Index is bright*8+c: bright colour 3 is index 11, at row 2, column 4.
    for (int bright = 0; bright < 2; ++bright) {
        grid->addWidget(new QLabel(qs(bright ? kBrightIntensityText : kNormalIntensityText), page),
                        2 * bright, 0);
        for (int c = 0; c < 8; ++c) {
            const int index = bright * 8 + c;
            auto* swatch = new ColorSwatch([this, index] { selectColor(index); }, page);
            m_swatches[std::size_t(index)] = swatch;
            grid->addWidget(swatch, 2 * bright, c + 1, Qt::AlignHCenter);
            auto* name = new QLabel(qs(kColorNames[std::size_t(c)]), page);
            QFont small = name->font();
            // Colour names are drawn at 80% of the label's font size.
            small.setPointSizeF(small.pointSizeF() * 0.8);
            name->setFont(small);
            grid->addWidget(name, 2 * bright + 1, c + 1, Qt::AlignHCenter | Qt::AlignTop);
        }
    }
    layout->addLayout(grid);

    auto* components = new QGridLayout;
    static constexpr std::array<const char*, 3> kComponentNames{"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        // Field and slider i belong to ColorComponent(i), the index componentField and
        // componentSlider use.
        const auto c = ColorComponent(i);
        auto* field = new QLineEdit(page);
        field->setFixedWidth(48);
        // Only digits, at most five, and an empty field are accepted: no sign and no spaces.
        field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), field));
        auto* slider = new QSlider(Qt::Horizontal, page);
        // The slider covers 0 to the component's maximum.
        slider->setRange(0, componentMax(c));
        components->addWidget(new QLabel(kComponentNames[std::size_t(i)], page), i, 0);
        components->addWidget(field, i, 1);
        components->addWidget(slider, i, 2);
        m_fields[std::size_t(i)] = field;
        m_sliders[std::size_t(i)] = slider;
        connect(field, &QLineEdit::textEdited, this, [this, c] { componentTyped(c); });
        // The field shows what the colour took once the typing ends ("40" in "R" is 8).
        connect(field, &QLineEdit::editingFinished, this, [this, c] {
            if (m_guard)
                return;
            m_guard = true;
            componentField(c)->setText(QString::number(componentSlider(c)->value()));
            m_guard = false;
        });
        connect(slider, &QSlider::valueChanged, this, [this, c] { sliderMoved(c); });
    }
    components->setColumnStretch(2, 1);
    layout->addLayout(components);
    layout->addStretch(1);

    connect(m_colorOpen, &QAction::triggered, this, [this] { openColorMap(); });
    connect(m_colorSave, &QAction::triggered, this, [this] { saveColorMap(); });
    connect(m_restoreStandard, &QAction::triggered, this, [this] {
        // Only the selected entry is reset, in a copy of the host's palette; selectColor then
        // reloads the fields and sliders from it.
        Palette p = m_host.palette();
        p[std::size_t(m_selected)] = kDefaultPalette[std::size_t(m_selected)];
        setPalette(p);
        selectColor(m_selected);
    });
    connect(m_restoreAllStandard, &QAction::triggered, this, [this] {
        setPalette(kDefaultPalette);
        selectColor(m_selected);
    });
    // The host's current palette is stored, the one every change has already gone to.
    connect(m_colorDefault, &QAction::triggered, this, [this] { m_host.storeColors(m_host.palette()); });
    return page;
}

void ConfigDialog::refreshColors() {
    const Palette p = m_host.palette();
    // Swatches take the host's palette; selectColor then reloads the fields and sliders for the
    // entry already selected.
    for (std::size_t i = 0; i < m_swatches.size(); ++i)
        static_cast<ColorSwatch*>(m_swatches[i])->setColour(p[i]);
    selectColor(m_selected);
}

void ConfigDialog::selectColor(int index) {
    // Index ranges over the 16 palette entries, 0 to 15.
    assert(index >= 0 && index < 16);
    m_selected = index;
    for (std::size_t i = 0; i < m_swatches.size(); ++i)
        static_cast<ColorSwatch*>(m_swatches[i])->setSelected(int(i) == index);
    const std::uint16_t colour = m_host.palette()[std::size_t(index)];
    // setText does not emit textEdited, but setValue emits valueChanged; the guard stops
    // sliderMoved from writing the colour back while the entry is only being shown.
    m_guard = true;
    for (std::size_t i = 0; i < 3; ++i) {
        const int value = componentOf(colour, ColorComponent(i));
        m_fields[i]->setText(QString::number(value));
        m_sliders[i]->setValue(value);
    }
    m_guard = false;
}

void ConfigDialog::componentTyped(ColorComponent c) {
    if (m_guard)
        return;
    // componentFieldValue turns the field's text into a number; an empty field is handled there.
    const int value = componentFieldValue(componentField(c)->text().toStdString());
    m_guard = true;
    // The typed value is ANDed with componentMax rather than clamped; under the guard the slider's
    // valueChanged does not rewrite the field while the user types.
    componentSlider(c)->setValue(value & componentMax(c));
    m_guard = false;
    applyComponents();
}

void ConfigDialog::sliderMoved(ColorComponent c) {
    if (m_guard)
        return;
    m_guard = true;
    componentField(c)->setText(QString::number(componentSlider(c)->value()));
    m_guard = false;
    // The field now shows the slider's value, so applyComponents, which reads the fields, sees the
    // new value.
    applyComponents();
}

void ConfigDialog::applyComponents() {
    // Each component is read from its field's text, not from its slider.
    const auto value = [this](ColorComponent c) {
        return componentFieldValue(componentField(c)->text().toStdString());
    };
    Palette p = m_host.palette();
    // All three components are read every time, so the entry always matches the three fields; only
    // the selected entry changes.
    p[std::size_t(m_selected)] =
        composeColor(value(ColorComponent::Red), value(ColorComponent::Green), value(ColorComponent::Blue));
    setPalette(p);
}

void ConfigDialog::setPalette(const Palette& palette) {
    // The host gets the palette first, then the swatches repaint. The fields and sliders are not
    // touched: callers run selectColor when they must follow.
    m_host.setPalette(palette);
    for (std::size_t i = 0; i < m_swatches.size(); ++i)
        static_cast<ColorSwatch*>(m_swatches[i])->setColour(palette[i]);
}

void ConfigDialog::openColorMap() {
    // No start directory is given, unlike the key map dialogs.
    const QString path = chooseFile({.caption = qs(kColorMapOpenCaption),
                                     .filter = qs(kColorMapFilter),
                                     .defaultSuffix = qs(kColorMapSuffix)});
    if (path.isEmpty())
        return;
    QFile file(path);
    // A file that cannot be opened is passed over without a message.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // One byte more than a colour map is enough to tell a wrong size.
    const QByteArray data = file.read(qint64(kPaletteBytes) + 1);
    std::string error;
    const std::optional<Palette> colors = readColorMap(
        std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())), &error);
    // readColorMap's error text is shown as it is, and the palette in use stays.
    if (!colors) {
        showMessage(QString::fromStdString(error));
        return;
    }
    setPalette(*colors);
    // Reselecting loads the new entry's components into the fields and sliders.
    selectColor(m_selected);
}

void ConfigDialog::saveColorMap() {
    const QString path = chooseFile({.save = true,
                                     .caption = qs(kColorMapSaveCaption),
                                     .filter = qs(kColorMapFilter),
                                     .defaultSuffix = qs(kColorMapSuffix)});
    if (path.isEmpty())
        return;
    saveFile(path, paletteBytes(m_host.palette()));
}

// ---- Path To PKUNZIP ----

QWidget* ConfigDialog::makePkunzipPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(qs(kPkunzipLabel), page));
    auto* row = new QHBoxLayout;
    m_pkunzipField = new QLineEdit(page);
    // Only "Browse" changes the path: it is stored at once.
    m_pkunzipField->setReadOnly(true);
    m_browse = new QPushButton(qs(kBrowseText), page);
    row->addWidget(m_pkunzipField, 1);
    row->addWidget(m_browse);
    layout->addLayout(row);
    auto* note = new QLabel(qs(kZipNote), page);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    connect(m_browse, &QPushButton::clicked, this, [this] { browsePkunzip(); });
    return page;
}

void ConfigDialog::browsePkunzip() {
    // No default suffix: unpackers here have no ".exe".
    const QString path =
        chooseFile({.caption = qs(kPkunzipBrowseCaption), .initialName = qs(kPkunzipInitialName)});
    if (path.isEmpty())
        return;
    // The field is read-only, so only here does its text change; refresh also rewrites it from the
    // host.
    m_pkunzipField->setText(path);
    m_host.setPkunzipPath(path.toStdString());
    // saveAll writes the path at once, along with every other setting.
    m_host.saveAll();
}

// ---- Emulation ----

QWidget* ConfigDialog::makeEmulationPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    m_fastBlock = new QCheckBox(qs(kFastBlockText), page);
    layout->addWidget(m_fastBlock);
    auto* bottom = new QHBoxLayout;
    m_emulationDefault = new QPushButton(qs(kSetAsDefaultText), page);
    bottom->addWidget(m_emulationDefault);
    bottom->addStretch(1);
    layout->addLayout(bottom);
    layout->addStretch(1);
    // Toggles made by refresh under the guard are ignored; a user's toggle reaches the host at
    // once.
    connect(m_fastBlock, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_guard)
            fastBlockToggled(on);
    });
    connect(m_emulationDefault, &QPushButton::clicked, this, [this] {
        // Sets the option again, then writes every setting through saveAll.
        m_host.setFastBlock(m_fastBlock->isChecked());
        m_host.saveAll();
    });
    return page;
}

void ConfigDialog::fastBlockToggled(bool on) {
    // The host decides what the core does with the option.
    m_host.setFastBlock(on);
}

} // namespace quillon
