// PokesUnitQt: the "Pokes" window and the category icons.
#include "snapshot/PokesUnitQt.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace quillon {

// Each category's icon is painted the first time it is asked for and kept in a function-local
// static array, so later calls return the same icon; rebuild only asks for categories of 0 and
// above.
QIcon pokeCategoryIcon(int category) {
    // A coloured tile with a short mark per category: lives, ammo, energy, bombs, fuel, money,
    // time, weapons, weight, flares, daylight, luck, shield, level, keys, boots, oxygen, heat.
    struct Look {
        const char* mark;
        QRgb colour;
    };
    static const std::array<Look, 18> looks{{
        {"\u2665", 0xD03030}, {"A", 0x806020}, {"E", 0xE0A000}, {"B", 0x404040}, {"F", 0x208020},
        {"$", 0x20A040},      {"T", 0x3060C0}, {"W", 0x707070}, {"kg", 0x806040}, {"Fl", 0xE06000},
        {"D", 0xC0A000},      {"L", 0x20A0A0}, {"S", 0x3040A0}, {"Lv", 0x8030A0}, {"K", 0xA08000},
        {"J", 0x604020},      {"O2", 0x2080C0}, {"\u00B0", 0xC02020},
    }};
    // Guards both arrays before indexing: -1 (no keyword matched) or 18 gives a
    // default-constructed, null QIcon.
    if (category < 0 || category >= int(looks.size()))
        return {};
    // A null entry means not painted yet, which is what isNull tests below; it has one slot per
    // entry of looks, so the two sizes must stay equal.
    static std::array<QIcon, 18> icons;
    QIcon& icon = icons[std::size_t(category)];
    if (icon.isNull()) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(looks[std::size_t(category)].colour));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        const QString mark = QString::fromUtf8(looks[std::size_t(category)].mark);
        QFont font = p.font();
        // Two-character marks such as "kg" or "O2" get 8 pixels so they fit the 16-pixel tile; a
        // single character gets 11.
        font.setPixelSize(mark.size() > 1 ? 8 : 11);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, mark);
        // The painter is ended before the pixmap is turned into the icon, so the icon holds the
        // finished drawing.
        p.end();
        icon = QIcon(pixmap);
    }
    return icon;
}

namespace {

// The item data that says which trainer and poke an item stands for.
constexpr int kTrainerRole = Qt::UserRole;
// Only poke rows carry kPokeRole, while both kinds carry kTrainerRole; itemChanged tells a trainer
// from a poke by its parent, not by these roles.
constexpr int kPokeRole = Qt::UserRole + 1;

// The value of a poke the user chooses: a spin box over 0-255 in the base the window shows; every
// other cell is not edited.
class PokeValueDelegate final : public QStyledItemDelegate {
  public:
    // m_hex refers to the window's own flag, so each editor opened reads the base shown at that
    // moment without the delegate being told of a change.
    PokeValueDelegate(const bool& hex, QObject* parent) : QStyledItemDelegate(parent), m_hex(hex) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        // No editor is made for any other cell, so only the Value cell of a row that rebuild
        // flagged editable (a user-chosen poke) can be edited.
        if (index.column() != PokesWindow::Value || !(index.flags() & Qt::ItemIsEditable))
            return nullptr;
        auto* box = new QSpinBox(parent);
        box->setRange(0, 255);
        box->setDisplayIntegerBase(m_hex ? 16 : 10);
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        bool ok = false;
        // The cell text is read in the base shown, e.g. "2A" in hex gives 42; text that does not
        // parse starts the box at 0.
        const int value = index.data().toString().toInt(&ok, m_hex ? 16 : 10);
        static_cast<QSpinBox*>(editor)->setValue(ok ? value : 0);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* box = static_cast<QSpinBox*>(editor);
        // Commits text typed but not yet confirmed, so typing "42" then Return stores 42 rather
        // than the box's earlier value.
        box->interpretText();
        // The text goes back in the shown base, upper case (42 in hex is "2A"); setData raises
        // itemChanged, which passes it to setValueText, which parses it in the same base and
        // writes memory.
        model->setData(index, QString::number(box->value(), m_hex ? 16 : 10).toUpper());
    }

  private:
    const bool& m_hex;
};

} // namespace

PokesWindow::PokesWindow(PokeSet& pokes, MemoryAccess access, QWidget* parent)
    : QDialog(parent), m_pokes(pokes), m_access(std::move(access)) {
    setWindowTitle("Pokes");
    auto* outer = new QVBoxLayout(this);
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(Columns);
    m_tree->setHeaderLabels({"Trainer", "Bank", "Addr", "Value", "Off", "Now"});
    m_tree->setRootIsDecorated(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The delegate is parented to the tree and holds a reference to m_hex.
    m_tree->setItemDelegate(new PokeValueDelegate(m_hex, m_tree));
    m_tree->installEventFilter(this);
    outer->addWidget(m_tree, 1);
    m_skipped = new QLabel(this);
    m_skipped->setWordWrap(true);
    outer->addWidget(m_skipped);
    auto* bottom = new QHBoxLayout;
    m_dec = new QRadioButton("Dec", this);
    m_hexButton = new QRadioButton("Hex", this);
    // Dec starts checked to match m_hex starting false.
    m_dec->setChecked(true);
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    bottom->addWidget(m_dec);
    bottom->addWidget(m_hexButton);
    bottom->addStretch(1);
    bottom->addWidget(m_ok);
    outer->addLayout(bottom);
    // Only Hex's toggled signal is connected: checking Dec unchecks Hex in the exclusive group,
    // which emits toggled(false).
    connect(m_hexButton, &QRadioButton::toggled, this, [this](bool on) { setHex(on); });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::hide);
    // itemChanged also fires when the window sets texts or check states itself; m_filling is what
    // tells those apart from the user's changes.
    connect(m_tree, &QTreeWidget::itemChanged, this, &PokesWindow::itemChanged);
    resize(460, 360);
    rebuild();
}

// In hex the value is zero-padded to hexDigits and upper-cased, e.g. 40000 with 4 digits gives
// "9C40"; decimal ignores hexDigits.
QString PokesWindow::number(long value, int hexDigits) const {
    return m_hex ? QString("%1").arg(value, hexDigits, 16, QChar('0')).toUpper() : QString::number(value);
}

void PokesWindow::rebuild() {
    m_filling = true;
    m_tree->clear();
    const std::vector<Trainer>& trainers = m_pokes.trainers();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(trainers.size()));
    for (std::size_t t = 0; t < trainers.size(); ++t) {
        const Trainer& trainer = trainers[t];
        auto* item = new QTreeWidgetItem;
        item->setText(Name, QString::fromStdString(trainer.name));
        if (trainer.category >= 0)
            item->setIcon(Name, pokeCategoryIcon(trainer.category));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Every box starts unchecked; refresh, which showEvent calls, sets it from memory.
        item->setCheckState(Name, Qt::Unchecked);
        // Rows are matched to trainers by index, so the tree must be rebuilt after every load or
        // clear of the PokeSet.
        item->setData(Name, kTrainerRole, qulonglong(t));
        for (std::size_t p = 0; p < trainer.pokes.size(); ++p) {
            auto* row = new QTreeWidgetItem(item);
            row->setData(Name, kTrainerRole, qulonglong(t));
            row->setData(Name, kPokeRole, qulonglong(p));
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (trainer.pokes[p].userChosen())
                flags |= Qt::ItemIsEditable;
            row->setFlags(flags);
        }
        items.push_back(item);
    }
    m_tree->addTopLevelItems(items);
    m_tree->expandAll();
    std::string said = skippedPokeLinesText(m_pokes.skippedLines());
    // trainers.size() is the number kept after the limits, which droppedTrainersText reports as
    // kept.
    const std::string dropped = droppedTrainersText(trainers.size(), m_pokes.droppedTrainers());
    if (!dropped.empty())
        said += (said.empty() ? "" : " ") + dropped;
    m_skipped->setText(QString::fromStdString(said));
    m_skipped->setVisible(!said.empty());
    m_filling = false;
    // Run after m_filling is cleared because showNumbers sets and clears the flag itself; it fills
    // Bank, Addr, Value and Off, while Now waits for refresh.
    showNumbers();
    for (int c = 0; c < Columns; ++c)
        m_tree->resizeColumnToContents(c);
    if (!items.isEmpty())
        m_tree->setCurrentItem(items.front());
}

void PokesWindow::showNumbers() {
    m_filling = true;
    const std::vector<Trainer>& trainers = m_pokes.trainers();
    for (std::size_t t = 0; t < trainers.size(); ++t) {
        QTreeWidgetItem* item = trainerItem(t);
        if (item == nullptr)
            break;
        // Trainers and tree rows are walked together, stopping at whichever runs out first.
        for (std::size_t p = 0; p < trainers[t].pokes.size() && int(p) < item->childCount(); ++p) {
            const Poke& poke = trainers[t].pokes[p];
            QTreeWidgetItem* row = item->child(int(p));
            row->setText(Bank, QString::number(poke.bank));
            row->setText(Address, number(poke.address, 4));
            // A user-chosen poke shows its chosen byte (0 until chosen) instead of 256.
            row->setText(Value, number(poke.userChosen() ? poke.byte : poke.value, 2));
            row->setText(Off, number(poke.restore, 2));
        }
    }
    m_filling = false;
}

// When called from code, checking the other radio button emits toggled, which calls setHex again
// with the same value; that inner call finds the button already matching and just redraws.
void PokesWindow::setHex(bool on) {
    m_hex = on;
    if (m_hexButton->isChecked() != on)
        (on ? m_hexButton : m_dec)->setChecked(true);
    showNumbers();
    refresh();
}

// Memory is read only inside the access call; when the machine cannot be parked the call does
// nothing, so the check boxes and Now keep their last values and only showNumbers runs.
void PokesWindow::refresh() {
    std::vector<Trainer>& trainers = m_pokes.trainers();
    m_access([&](PokeMemory& memory) {
        m_filling = true;
        for (std::size_t t = 0; t < trainers.size(); ++t) {
            QTreeWidgetItem* item = trainerItem(t);
            if (item == nullptr)
                break;
            const TrainerState state = PokeSet::state(trainers[t], memory);
            // A Mixed trainer shows unchecked and red, so a click on its box switches it on.
            item->setCheckState(Name, state == TrainerState::On ? Qt::Checked : Qt::Unchecked);
            item->setForeground(Name, state == TrainerState::Mixed ? QBrush(Qt::red) : QBrush());
            for (std::size_t p = 0; p < trainers[t].pokes.size() && int(p) < item->childCount(); ++p) {
                const Poke& poke = trainers[t].pokes[p];
                item->child(int(p))->setText(Now, number(memory.read(poke.bank, poke.address), 2));
            }
        }
        m_filling = false;
    });
    showNumbers();
}

void PokesWindow::itemChanged(QTreeWidgetItem* item, int column) {
    if (m_filling)
        return;
    // Both trainer and poke rows carry the trainer index, so it is read before telling them apart.
    const std::size_t t = item->data(Name, kTrainerRole).toULongLong();
    if (item->parent() == nullptr && column == Name) {
        setTrainerOn(t, item->checkState(Name) == Qt::Checked);
        return;
    }
    if (item->parent() != nullptr && column == Value)
        setValueText(t, item->data(Name, kPokeRole).toULongLong(), item->text(Value));
}

void PokesWindow::setTrainerOn(std::size_t trainer, bool on) {
    std::vector<Trainer>& trainers = m_pokes.trainers();
    if (trainer >= trainers.size())
        return;
    m_access([&](PokeMemory& memory) {
        if (on)
            PokeSet::switchOn(trainers[trainer], memory);
        else
            PokeSet::switchOff(trainers[trainer], memory);
    });
    // The check box is set again from what memory now holds, not from the click that led here.
    refresh();
}

bool PokesWindow::trainerChecked(std::size_t trainer) const {
    const QTreeWidgetItem* item = trainerItem(trainer);
    return item != nullptr && item->checkState(Name) == Qt::Checked;
}

bool PokesWindow::trainerMixed(std::size_t trainer) const {
    const QTreeWidgetItem* item = trainerItem(trainer);
    // Reads the colour refresh set, so the answer is as of the last refresh.
    return item != nullptr && item->foreground(Name).color() == Qt::red;
}

void PokesWindow::setValueText(std::size_t trainer, std::size_t poke, const QString& text) {
    std::vector<Trainer>& trainers = m_pokes.trainers();
    if (trainer >= trainers.size() || poke >= trainers[trainer].pokes.size())
        return;
    bool ok = false;
    // Trimmed and read in the base shown, e.g. " ff " in hex is 255; numbers outside 0-255 are
    // clamped by setUserByte.
    const long typed = text.trimmed().toLong(&ok, m_hex ? 16 : 10);
    if (!ok) {
        showNumbers(); // not a number: the old value stands
        return;
    }
    // A new byte takes effect at once: the trainer is written as when it is switched on.
    Trainer& t = trainers[trainer];
    m_access([&](PokeMemory& memory) { PokeSet::setUserByte(t, poke, typed, memory); });
    refresh();
}

void PokesWindow::stepValue(std::size_t trainer, std::size_t poke, int step) {
    std::vector<Trainer>& trainers = m_pokes.trainers();
    if (trainer >= trainers.size() || poke >= trainers[trainer].pokes.size())
        return;
    Trainer& t = trainers[trainer];
    // The step is clamped before writing: a byte of 255 stepped up stays 255, and 0 stepped down
    // stays 0.
    const long next = std::clamp(long(t.pokes[poke].byte) + step, 0L, 255L);
    m_access([&](PokeMemory& memory) { PokeSet::setUserByte(t, poke, next, memory); });
    refresh();
}

QTreeWidgetItem* PokesWindow::trainerItem(std::size_t trainer) const {
    // A trainer's index is its top-level row, which holds as long as rebuild added one item per
    // trainer in order.
    return trainer < std::size_t(m_tree->topLevelItemCount()) ? m_tree->topLevelItem(int(trainer)) : nullptr;
}

QTreeWidgetItem* PokesWindow::pokeItem(std::size_t trainer, std::size_t poke) const {
    QTreeWidgetItem* item = trainerItem(trainer);
    return item != nullptr && poke < std::size_t(item->childCount()) ? item->child(int(poke)) : nullptr;
}

void PokesWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Memory may have changed while the window was hidden, so it is read again each time the
    // window is shown.
    refresh();
    // The keys start in the tree, on the first trainer unless a row is current already.
    m_tree->setFocus();
    if (m_tree->currentItem() == nullptr && m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

bool PokesWindow::eventFilter(QObject* watched, QEvent* event) {
    // Enter on a value the user chooses edits it (as F2 does) rather than closing the window;
    // elsewhere it is OK's.
    if (watched == m_tree && event->type() == QEvent::KeyPress && m_tree->hasFocus()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QTreeWidgetItem* item = m_tree->currentItem();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) && item != nullptr &&
            (item->flags() & Qt::ItemIsEditable)) {
            m_tree->editItem(item, Value);
            // Consuming the key keeps it from the dialog, whose default button would otherwise
            // hide the window; any other key, or Enter on a trainer row, falls through to QDialog.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace quillon
