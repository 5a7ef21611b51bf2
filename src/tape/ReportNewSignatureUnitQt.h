// ReportNewSignatureUnitQt: the dialog "Report New Tape Loader Signature": the message, the dump as
// DEFB lines, the button that copies it and opens a mail to the maintainers, Cancel, and the two
// check boxes. What each way out means is reportOutcome's.
#pragma once

#include "tape/ReportNewSignatureUnit.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace quillon {

class ReportSignatureDialog final : public QDialog {
    Q_OBJECT
  public:
    // openLink opens a mailto link with the desktop's mail program; false when none opened. An empty
    // address only copies the report.
    ReportSignatureDialog(std::string reportAddress, std::string text,
                          std::function<bool(const QString&)> openLink, QWidget* parent);

    // After the dialog ended: how, and whether the two boxes were ticked.
    ReportExit exit() const { return m_exit; }
    bool neverReportTicked() const;
    bool neverAlertTicked() const;

    QPushButton* mailButton() const { return m_mail; }
    QPushButton* cancelButton() const { return m_cancel; }
    QCheckBox* neverReportBox() const { return m_neverReport; }
    QCheckBox* neverAlertBox() const { return m_neverAlert; }
    QString dumpText() const;

  public slots:
    // Esc and Cancel.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::string m_address;
    std::string m_text;
    std::function<bool(const QString&)> m_openLink;
    ReportExit m_exit = ReportExit::CloseBox;
    QPlainTextEdit* m_dump = nullptr;
    QPushButton* m_mail = nullptr;
    QPushButton* m_cancel = nullptr;
    QCheckBox* m_neverReport = nullptr;
    QCheckBox* m_neverAlert = nullptr;
};

} // namespace quillon
