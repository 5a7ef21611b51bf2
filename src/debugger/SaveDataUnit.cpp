// SaveDataUnit: the save dialog.
#include "debugger/SaveDataUnit.h"

#include "input/FileChoiceQt.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace quillon {

namespace {

// Pads to at least `digits` upper-case hex digits, so 3FFh with 4 gives "03FF". A wider value is
// not cut, so 10000h gives "10000".
QString hex(unsigned value, int digits) {
    return QString("%1").arg(value, digits, 16, QChar('0')).toUpper();
}

// A hex field's value; false when it is empty or not hex.
bool hexValue(const QLineEdit* field, unsigned& value) {
    bool ok = false;
    value = field->text().trimmed().toUInt(&ok, 16);
    return ok && !field->text().trimmed().isEmpty();
}

} // namespace

SaveDataDialog::SaveDataDialog(BlockReader readBlock, QWidget* parent)
    : QDialog(parent), m_readBlock(std::move(readBlock)) {
    setWindowTitle("Save Data Block");
    // The default chooser is a save dialog opened on the suggested name; setChooseFile replaces
    // it. An empty result means the user cancelled.
    m_chooseFile = [this](const QString& name) {
        return QFileDialog::getSaveFileName(this, "Save Memory Block", name,
                                            "Memory Blocks (*.mem);;Any Files (*)");
    };
    auto* form = new QFormLayout(this);
    // The maximum length caps what can be typed: four digits for addresses, five for Length so
    // that 10000h fits.
    const auto field = [this](int digits) {
        auto* edit = new QLineEdit(this);
        edit->setMaxLength(digits);
        return edit;
    };
    m_from = field(4);
    m_to = field(4);
    // Up to 10000h: the whole address space.
    m_length = field(5);
    form->addRow("From Address:", m_from);
    form->addRow("To Address:", m_to);
    form->addRow("Length:", m_length);
    auto* buttons = new QHBoxLayout;
    m_save = new QPushButton("Save As...", this);
    m_save->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    connect(m_save, &QPushButton::clicked, this, &SaveDataDialog::saveAs);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit* edit : {m_from, m_to, m_length})
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { edited(edit); });
    // With no field named, nothing is filtered or recomputed; only the Save button's state is set,
    // which is off while the fields are empty.
    edited(nullptr);
}

void SaveDataDialog::edited(QLineEdit* field) {
    if (field != nullptr) {
        // Hex digits only, raised.
        QString kept;
        for (QChar c : field->text().toUpper())
            if (c.isDigit() || (c >= 'A' && c <= 'F'))
                kept += c;
        // setText does not emit textEdited, so rewriting the field here does not call edited
        // again.
        if (kept != field->text())
            field->setText(kept);
    }
    unsigned from = 0, to = 0, length = 0;
    const bool haveFrom = hexValue(m_from, from);
    // From or To was typed, so Length is recomputed from both. For example, FFF0h to 000Fh gives
    // blockLength 20h and shows "0020", and 0000h to FFFFh shows "10000".
    if (field == m_from || field == m_to) {
        if (haveFrom && hexValue(m_to, to))
            m_length->setText(hex(blockLength(std::uint16_t(from), std::uint16_t(to)), 4));
    } else if (field == m_length) {
        if (haveFrom && hexValue(m_length, length) && length >= 1 && length <= 0x10000)
            m_to->setText(hex(blockEnd(std::uint16_t(from), length), 4));
    }
    std::uint16_t start = 0;
    std::uint32_t count = 0;
    // Saving needs a valid From and Length, and To must also parse, though the block is taken from
    // From and Length alone.
    m_save->setEnabled(fields(start, count) && hexValue(m_to, to));
}

bool SaveDataDialog::fields(std::uint16_t& from, std::uint32_t& length) const {
    unsigned f = 0, n = 0;
    // From must be 0 to FFFFh and Length 1 to 10000h, so a block can cover the whole address space
    // but never zero bytes.
    if (!hexValue(m_from, f) || !hexValue(m_length, n) || f > 0xFFFF || n < 1 || n > 0x10000)
        return false;
    from = std::uint16_t(f);
    length = n;
    return true;
}

bool SaveDataDialog::saveTo(const QString& path, QString* error) {
    std::uint16_t from = 0;
    std::uint32_t length = 0;
    if (!fields(from, length)) {
        if (error)
            *error = "The block's bounds are not complete.";
        return false;
    }
    const std::vector<std::uint8_t> bytes = m_readBlock(from, length);
    // Written aside and renamed: a failure leaves an existing file whole.
    return saveWholeFile(path, reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()), error);
}

void SaveDataDialog::saveAs() {
    // The suggested name is built from the fields as typed, e.g. "8000-BFFF.mem", whose leading
    // four digits startAddressFromFileName reads back as the start address.
    const QString name = QString::fromStdString(
        memoryBlockFileName(m_from->text().toStdString(), m_to->text().toStdString()));
    const QString path = m_chooseFile(name);
    if (path.isEmpty())
        return;
    QString error;
    if (!saveTo(path, &error)) {
        QMessageBox::warning(this, windowTitle(), QString("Cannot write %1: %2").arg(path, error));
        return;
    }
    // The dialog closes only after a successful write. After a failure it stays open with its
    // fields, so the user can try again.
    accept();
}

} // namespace quillon
