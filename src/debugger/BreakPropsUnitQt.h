// BreakPropsUnitQt: the breakpoint properties dialog: the pass counter, "Stop When:", the
// conditions ("or"-ed) with their editors, and for the Trace command "Log Trace" and "Log
// Registers". It edits the record it was opened with; the cell's counter word follows the stop
// count while the dialog is open and the conditions when it closes.
#pragma once

#include "core/Quilunit.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quillon {

class BreakPropsDialog final : public QDialog {
    Q_OBJECT
  public:
    // caption: "Break Point At 8000 (RAM 2)" or the Trace record's. setCounterWord writes the
    // breakpoint cell's counter word (none for the Trace record); counterWord is the cell's word now.
    BreakPropsDialog(BreakpointRecord& record, const QString& caption,
                     std::function<void(std::uint16_t)> setCounterWord, std::uint16_t counterWord, bool trace,
                     QWidget* parent);

    // The editors from the record again (a dialog that is kept shows the counts as they are now).
    void load();

    bool logTrace() const;
    bool logRegisters() const;

    // The editors and buttons, for tests.
    QLineEdit* counterEdit() const { return m_counter; }
    QCheckBox* stopWhenBox() const { return m_stopWhen; }
    QLineEdit* stopCountEdit() const { return m_stopCount; }
    QCheckBox* conditionsBox() const { return m_conditionsBox; }
    QListWidget* conditionList() const { return m_list; }
    QComboBox* sourceList() const { return m_source; }
    QLineEdit* argumentEdit() const { return m_argument; }
    QComboBox* comparisonList() const { return m_comparison; }
    QLineEdit* valueEdit() const { return m_value; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* deleteButton() const { return m_delete; }

  protected:
    void done(int result) override;

  private:
    void stopCountEdited();
    void addCondition();
    void deleteCondition();
    void updateButtons();

    BreakpointRecord& m_record;
    std::function<void(std::uint16_t)> m_setCounterWord;
    std::uint16_t m_word = 1;
    QLineEdit* m_counter = nullptr;
    QCheckBox* m_stopWhen = nullptr;
    QLineEdit* m_stopCount = nullptr;
    QCheckBox* m_conditionsBox = nullptr;
    QListWidget* m_list = nullptr;
    QComboBox* m_source = nullptr;
    QLineEdit* m_argument = nullptr;
    QComboBox* m_comparison = nullptr;
    QLineEdit* m_value = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QCheckBox* m_logTrace = nullptr;
    QCheckBox* m_logRegisters = nullptr;
};

// The caption of a breakpoint's dialog: "Break Point At XXXX (ROM n)" for a ROM block, else
// "(RAM n)" with the block minus 4.
QString breakpointCaption(std::uint16_t address, int block);
inline constexpr const char* kTraceCaption = "Trace Until Condition(s) Satisfied";

} // namespace quillon
