// AsmUnitQt: the "ZX Assembler" window.
#include "assembler/AsmUnitQt.h"

#include "assembler/UnitFindInAsmQt.h"
#include "input/ConfigUnitRules.h"
#include "input/QtText.h"
#include "machine/MainZXS.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon {

namespace {

// Window title, also the title of the fallback message box through windowTitle().
constexpr const char* kCaption = "ZX Assembler";
constexpr const char* kOpenCaption = "Select ZX assembler text to open";
constexpr const char* kSaveCaption = "Select file to save assembler text";
// Qt filter string: two entries separated by ";;".
constexpr const char* kFilter = "Assembler text (*.asm);;Any file (*)";
// Passed as defaultSuffix to both file dialogs.
constexpr const char* kSuffix = "asm";

// Used only until restorePlacement finds saved settings.
constexpr QPoint kDefaultPosition{416, 117};
constexpr QSize kDefaultClientSize{573, 400};
// Starting height of the message list below the editor.
constexpr int kDefaultMessageHeight = 87;
// Handle width; applyMessageHeight subtracts it from the splitter's height.
constexpr int kSplitterWidth = 6;

// Views the QString's own UTF-16 storage without copying, so the view lives only as long as that
// QString: callers keep the text in a local, or use it within one full expression as compile does.
std::u16string_view u16View(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

// The tool bar's own pictures, 16 x 16, drawn in one colour on a clear ground like a monochrome
// strip: 0 new, 1 open, 2 save, 3 compile, 4 disassemble, 5 find.
QIcon drawnIcon(int image) {
    // Transparent 16x16 pixmap with a 1-pixel black pen; any image number other than 0 to 4 falls
    // to the default, the magnifying glass.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setPen(QPen(Qt::black, 1));
    switch (image) {
    case 0: // a page with its corner turned down
        p.drawPolygon(QPolygon({{3, 1}, {10, 1}, {13, 4}, {13, 14}, {3, 14}}));
        p.drawPolyline(QPolygon({{10, 1}, {10, 4}, {13, 4}}));
        break;
    case 1: // an open folder
        p.drawPolyline(QPolygon({{1, 13}, {1, 3}, {5, 3}, {6, 4}, {12, 4}, {12, 7}}));
        p.drawPolygon(QPolygon({{1, 13}, {4, 7}, {15, 7}, {12, 13}}));
        break;
    case 2: // a diskette: shutter above, label below
        p.drawPolygon(QPolygon({{1, 1}, {13, 1}, {14, 2}, {14, 14}, {1, 14}}));
        p.drawRect(4, 1, 7, 4);
        p.drawLine(9, 2, 9, 4);
        p.drawRect(3, 8, 9, 6);
        break;
    case 3: // text going down into a memory chip
    // Images 3 and 4 share the chip and stem and differ only in the arrow head: at the bottom end
    // (8,7) for compile, at the top end (8,1) for disassemble.
    case 4: // and coming back out of it
        p.drawLine(8, 1, 8, 7);
        if (image == 3) {
            p.drawLine(5, 4, 8, 7);
            p.drawLine(11, 4, 8, 7);
        } else {
            p.drawLine(5, 4, 8, 1);
            p.drawLine(11, 4, 8, 1);
        }
        p.drawRect(2, 9, 12, 4);
        // Six pins along the bottom row, x = 3, 5, ..., 13.
        for (int x = 3; x <= 13; x += 2)
            p.drawPoint(x, 15);
        break;
    default: // a magnifying glass
        p.drawEllipse(1, 1, 8, 8);
        // Thicker pen for the handle only.
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(9, 9, 14, 14);
        break;
    }
    return QIcon(picture);
}

// Asks for Courier New; when the resolved font is not fixed pitch, e.g. that family is not
// installed, falls back to the system fixed font.
QFont editorFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return font;
}

} // namespace

// Built in order: toolbar, editor, message list, splitter, status bar, then the layout; default
// size and position come before restorePlacement, which replaces them only when saved settings
// exist.
AssemblerForm::AssemblerForm(Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_hooks(std::move(hooks)) {
    setWindowTitle(qs(kCaption));

    auto* bar = new QToolBar(this);
    bar->setIconSize(QSize(16, 16));
    buildToolBar(bar);

    m_editor = new QPlainTextEdit(this);
    m_editor->setFont(editorFont());
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The filter on the editor catches keys, the one on its viewport mouse releases; both feed
    // eventFilter.
    m_editor->installEventFilter(this);
    m_editor->viewport()->installEventFilter(this);

    m_messages = new QTreeWidget(this);
    m_messages->setColumnCount(1);
    m_messages->setHeaderLabels({QStringLiteral("message")});
    // A flat list: no expand decoration on the rows.
    m_messages->setRootIsDecorated(false);
    // The single column's width comes from fitMessageColumn instead of stretching with the header.
    m_messages->header()->setStretchLastSection(false);
    m_messages->viewport()->installEventFilter(this);
    // Choosing a message selects its source line in the editor.
    connect(m_messages, &QTreeWidget::itemSelectionChanged, this, &AssemblerForm::messageSelected);

    m_split = new QSplitter(Qt::Vertical, this);
    // Neither pane can be dragged down to nothing.
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(kSplitterWidth);
    m_split->addWidget(m_editor);
    m_split->addWidget(m_messages);
    // Extra height from resizing goes to the editor.
    m_split->setStretchFactor(0, 1);
    m_split->setStretchFactor(1, 0);
    // The list keeps its height when the window is resized; only the splitter changes it.
    connect(m_split, &QSplitter::splitterMoved, this,
            [this] { m_wantedMessageHeight = m_messages->height(); });

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(true);
    m_lineLabel = new QLabel(QStringLiteral("Line:"), status);
    // A minimum width so the column label does not shift as line numbers grow.
    m_lineLabel->setMinimumWidth(90);
    m_columnLabel = new QLabel(QStringLiteral("Col:"), status);
    status->addWidget(m_lineLabel);
    // Stretch 1: the column label takes the rest of the bar.
    status->addWidget(m_columnLabel, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_split, 1);
    layout->addWidget(status);

    resize(kDefaultClientSize);
    move(kDefaultPosition);
    // Set here as well because restorePlacement returns early without saved settings.
    m_wantedMessageHeight = kDefaultMessageHeight;
    restorePlacement();
}

AssemblerForm::~AssemblerForm() = default;

void AssemblerForm::buildToolBar(QToolBar* bar) {
    // Wraps addAction: sets the tooltip and connects triggered only for a non-null command, so
    // Disassemble stays unconnected; the keys named in the tooltips are served by handleEditorKey,
    // as these actions get no shortcuts.
    const auto add = [&](const QString& text, const QString& tip, const QIcon& icon,
                         void (AssemblerForm::*command)()) {
        QAction* action = bar->addAction(icon, text);
        action->setToolTip(tip);
        if (command != nullptr)
            connect(action, &QAction::triggered, this, command);
        return action;
    };
    add(QStringLiteral("New"), QStringLiteral("New (Ctrl+N)"), drawnIcon(0), &AssemblerForm::newText);
    add(QStringLiteral("Open"), QStringLiteral("Open (Ctrl+O)"), drawnIcon(1), &AssemblerForm::openFile);
    add(QStringLiteral("Save"), QStringLiteral("Save (Ctrl+S)"), drawnIcon(2), &AssemblerForm::saveFile);
    bar->addSeparator();
    // Theme icon when the desktop has one, else the drawn magnifying glass.
    add(QStringLiteral("Find"), QStringLiteral("Find (Ctrl+F)"),
        QIcon::fromTheme(QStringLiteral("edit-find"), drawnIcon(5)), &AssemblerForm::FindText);
    m_findAgainAction =
        add(QStringLiteral("Find Again"), QStringLiteral("Find Again (F3)"),
            QIcon::fromTheme(QStringLiteral("go-next"), style()->standardIcon(QStyle::SP_ArrowForward)),
            &AssemblerForm::FindAgain);
    // Enabled by the first confirmed search.
    m_findAgainAction->setEnabled(false);
    bar->addSeparator();
    add(QStringLiteral("Compile"), QStringLiteral("Compile (F4)"), drawnIcon(3), &AssemblerForm::compile);
    // Disassembly back into the editor is not offered: the button is there, hidden, and F5 is taken.
    add(QStringLiteral("Disassemble"), QStringLiteral("Disassemble (F5)"), drawnIcon(4), nullptr)
        ->setVisible(false);
}

// ---- placement and settings ----

void AssemblerForm::restorePlacement() {
    const AsmSettingsAccess& s = m_hooks.settings;
    // Nothing is restored unless both read callbacks exist and a left position was saved; then the
    // constructor's defaults stay.
    if (!s.contains || !s.readInt || !s.contains(kAsmLeftSetting))
        return;
    // No larger than the screen's work area.
    const QRect work = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, 4096, 4096);
    const auto [width, height] = fitInWorkArea(s.readInt(kAsmWidthSetting), s.readInt(kAsmHeightSetting),
                                               {work.x(), work.y(), work.width(), work.height()});
    resize(width, height);
    moveInsideWorkArea(this, s.readInt(kAsmLeftSetting), s.readInt(kAsmTopSetting));
    // Applied at once if shown, otherwise kept for the first show; see applyMessageHeight.
    setMessageHeight(s.readInt(kAsmMessageHeightSetting));
}

// Placement needs only writeInt; the find dialog's settings are written only if it was ever opened
// and string writing and removal are available.
void AssemblerForm::saveSettings() {
    const AsmSettingsAccess& s = m_hooks.settings;
    if (!s.writeInt)
        return;
    s.writeInt(kAsmLeftSetting, pos().x());
    s.writeInt(kAsmTopSetting, pos().y());
    s.writeInt(kAsmWidthSetting, width());
    s.writeInt(kAsmHeightSetting, height());
    s.writeInt(kAsmMessageHeightSetting, messageHeight());
    if (m_findDialog != nullptr && s.writeString && s.remove)
        writeFindSettings(m_findDialog->settings(), s);
}

// The wanted height, not the list's current one, so a height restored before the first show is
// saved unchanged.
int AssemblerForm::messageHeight() const {
    return m_wantedMessageHeight;
}

void AssemblerForm::setMessageHeight(int height) {
    // Negative saved values become 0.
    m_wantedMessageHeight = std::max(height, 0);
    applyMessageHeight();
}

// The splitter shares out its height only once it has one: before the first show the wanted height
// waits.
void AssemblerForm::applyMessageHeight() {
    if (!m_split->isVisible())
        return;
    // Height for the two panes, the handle excluded.
    const int total = m_split->height() - m_split->handleWidth();
    // The editor keeps at least one pixel: with 300 available and 400 wanted the list gets 299;
    // with no height both get 0.
    const int messages = std::min(m_wantedMessageHeight, std::max(total - 1, 0));
    m_split->setSizes({total - messages, messages});
}

void AssemblerForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first show is when a height set while hidden takes effect.
    applyMessageHeight();
    fitMessageColumn();
}

void AssemblerForm::fitMessageColumn() {
    // Four pixels narrower than the viewport, never negative, e.g. 500 gives 496.
    m_messages->setColumnWidth(0, std::max(m_messages->viewport()->width() - 4, 0));
}

// ---- keys, mouse, caret ----

bool AssemblerForm::handleEditorKey(const QKeyEvent* key, bool run) {
    // Maps the editor's own keys to commands; with run false it only answers whether the key is
    // claimed. Only the Ctrl bit is tested, so Ctrl+Shift+S counts as Ctrl+S, and F3 or F4 with
    // Shift or Alt still run their commands.
    void (AssemblerForm::*command)() = nullptr;
    if (key->modifiers() & Qt::ControlModifier) {
        switch (key->key()) {
        case Qt::Key_F:
            command = &AssemblerForm::FindText;
            break;
        case Qt::Key_N:
            command = &AssemblerForm::newText;
            break;
        case Qt::Key_O:
            command = &AssemblerForm::openFile;
            break;
        case Qt::Key_S:
            command = &AssemblerForm::saveFile;
            break;
        default:
            return false;
        }
    } else {
        switch (key->key()) {
        case Qt::Key_F3:
            command = &AssemblerForm::FindAgain;
            break;
        case Qt::Key_F4:
            command = &AssemblerForm::compile;
            break;
        case Qt::Key_F5:
            // F5 is claimed but runs nothing, so it never reaches a shortcut elsewhere.
            return true;
        default:
            return false;
        }
    }
    // command is non-null here: every path that leaves it null has already returned.
    if (run)
        (this->*command)();
    return true;
}

// Watches the editor for keys, its viewport for clicks, and the message list's viewport for
// resizes and clicks; every event still goes on to the base filter.
bool AssemblerForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // The editor's keys beat any shortcut of the same key elsewhere in the program.
            if (handleEditorKey(static_cast<QKeyEvent*>(event), false)) {
                // Accepting the override makes Qt deliver the key to the editor as a KeyPress,
                // where the next case runs the command.
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (handleEditorKey(static_cast<QKeyEvent*>(event), true))
                return true;
            break;
        case QEvent::KeyRelease:
            // Queued so the status bar reads the caret after the editor has moved it for this key.
            QMetaObject::invokeMethod(this, &AssemblerForm::showCaret, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    } else if (watched == m_editor->viewport()) {
        // Queued: the editor moves the caret when it has the click.
        if (event->type() == QEvent::MouseButtonRelease)
            QMetaObject::invokeMethod(this, &AssemblerForm::showCaret, Qt::QueuedConnection);
    } else if (watched == m_messages->viewport()) {
        if (event->type() == QEvent::Resize) {
            // Queued so the width is read after the resize has been carried out.
            QMetaObject::invokeMethod(this, &AssemblerForm::fitMessageColumn, Qt::QueuedConnection);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // After the list has the click: back to the editor, with the line selected and the
            // caret ready for typing.
            QMetaObject::invokeMethod(
                this, [this] { m_editor->setFocus(Qt::MouseFocusReason); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The caret is the selection's start; line and column count from 1.
void AssemblerForm::showCaret() {
    // The selection's start, so a selection shows where it begins; e.g. a block starting at
    // position 10 with the caret at 13 shows Col: 4.
    const int position = m_editor->textCursor().selectionStart();
    const QTextBlock block = m_editor->document()->findBlock(position);
    m_lineLabel->setText(QStringLiteral("Line: %1").arg(block.blockNumber() + 1));
    m_columnLabel->setText(QStringLiteral("Col: %1").arg(position - block.position() + 1));
}

// ---- messages ----

void AssemblerForm::messageSelected() {
    const QList<QTreeWidgetItem*> items = m_messages->selectedItems();
    if (items.isEmpty())
        return;
    // messageSourceLine reads the line number out of the message text; a result below 1, as for
    // the success line, selects nothing.
    const int line = messageSourceLine(items.constFirst()->text(0).toStdString());
    if (line >= 1) {
        selectSourceLine(line);
        showCaret();
    }
}

// From the line's first character to just before its line break.
void AssemblerForm::selectSourceLine(int line) {
    // Line numbers count from 1, blocks from 0; a number past the end finds no valid block and
    // changes nothing.
    const QTextBlock block = m_editor->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return;
    QTextCursor cursor(m_editor->document());
    cursor.setPosition(block.position());
    // A block's length counts its line break, hence the -1.
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    m_editor->setTextCursor(cursor);
    m_editor->ensureCursorVisible();
}

// ---- commands ----

void AssemblerForm::newText() {
    m_editor->clear();
    // Resetting the format makes the next save use the default encoding; the save folder is kept.
    m_fileFormat = {};
}

void AssemblerForm::openFile() {
    const QString path =
        chooseFile({.caption = qs(kOpenCaption), .filter = qs(kFilter), .defaultSuffix = qs(kSuffix)});
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showMessage(qs(kAsmReadError).arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    // A failure during the read is caught here as well as at open, with the same message and
    // native separators.
    if (file.error() != QFileDevice::NoError) {
        showMessage(qs(kAsmReadError).arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    // decodeSourceFile turns the bytes into UTF-16 and reports the format they were in, kept for
    // saving.
    const DecodedSource source =
        decodeSourceFile(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    m_editor->setPlainText(QString::fromStdU16String(source.text));
    m_fileFormat = source.format;
    // The folder part, with its delimiter.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Keeps the trailing slash; a path with no slash leaves the folder empty.
    m_saveFolder = slash >= 0 ? path.left(slash + 1) : QString();
}

void AssemblerForm::saveFile() {
    const QString path = chooseFile({.save = true,
                                     .caption = qs(kSaveCaption),
                                     .filter = qs(kFilter),
                                     .defaultSuffix = qs(kSuffix),
                                     .directory = m_saveFolder});
    if (path.isEmpty())
        return;
    // In the encoding the text was opened in; what Windows-1251 cannot hold goes out as UTF-8.
    const QString text = m_editor->toPlainText();
    // encodeSourceFile gives no bytes when the format's encoding cannot hold some character of the
    // text.
    std::optional<std::string> bytes = encodeSourceFile(u16View(text), m_fileFormat);
    const bool nowUtf8 = !bytes;
    if (nowUtf8) {
        // The format stays UTF-8 from then on, even if the write below fails; the second encoding
        // is taken to succeed.
        m_fileFormat.encoding = SourceEncoding::Utf8;
        bytes = encodeSourceFile(u16View(text), m_fileFormat);
    }
    QString reason;
    if (!saveWholeFile(path, bytes->data(), qsizetype(bytes->size()), &reason)) {
        showMessage(qs(kAsmWriteError).arg(QDir::toNativeSeparators(path), reason));
        return;
    }
    // The user is told only after a successful write.
    if (nowUtf8)
        showMessage(qs(kAsmSavedAsUtf8).arg(QDir::toNativeSeparators(path)));
}

void AssemblerForm::FindText() {
    // Made once and owned by the window; saved settings are applied only at creation and only when
    // all three read callbacks exist.
    if (m_findDialog == nullptr) {
        m_findDialog = new FindTextDialog(this);
        if (m_hooks.settings.contains && m_hooks.settings.readInt && m_hooks.settings.readString)
            m_findDialog->applySettings(readFindSettings(m_hooks.settings));
    }
    const int result = m_findDialog->exec();
    m_findDialog->hide();
    // Any result below kConfirmed counts as cancelled and leaves the last search as it was.
    if (result < FindTextDialog::kConfirmed)
        return;
    confirmSearch(m_findDialog->search());
}

void AssemblerForm::confirmSearch(const FindState& search) {
    m_search = search;
    // An empty search text leaves Find Again disabled and searches nothing.
    m_findAgainAction->setEnabled(!m_search.text.empty());
    if (m_findAgainAction->isEnabled())
        FindAgain();
}

void AssemblerForm::FindAgain() {
    if (m_search.text.empty())
        return;
    const QString text = m_editor->toPlainText();
    const QTextCursor current = m_editor->textCursor();
    const int start = current.selectionStart();
    // The current selection's start and length go to the search so it can step past text already
    // selected; the qualified name reaches the free function, not this member.
    const std::optional<std::size_t> at = quillon::FindAgain(
        u16View(text), std::size_t(start), std::size_t(current.selectionEnd() - start), m_search);
    if (!at) {
        showMessage(QString::fromStdU16String(findNotFoundText(m_search)));
        return;
    }
    QTextCursor cursor(m_editor->document());
    // The offset is a position in toPlainText's UTF-16 text, used directly as a cursor position.
    cursor.setPosition(int(*at));
    cursor.setPosition(int(*at + m_search.text.size()), QTextCursor::KeepAnchor);
    m_editor->setTextCursor(cursor);
    m_editor->ensureCursorVisible();
}

// The assembler reads the text as Windows-1251 bytes; its messages quote the source in them.
void AssemblerForm::compile() {
    // Conversion runs outside the callback, so the machine is held only while assembling.
    const AsmSourceBytes source = assemblerBytes(u16View(m_editor->toPlainText()));
    std::vector<AsmMessage> messages;
    bool succeeded = false;
    // Cleared first, so a busy machine leaves an empty list.
    m_messages->clear();
    // withMachine runs the callback with the machine and returns whether it could; a missing hook
    // counts as busy.
    const bool parked = m_hooks.withMachine && m_hooks.withMachine([&](Spectrum& spectrum) {
        succeeded = m_assembler.compile(source, spectrum.memory(), messages);
    });
    if (!parked) {
        showMessage(qs(kAsmMachineBusy));
        return;
    }
    for (const AsmMessage& message : messages)
        m_messages->addTopLevelItem(
            new QTreeWidgetItem(QStringList{QString::fromStdU16String(fromWindows1251(message.text))}));
    // The compiled hook runs only after a successful compile.
    if (succeeded && m_hooks.compiled)
        m_hooks.compiled();
}

// ---- dialogs ----

QString AssemblerForm::chooseFile(const FileRequest& request) {
    // The hook, when set, replaces the standard file dialog.
    return m_hooks.chooseFile ? m_hooks.chooseFile(request) : askForFile(this, request);
}

void AssemblerForm::showMessage(const QString& text) {
    // Likewise the message hook, when set, replaces the information box.
    if (m_hooks.showMessage)
        m_hooks.showMessage(text);
    else
        QMessageBox::information(this, windowTitle(), text);
}

} // namespace quillon
