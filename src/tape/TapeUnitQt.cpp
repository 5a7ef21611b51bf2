// TapeUnitQt: the tape window.
#include "tape/TapeUnitQt.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon {

namespace {

// The player's pictures: stop (square), pause (two bars), play (triangle), tools (spanner-like).
QIcon playerIcon(int which) {
    // Any value other than 0, 1 or 2 falls to the default case and gets the three bars drawn for
    // Tools.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    switch (which) {
    case 0:
        p.drawRect(QRectF(3, 3, 10, 10));
        break;
    case 1:
        p.drawRect(QRectF(3, 3, 3.5, 10));
        p.drawRect(QRectF(9.5, 3, 3.5, 10));
        break;
    case 2: {
        // Only the play triangle is green; the other pictures keep the dark grey brush set above.
        p.setBrush(QColor(0x20, 0x90, 0x20));
        const QPointF triangle[] = {{4, 2}, {14, 8}, {4, 14}};
        p.drawPolygon(triangle, 3);
        break;
    }
    default:
        p.drawRect(QRectF(2, 3, 12, 2));
        p.drawRect(QRectF(2, 7, 12, 2));
        p.drawRect(QRectF(2, 11, 12, 2));
        break;
    }
    return QIcon(pixmap);
}

// The state pictures of a row: the stop mark, and an empty one of the same size.
QIcon markIcon(bool marked) {
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    // An unmarked row still gets a transparent 10x10 picture, so marked and unmarked rows indent
    // their text alike.
    if (marked) {
        QPainter p(&pixmap);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xD0, 0x20, 0x20));
        p.drawRect(QRectF(1, 1, 8, 8));
    }
    return QIcon(pixmap);
}

// Starting widths in pixels of Num, Type, Name, Start and Length; fitColumns leaves them as they
// are while the list is empty.
constexpr int kColumnWidths[] = {50, 90, 150, 80, 100};
constexpr int kNameColumn = 2;

} // namespace

TapeWindow::TapeWindow(TapeDeck& deck, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_deck(deck), m_hooks(std::move(hooks)) {
    setWindowTitle("Tape");
    setGeometry(69, 371, 506, 248);
    setMinimumSize(500, 120);
    m_markIcon = markIcon(true);
    m_noMarkIcon = markIcon(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_editBar = new QToolBar(this);
    m_editBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_delete = m_editBar->addAction("Delete Block", this, &TapeWindow::deleteSelected);
    m_deleteToEnd = m_editBar->addAction("Delete Blocks To The End", this, &TapeWindow::deleteSelectedToEnd);
    m_editBar->addSeparator();
    m_append = m_editBar->addAction("Append Tape File", this, &TapeWindow::chooseAppendFile);
    // The editing bar stays hidden until the checkable Tools action is turned on.
    m_editBar->hide();
    layout->addWidget(m_editBar);

    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    // A fixed-pitch font lets fitColumns treat the text with the most characters as the widest.
    m_list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_list->setHeaderLabels({"Num", "Type", "Name", "Start", "Length"});
    for (int c = 0; c < 5; ++c)
        m_list->setColumnWidth(c, kColumnWidths[c]);
    // Name takes the room the other columns leave, so that Length stays in sight.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    m_list->setIconSize(QSize(10, 10));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key presses reach the list itself and mouse presses reach its viewport, so eventFilter
    // watches both.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { goToSelected(); });
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        // The menu acts on the selected row, not the row under the click; with nothing selected
        // toggleMark gets -1 and does nothing.
        menu.addAction("&Stop When Played (SPACE)", this, [this] { toggleMark(selectedRow()); });
        menu.exec(m_list->viewport()->mapToGlobal(at));
    });
    layout->addWidget(m_list, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(4, 0, 0, 0);
    m_status = new QLabel(this);
    m_status->setFixedWidth(363);
    bottom->addWidget(m_status);
    auto* player = new QToolBar(this);
    player->setIconSize(QSize(16, 16));
    m_stop = player->addAction(playerIcon(0), "Stop", this, &TapeWindow::stop);
    m_pause = player->addAction(playerIcon(1), "Pause", this, &TapeWindow::pause);
    m_play = player->addAction(playerIcon(2), "Play", this, &TapeWindow::play);
    player->addSeparator();
    m_tools = player->addAction(playerIcon(3), "Tools");
    m_tools->setCheckable(true);
    connect(m_tools, &QAction::toggled, this, [this](bool on) { m_editBar->setVisible(on); });
    bottom->addWidget(player);
    bottom->addStretch(1);
    layout->addLayout(bottom);

    // Tab reaches every button (a tool bar's buttons take no focus of their own): the editing bar's,
    // the list, then the player's.
    for (QToolBar* bar : {m_editBar, player})
        for (QAction* action : bar->actions())
            if (QWidget* button = bar->widgetForAction(action); button && !action->isSeparator())
                button->setFocusPolicy(Qt::TabFocus);

    // Fills the rows from the deck's present catalogue and sets the buttons to match.
    rebuildRows();
}

void TapeWindow::rebuildRows() {
    // Every item is made afresh from the catalogue, so rows and stop-mark pictures always follow
    // the deck after an edit.
    m_list->clear();
    const std::vector<CatalogueEntry>& catalogue = m_deck.catalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const CatalogueRow row = catalogueRow(catalogue[i], int(i));
        auto* item = new QTreeWidgetItem(
            QStringList{QString::fromStdString(row.number), QString::fromStdString(row.type),
                        QString::fromStdString(row.name), QString::fromStdString(row.start),
                        QString::fromStdString(row.length)});
        item->setIcon(0, m_deck.stopMark(int(i)) ? m_markIcon : m_noMarkIcon);
        m_list->addTopLevelItem(item);
    }
    fitColumns();
    bool playing = false;
    // playing stays false unless the hook runs the callback, which leaves Play and the editing
    // actions enabled.
    m_hooks.withDeck([&](TapeDeck& deck) { playing = deck.playing(); });
    setButtons(playing);
}

// Num, Type, Start and Length as wide as their longest text (the font is fixed-pitch: the longest
// text is the widest), at least as wide as their headings; Name stretches over the rest. An empty
// list keeps the widths it was made with.
void TapeWindow::fitColumns() {
    QHeaderView* header = m_list->header();
    const int rows = m_list->topLevelItemCount();
    if (rows == 0)
        return;
    for (int c = 0; c < 5; ++c) {
        if (c == kNameColumn)
            continue;
        // Ties keep the first row found, because only a strictly longer text replaces the current
        // one.
        int longest = -1;
        qsizetype chars = -1;
        for (int i = 0; i < rows; ++i)
            if (const qsizetype n = m_list->topLevelItem(i)->text(c).size(); n > chars) {
                chars = n;
                longest = i;
            }
        // The option mirrors the list's font, icon size and widget, so the delegate measures the
        // text as the list paints it.
        QStyleOptionViewItem option;
        option.initFrom(m_list);
        option.widget = m_list;
        option.font = m_list->font();
        option.decorationSize = m_list->iconSize();
        const QModelIndex index = m_list->model()->index(longest, c);
        // A space's width more keeps one column's text off the next one's.
        const int text = m_list->itemDelegate()->sizeHint(option, index).width() +
                         m_list->fontMetrics().horizontalAdvance(QLatin1Char(' '));
        // The heading's own size hint is the lower bound, so a short column such as Num never cuts
        // its heading.
        m_list->setColumnWidth(c, std::max(header->sectionSizeHint(c), text));
    }
}

void TapeWindow::setButtons(bool playing) {
    // While the tape plays, only Stop and Pause are enabled; Play, Delete and Append are enabled
    // only while it does not play.
    m_stop->setEnabled(playing);
    m_pause->setEnabled(playing);
    m_play->setEnabled(!playing);
    m_delete->setEnabled(!playing);
    m_deleteToEnd->setEnabled(!playing);
    m_append->setEnabled(!playing);
}

int TapeWindow::selectedRow() const {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // -1 means nothing is selected; callers either test for it or pass it on to toggleMark or
    // selectRow, which ignore it.
    return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first());
}

void TapeWindow::selectRow(int row) {
    // An out-of-range row gives a null item and nothing happens; this covers the -1 that
    // deleteSelected passes once the last row is gone.
    if (QTreeWidgetItem* item = m_list->topLevelItem(row)) {
        m_list->clearSelection();
        item->setSelected(true);
        m_list->setCurrentItem(item);
        m_list->scrollToItem(item);
    }
}

bool TapeWindow::marked(int row) const {
    return m_deck.stopMark(row);
}

void TapeWindow::toggleMark(int row) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (item == nullptr)
        return;
    // The picture is read back from the deck rather than flipped here, so it shows whatever mark
    // the deck now holds.
    m_deck.toggleStopMark(row);
    item->setIcon(0, m_deck.stopMark(row) ? m_markIcon : m_noMarkIcon);
}

void TapeWindow::play() {
    m_hooks.withDeck([](TapeDeck& deck) { deck.start(); });
}

void TapeWindow::pause() {
    m_hooks.withDeck([](TapeDeck& deck) { deck.hold(); });
}

void TapeWindow::stop() {
    m_hooks.withDeck([](TapeDeck& deck) {
        // goToBlock(0) follows the rewind so that block 0 is also set up as the current block.
        deck.stopAndRewind();
        deck.goToBlock(0);
    });
    if (m_list->topLevelItemCount() > 0)
        selectRow(0);
    // Clears the status line; refresh then posts the block change and reports progress.
    setStatus({});
    refresh();
}

void TapeWindow::goToSelected() {
    const int row = selectedRow();
    if (row < 0)
        return;
    // goToBlock fails on a row that is no catalogue entry, and the deck is left as it was.
    m_hooks.withDeck([row](TapeDeck& deck) { deck.goToBlock(row); });
    refresh();
}

void TapeWindow::deleteSelected() {
    const int row = selectedRow();
    if (row < 0)
        return;
    m_hooks.withDeck([row](TapeDeck& deck) { deck.deleteBlock(row); });
    // The rows are rebuilt before reselecting, since the catalogue's indices have shifted.
    rebuildRows();
    // Selects the row that took the deleted one's place, or the new last row: deleting row 4 of
    // five rows leaves rows 0-3, and min(4, 3) selects row 3.
    selectRow(std::min(row, m_list->topLevelItemCount() - 1));
    refresh();
}

void TapeWindow::deleteSelectedToEnd() {
    const int row = selectedRow();
    if (row < 0)
        return;
    m_hooks.withDeck([row](TapeDeck& deck) { deck.deleteBlocksToEnd(row); });
    rebuildRows();
    refresh();
}

void TapeWindow::chooseAppendFile() {
    const QString file = QFileDialog::getOpenFileName(this, "Select Tape File To Append", QString(),
                                                      "Spectrum Tape Files (*.TAP *.TZX *.tap *.tzx)");
    // An empty name means the dialog was cancelled, and nothing is appended.
    if (!file.isEmpty())
        appendFile(file.toStdString());
}

void TapeWindow::appendFile(const std::filesystem::path& path) {
    std::string error;
    bool appended = false;
    m_hooks.withDeck(
        [&](TapeDeck& deck) { appended = m_hooks.append && m_hooks.append(deck, path, &error); });
    if (!appended) {
        QMessageBox box(QMessageBox::Warning, "Tape", kMsgAppendFailed, QMessageBox::Ok, this);
        box.setInformativeText(QString::fromStdString(error));
        box.exec();
        return;
    }
    rebuildRows();
    refresh();
}

void TapeWindow::postSignalChanged() {
    // exchange returns the previous flag, so while one update is queued any further calls return
    // here and changes are merged into a single update.
    if (m_signalQueued.exchange(true))
        return;
    // The queued connection runs onSignalChanged on this window's thread, whichever thread posted
    // it.
    QMetaObject::invokeMethod(
        this, [this] { onSignalChanged(); }, Qt::QueuedConnection);
}

void TapeWindow::postBlockChanged(int block) {
    // Block changes are not merged: each one is queued with its own number.
    QMetaObject::invokeMethod(
        this, [this, block] { onBlockChanged(block); }, Qt::QueuedConnection);
}

void TapeWindow::postPlayingChanged(bool playing) {
    QMetaObject::invokeMethod(
        this,
        [this, playing] {
            setButtons(playing);
            if (m_hooks.playingChanged)
                m_hooks.playingChanged();
        },
        Qt::QueuedConnection);
}

void TapeWindow::onSignalChanged() {
    // The flag is cleared before the deck is read, so a change that arrives during this update
    // queues a new one.
    m_signalQueued.store(false);
    // A hidden window, or a host that wants no status, gets an empty status line instead of the
    // deck's text.
    if (!isVisible() || !m_hooks.statusWanted || !m_hooks.statusWanted()) {
        setStatus({});
        return;
    }
    // The machine is held: the deck can be read without stopping anything.
    std::string text;
    m_hooks.withDeck([&](TapeDeck& deck) { text = deck.statusText(); });
    setStatus(QString::fromStdString(text));
}

void TapeWindow::onBlockChanged(int block) {
    if (!isVisible() || m_list->topLevelItemCount() == 0)
        return;
    QTreeWidgetItem* focused = m_list->currentItem();
    const int focusedRow = focused ? m_list->indexOfTopLevelItem(focused) : -1;
    m_list->clearSelection();
    // A block of -1 or past the last row gives no item, which leaves the list with nothing
    // selected.
    if (QTreeWidgetItem* item = m_list->topLevelItem(block)) {
        item->setSelected(true);
        // The list follows the tape while the user leaves the focus where the tape was.
        if (focusedRow == block - 1 || focusedRow < 0) {
            m_list->setCurrentItem(item);
            m_list->scrollToItem(item);
        }
    }
    postSignalChanged();
}

void TapeWindow::refresh() {
    int block = -1;
    std::size_t position = 0, size = 0;
    // Block, position and size come from one callback, so they describe the same moment of the
    // deck.
    m_hooks.withDeck([&](TapeDeck& deck) {
        block = deck.blockNumber();
        position = deck.position();
        size = deck.stream().size();
    });
    // The block change is queued, but the progress hook is called at once.
    postBlockChanged(block);
    if (m_hooks.progress)
        m_hooks.progress(position, size);
}

void TapeWindow::setStatus(const QString& text) {
    // Skips setText when the text is unchanged, since the status is set on every signal change.
    if (m_status->text() != text)
        m_status->setText(text);
}

QString TapeWindow::statusText() const {
    return m_status->text();
}

void TapeWindow::closeEvent(QCloseEvent* event) {
    // The window and the deck stay; only the window goes out of sight.
    event->ignore();
    hide();
}

void TapeWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_hooks.shown)
        m_hooks.shown();
    // Runs after the shown hook, so whatever that hook does is done before the deck is read.
    refresh();
    int block = -1;
    m_hooks.withDeck([&](TapeDeck& deck) { block = deck.blockNumber(); });
    // A block number outside the rows, for example -1 on an empty deck, selects nothing.
    if (block >= 0 && block < m_list->topLevelItemCount())
        selectRow(block);
}

bool TapeWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Space:
            toggleMark(selectedRow());
            // Returning true consumes the key, so the list does not also act on Space.
            return true;
        // Enter does what a double click does.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            goToSelected();
            return true;
        default:
            break;
        }
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QTreeWidgetItem* item = m_list->itemAt(mouse->position().toPoint());
        // A press on the row's state picture marks it.
        if (item != nullptr && mouse->button() == Qt::LeftButton &&
            mouse->position().x() < m_list->visualItemRect(item).x() + m_list->iconSize().width() + 6) {
            // The row is selected first, so the mark change and the selection land on the same
            // row.
            selectRow(m_list->indexOfTopLevelItem(item));
            toggleMark(m_list->indexOfTopLevelItem(item));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillon
