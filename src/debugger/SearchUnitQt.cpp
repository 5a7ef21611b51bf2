// SearchUnitQt: the search dialog.
#include "debugger/SearchUnitQt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace quillon {

namespace {

// A hex field regrouped as it is typed: hex digits only, in pairs.
void keepHex(QLineEdit* edit) {
    const QString normal = QString::fromStdString(normalizedHexText(edit->text().toStdString()));
    if (normal != edit->text())
        edit->setText(normal);
}

} // namespace

SearchDialog::SearchDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Search For");
    auto* form = new QFormLayout(this);
    m_hex = new QComboBox(this);
    m_hex->setEditable(true);
    m_hex->setInsertPolicy(QComboBox::NoInsert);
    // The history's completion would take the first Return for itself: Return is the OK button's.
    m_hex->setCompleter(nullptr);
    m_from = new QLineEdit("0000", this);
    m_text = new QLineEdit(this);
    m_mask = new QLineEdit(this);
    m_case = new QCheckBox("Case Sensitive", this);
    m_case->setChecked(true);
    // Room for a pattern of 16 bytes.
    const int patternWidth = fontMetrics().horizontalAdvance(QString(48, '0')) + 24;
    m_hex->setMinimumWidth(patternWidth);
    m_mask->setMinimumWidth(patternWidth);
    form->addRow("What To Search (Hex):", m_hex);
    form->addRow("From Addr (Hex):", m_from);
    form->addRow("What To Search (Text):", m_text);
    form->addRow("Edit Search Pattern Mask (Hex):", m_mask);
    form->addRow(m_case);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    connect(ok, &QPushButton::clicked, this, &SearchDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_hex->lineEdit(), &QLineEdit::textEdited, this, [this] { keepHex(m_hex->lineEdit()); });
    connect(m_mask, &QLineEdit::textEdited, this, [this] { keepHex(m_mask); });
    connect(m_text, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Case-sensitive text is its codes; otherwise the text is searched as it stands.
        if (m_case->isChecked()) {
            std::vector<std::uint8_t> codes;
            for (QChar c : text)
                codes.push_back(std::uint8_t(c.unicode() & 0xFF));
            m_hex->setEditText(QString::fromStdString(bytesHexText(codes)));
            m_mask->setText(QString::fromStdString(bytesHexText(std::vector<std::uint8_t>(codes.size(), 0xFF))));
        } else {
            m_hex->setEditText({});
            m_mask->clear();
        }
    });
}

void SearchDialog::setFrom(std::uint16_t address) {
    m_from->setText(QString("%1").arg(address, 4, 16, QChar('0')).toUpper());
}

std::uint16_t SearchDialog::from() const {
    bool ok = false;
    const unsigned value = m_from->text().trimmed().toUInt(&ok, 16);
    return ok ? std::uint16_t(value) : 0;
}

SearchPattern SearchDialog::pattern() const {
    return searchPatternFrom(m_hex->currentText().toStdString(), m_text->text().toStdString(),
                             m_mask->text().toStdString(), m_case->isChecked());
}

void SearchDialog::accept() {
    const QString hex = m_hex->currentText().trimmed();
    if (hex.isEmpty()) {
        if (m_text->text().isEmpty())
            reject();
        else
            QDialog::accept();
        return;
    }
    // The history: newest first, each pattern once (letter case ignored). Removing the item shown
    // clears the edit text, so the text is taken first.
    for (int i = m_hex->count() - 1; i >= 0; --i) {
        if (m_hex->itemText(i).trimmed().compare(hex, Qt::CaseInsensitive) == 0)
            m_hex->removeItem(i);
    }
    m_hex->insertItem(0, hex);
    m_hex->setCurrentIndex(0);
    m_hex->setEditText(hex);
    QDialog::accept();
}

} // namespace quillon
