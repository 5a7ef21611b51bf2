// SearchUnitQt: the debugger's "Search For" dialog: a hex pattern with its history, the start
// address, a text, the pattern's mask and "Case Sensitive". Kept while the program runs, so its
// fields and history stay between searches.
#pragma once

#include "debugger/SearchUnit.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace quillon {

class SearchDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit SearchDialog(QWidget* parent);

    // The start address shown when the dialog opens (four hex digits).
    void setFrom(std::uint16_t address);
    std::uint16_t from() const;
    // The pattern the fields give (searchPatternFrom).
    SearchPattern pattern() const;

    QComboBox* hexField() const { return m_hex; }
    QLineEdit* textField() const { return m_text; }
    QLineEdit* maskField() const { return m_mask; }
    QCheckBox* caseSensitiveBox() const { return m_case; }

  public slots:
    void accept() override;

  private:
    QComboBox* m_hex = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_text = nullptr;
    QLineEdit* m_mask = nullptr;
    QCheckBox* m_case = nullptr;
};

} // namespace quillon
