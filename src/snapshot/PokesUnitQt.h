// PokesUnitQt: the "Pokes" window. A tree of the trainers, each with a check box, its name and its
// category's icon, over its pokes ("Bank", "Addr", the value, "Off", "Now"); the value of a poke the
// user chooses can be edited (Enter or F2, or a double click), with a spin box. Below them a line
// says how many damaged lines of the file were skipped and how many trainers the limits left out.
// "Dec"/"Hex" choose how numbers read; "OK" closes (the window is kept). Rows are items, not
// widgets: a file of thousands of trainers shows at once.
//
// The window never touches the machine itself: every read or write goes through the access call
// its owner gives, which parks the machine for the time of the call.
#pragma once

#include "snapshot/PokesUnit.h"

#include <QDialog>
#include <QIcon>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillon {

// The icon of a trainer category (0-17); a null icon for -1.
QIcon pokeCategoryIcon(int category);

class PokesWindow final : public QDialog {
    Q_OBJECT
  public:
    // Runs a call with the machine's memory while the machine is parked; false when it could not
    // be parked (nothing was done).
    using MemoryAccess = std::function<bool(const std::function<void(PokeMemory&)>&)>;
    // The tree's columns.
    enum Column : int { Name, Bank, Address, Value, Off, Now, Columns };

    PokesWindow(PokeSet& pokes, MemoryAccess access, QWidget* parent);

    // Builds the tree anew from the trainers (after a load or a clear).
    void rebuild();
    // Reads every poke's byte from memory: the "Now" column and the trainers' check boxes.
    void refresh();
    bool hex() const { return m_hex; }
    void setHex(bool on);

    QTreeWidget* tree() const { return m_tree; }
    QTreeWidgetItem* trainerItem(std::size_t trainer) const;
    QTreeWidgetItem* pokeItem(std::size_t trainer, std::size_t poke) const;
    // A trainer switched on (its check box) or off, as the user does it.
    void setTrainerOn(std::size_t trainer, bool on);
    bool trainerChecked(std::size_t trainer) const;
    // Neither on nor off: the game or the user changed some of the bytes (drawn in red).
    bool trainerMixed(std::size_t trainer) const;
    // A user-chosen value typed (read in the base shown), or one step down or up.
    void setValueText(std::size_t trainer, std::size_t poke, const QString& text);
    void stepValue(std::size_t trainer, std::size_t poke, int step);
    // What the damaged lines and the limits left out; hidden when nothing was.
    QLabel* skippedLabel() const { return m_skipped; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString number(long value, int hexDigits) const;
    void showNumbers();
    void itemChanged(QTreeWidgetItem* item, int column);

    PokeSet& m_pokes;
    MemoryAccess m_access;
    bool m_hex = false;
    QRadioButton* m_dec = nullptr;
    QRadioButton* m_hexButton = nullptr;
    QPushButton* m_ok = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_skipped = nullptr;
    // The items are being written by the window, not by the user.
    bool m_filling = false;
};

} // namespace quillon
