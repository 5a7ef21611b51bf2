// PokesUnitQt: the "Pokes" window. One panel per trainer: a check box with the trainer's name and
// its category's icon, and a row per poke ("Bank:", "Addr:", the value, "Off:", "Now:"); a value the
// user chooses has an edit box with two step buttons. Below them a line says how many damaged lines
// of the file were skipped. "Dec"/"Hex" choose how numbers read; "OK" closes (the window is kept).
//
// The window never touches the machine itself: every read or write goes through the access call
// its owner gives, which parks the machine for the time of the call.
#pragma once

#include "snapshot/PokesUnit.h"

#include <QDialog>
#include <QIcon>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace quillon {

// The icon of a trainer category (0-17); a null icon for -1.
QIcon pokeCategoryIcon(int category);

class PokesWindow final : public QDialog {
    Q_OBJECT
  public:
    // Runs a call with the machine's memory while the machine is parked; false when it could not
    // be parked (nothing was done).
    using MemoryAccess = std::function<bool(const std::function<void(PokeMemory&)>&)>;

    PokesWindow(PokeSet& pokes, MemoryAccess access, QWidget* parent);
    ~PokesWindow() override;

    // Builds the panels anew from the trainers (after a load or a clear).
    void rebuild();
    // Reads every poke's byte from memory: the "Now:" labels and the check boxes' states.
    void refresh();
    bool hex() const { return m_hex; }
    void setHex(bool on);

    // For tests and the window's own use: the check box of a trainer, the value edit of a poke.
    QCheckBox* trainerBox(std::size_t trainer) const;
    QLineEdit* valueEdit(std::size_t trainer, std::size_t poke) const;
    QLabel* nowLabel(std::size_t trainer, std::size_t poke) const;
    // How many damaged lines of the pokes file were left out (hidden when none were).
    QLabel* skippedLabel() const { return m_skipped; }
    // A user-chosen value one step down or up.
    void stepValue(std::size_t trainer, std::size_t poke, int step);

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Row {
        QLineEdit* value = nullptr;
        QLabel* bank = nullptr;
        QLabel* address = nullptr;
        QLabel* restore = nullptr;
        QLabel* now = nullptr;
    };
    struct Panel {
        QCheckBox* box = nullptr;
        std::vector<Row> rows;
    };
    QString number(long value, int hexDigits) const;
    void showNumbers();
    void switchTrainer(std::size_t trainer, bool on);
    void valueEdited(std::size_t trainer, std::size_t poke);

    PokeSet& m_pokes;
    MemoryAccess m_access;
    bool m_hex = false;
    QRadioButton* m_dec = nullptr;
    QRadioButton* m_hexButton = nullptr;
    QPushButton* m_ok = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_skipped = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<Panel> m_panels;
    // The check boxes are being set by refresh(), not by the user.
    bool m_refreshing = false;
};

} // namespace quillon
