// ReportNewSignatureUnitQt: the report dialog.
#include "tape/ReportNewSignatureUnitQt.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

ReportSignatureDialog::ReportSignatureDialog(std::string reportAddress, std::string text,
                                             std::function<bool(const QString&)> openLink, QWidget* parent)
    : QDialog(parent), m_address(std::move(reportAddress)), m_text(std::move(text)),
      m_openLink(std::move(openLink)) {
    setWindowTitle(QString::fromUtf8(kReportTitle.data(), qsizetype(kReportTitle.size())));
    setGeometry(261, 137, 548, 443);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(QString::fromUtf8(kReportMessage.data(), qsizetype(kReportMessage.size()))
                                   .replace("\r\n", "\n"),
                               this);
    message->setWordWrap(true);
    layout->addWidget(message);
    m_dump = new QPlainTextEdit(QString::fromStdString(m_text).replace("\r\n", "\n"), this);
    m_dump->setReadOnly(true);
    m_dump->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_dump, 1);
    auto* buttons = new QHBoxLayout;
    m_mail = new QPushButton(QString::fromStdString(reportButtonCaption(m_address)), this);
    m_mail->setDefault(true);
    m_cancel = new QPushButton("Cancel", this);
    buttons->addWidget(m_mail, 1);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    auto* boxes = new QHBoxLayout;
    m_neverReport = new QCheckBox("Never Report At All ", this);
    m_neverAlert = new QCheckBox("Never Alert This Signature ", this);
    boxes->addWidget(m_neverReport);
    boxes->addWidget(m_neverAlert);
    boxes->addStretch(1);
    layout->addLayout(boxes);

    connect(m_mail, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(QString::fromStdString(m_text));
        const bool mailed = !m_address.empty() && m_openLink &&
                            m_openLink(QString::fromStdString(signatureMailLink(m_address, m_text)));
        if (!mailed)
            QMessageBox::information(this, windowTitle(),
                                     QString::fromStdString(reportOnClipboardText(m_address)));
        m_exit = ReportExit::Mail;
        done(1);
    });
    connect(m_cancel, &QPushButton::clicked, this, &ReportSignatureDialog::reject);
}

bool ReportSignatureDialog::neverReportTicked() const {
    return m_neverReport->isChecked();
}

bool ReportSignatureDialog::neverAlertTicked() const {
    return m_neverAlert->isChecked();
}

QString ReportSignatureDialog::dumpText() const {
    return m_dump->toPlainText();
}

void ReportSignatureDialog::reject() {
    m_exit = ReportExit::Cancel;
    done(reportOutcome(ReportExit::Cancel, neverReportTicked()).result);
}

void ReportSignatureDialog::closeEvent(QCloseEvent* event) {
    m_exit = ReportExit::CloseBox;
    done(-1);
    event->accept();
}

} // namespace quillon
