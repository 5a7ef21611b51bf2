// UnitFindInAsmQt: the assembler's "Find Text" dialog: the search text with its history, "Case
// sensitive" and "Search backward". Made on the first find and kept, hidden between uses, so the
// history and the check boxes last while the program runs.
#pragma once

#include "assembler/UnitFindInAsm.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace quillon {

// Moves a window to a stored position, moved back inside the work area of the screen there.
void moveInsideWorkArea(QWidget* window, int left, int top);

class FindTextDialog final : public QDialog {
    Q_OBJECT
  public:
    // The modal results: OK with a text; everything else (an empty text, Cancel, Esc).
    static constexpr int kConfirmed = 1;
    static constexpr int kCancelled = -1;

    explicit FindTextDialog(QWidget* parent);

    // The stored state: the position kept inside the work area, the check boxes, the history (no
    // entry preselected).
    void applySettings(const FindSettings& settings);
    FindSettings settings() const;

    // The confirmed search: the text as typed and the two check boxes.
    FindState search() const;
    QStringList history() const;

    QComboBox* searchBox() const { return m_search; }
    QCheckBox* caseBox() const { return m_case; }
    QCheckBox* backwardBox() const { return m_backward; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

    void accept() override;
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QComboBox* m_search = nullptr;
    QCheckBox* m_case = nullptr;
    QCheckBox* m_backward = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace quillon
