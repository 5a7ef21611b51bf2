// LoadCompareDataUnit: the load and compare dialog.
#include "debugger/LoadCompareDataUnit.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quillon {

namespace {

// Upper-case hex, zero-padded to at least digits places: hex(0x5C, 4) gives "005C".
QString hex(unsigned value, int digits) {
    return QString("%1").arg(value, digits, 16, QChar('0')).toUpper();
}

} // namespace

// Draws a row: its address, the file's 8 bytes (a differing one red, memory's byte beside it in
// blue, smaller) and the bytes as characters.
class LoadCompareDialog::RowPainter final : public QStyledItemDelegate {
  public:
    // The delegate keeps the dialog to read its list font, start address, file bytes and memory
    // snapshot while painting.
    explicit RowPainter(LoadCompareDialog* dialog) : QStyledItemDelegate(dialog), m_dialog(dialog) {}

    // Each row is laid out in units of the width of a '0' (w) from 4 pixels in: the address, then
    // from 6w eight cells 5w apart (two hex digits and, on a difference, memory's byte 2w+2
    // further on), then the characters at 41w. Row 3 with start 8000 is labelled 8018.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The painter's state is restored at the end so the font and pen changes here do not leak
        // into other rows.
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        const QPalette::ColorRole textRole =
            (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
        const QColor normal = option.palette.color(textRole);
        QFont font = m_dialog->m_list->font();
        QFont small = font;
        small.setPointSizeF(font.pointSizeF() * 0.75);
        const QFontMetrics metrics(font);
        const int w = metrics.horizontalAdvance('0');
        // Centres the text vertically in the row from the font's ascent and descent.
        const int baseline = option.rect.y() + (option.rect.height() + metrics.ascent() - metrics.descent()) / 2;
        const int row = index.row();
        const std::uint16_t start = m_dialog->start();
        const std::vector<std::uint8_t>& file = m_dialog->m_file;
        int x = option.rect.x() + 4;
        painter->setFont(font);
        painter->setPen(normal);
        // The address wraps at 16 bits: start FFF8, row 1 is labelled 0000.
        painter->drawText(x, baseline, hex(std::uint16_t(start + 8 * row), 4));
        x += 6 * w;
        QString chars;
        for (int i = 0; i < 8; ++i) {
            const std::size_t at = std::size_t(row) * 8 + std::size_t(i);
            // The last row may be short; its missing bytes stay blank and their characters become
            // spaces so the character column keeps its width.
            if (at >= file.size()) {
                chars += ' ';
                continue;
            }
            const std::uint8_t byte = file[at];
            // The memory address wraps as well: start FFFC and file byte 5 compare with memory at
            // 0001.
            const std::uint8_t memory = m_dialog->m_memory[std::uint16_t(start + at)];
            const int cell = x + i * 5 * w;
            painter->setFont(font);
            painter->setPen(byte == memory ? normal : QColor(Qt::red));
            painter->drawText(cell, baseline, hex(byte, 2));
            if (byte != memory) {
                painter->setFont(small);
                painter->setPen(QColor(Qt::blue));
                painter->drawText(cell + 2 * w + 2, baseline, hex(memory, 2));
            }
            // Only printable ASCII (20h to 7Eh) is shown as itself; every other byte shows as '.'.
            chars += byte >= 0x20 && byte < 0x7F ? QChar(byte) : QChar('.');
        }
        painter->setFont(font);
        painter->setPen(normal);
        // Eight cells of 5w end at 40w; one more w leaves a gap before the characters.
        painter->drawText(x + 40 * w + w, baseline, chars);
        painter->restore();
    }
    // A fixed width of 56 digit widths plus margin fits the whole row; with uniform item sizes
    // set, every row takes this size.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        const QFontMetrics metrics(m_dialog->m_list->font());
        return {metrics.horizontalAdvance('0') * 56 + 8, metrics.height() + 2};
    }

  private:
    LoadCompareDialog* m_dialog;
};

// withMemory is called with access to the machine's memory whenever the dialog reads or writes it;
// loaded, if set, is called after each load.
LoadCompareDialog::LoadCompareDialog(MemoryCall withMemory, std::function<void()> loaded, QWidget* parent)
    : QDialog(parent), m_withMemory(std::move(withMemory)), m_loaded(std::move(loaded)) {
    setWindowTitle("FormLoad / Compare Data Block");
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    m_fileField = new QLineEdit(this);
    auto* browseButton = new QPushButton("Browse", this);
    fileRow->addWidget(m_fileField, 1);
    fileRow->addWidget(browseButton);
    layout->addLayout(fileRow);
    layout->addWidget(new QLabel("Data", this));
    m_list = new QListWidget(this);
    m_list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_list->setItemDelegate(new RowPainter(this));
    m_list->setUniformItemSizes(true);
    // Wider than a row's 56 digit widths, leaving room for the list's frame and scroll bar.
    m_list->setMinimumWidth(QFontMetrics(m_list->font()).horizontalAdvance('0') * 58 + 24);
    layout->addWidget(m_list, 1);
    m_status = new QLabel(this);
    layout->addWidget(m_status);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel("Start Address:", this));
    m_startField = new QLineEdit("0000", this);
    m_startField->setMaxLength(4);
    m_startField->setFixedWidth(QFontMetrics(font()).horizontalAdvance("00000000"));
    bottom->addWidget(m_startField);
    auto* next = new QPushButton("Next Difference", this);
    bottom->addWidget(next);
    bottom->addStretch(1);
    m_load = new QPushButton("Load", this);
    auto* cancel = new QPushButton("Cancel", this);
    bottom->addWidget(m_load);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);
    resize(sizeHint().width(), 360);

    connect(browseButton, &QPushButton::clicked, this, &LoadCompareDialog::browse);
    // Pressing Return in the file field opens the typed path; a failure shows its reason in the
    // status line.
    connect(m_fileField, &QLineEdit::returnPressed, this, [this] {
        QString error;
        if (!openFile(m_fileField->text(), &error))
            m_status->setText(error);
    });
    // Upper-cases the typed text and drops any character that is not a hex digit, so start() can
    // parse it. textEdited comes only from the user's typing, so the setText below does not
    // trigger it again. Differences depend on the start address, so the rows are repainted.
    connect(m_startField, &QLineEdit::textEdited, this, [this] {
        QString kept;
        for (QChar c : m_startField->text().toUpper())
            if (c.isDigit() || (c >= 'A' && c <= 'F'))
                kept += c;
        if (kept != m_startField->text())
            m_startField->setText(kept);
        m_list->viewport()->update();
    });
    connect(next, &QPushButton::clicked, this, &LoadCompareDialog::nextDifference);
    connect(m_load, &QPushButton::clicked, this, &LoadCompareDialog::load);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // With no file yet there are no rows and Load stays disabled.
    rebuildRows();
}

void LoadCompareDialog::browse() {
    const QString path = QFileDialog::getOpenFileName(this, "Select File To Load Data Block", m_fileField->text(),
                                                      "Memory Blocks (*.mem);;All Files (*)");
    if (path.isEmpty())
        return;
    QString error;
    if (!openFile(path, &error))
        m_status->setText(error);
}

// Returns false only when the file cannot be opened. A file over 64K still returns true, but
// leaves no bytes to load.
bool LoadCompareDialog::openFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QString("Cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    m_fileField->setText(path);
    // One byte over 64K is enough to know it does not fit.
    const QByteArray bytes = file.read(0x10001);
    // Cleared first so a rejected file leaves no bytes of an earlier one behind.
    m_file.clear();
    if (bytes.size() > 0x10000) {
        m_status->setText("The file is longer than 64K: nothing to load.");
    } else {
        m_file.assign(bytes.begin(), bytes.end());
        m_status->setText(QString("%1 bytes").arg(m_file.size()));
    }
    // When the file's name yields a start address, it replaces whatever the start field held.
    if (const auto at = startAddressFromFileName(QFileInfo(path).fileName().toStdString()))
        m_startField->setText(hex(*at, 4));
    takeMemory();
    rebuildRows();
    return true;
}

// Copies all 64K into m_memory. Painting, rowDiffers and nextDifference compare against this copy,
// not against live memory, so it is taken again after each open and load.
void LoadCompareDialog::takeMemory() {
    m_withMemory([this](const MemoryAccess& memory) {
        for (unsigned a = 0; a < 0x10000; ++a)
            m_memory[a] = memory.read(std::uint16_t(a));
    });
    m_list->viewport()->update();
}

void LoadCompareDialog::rebuildRows() {
    m_list->clear();
    // One row per 8 bytes, rounded up: 17 bytes make 3 rows.
    const int rows = int((m_file.size() + 7) / 8);
    for (int r = 0; r < rows; ++r)
        m_list->addItem(new QListWidgetItem);
    m_load->setEnabled(!m_file.empty());
}

// After writing, the snapshot is retaken, so the loaded rows now compare equal, and only then is
// the caller told.
void LoadCompareDialog::load() {
    if (m_file.empty())
        return;
    const std::uint16_t at = start();
    m_withMemory([&](const MemoryAccess& memory) { writeMemoryBlock(at, m_file, memory); });
    takeMemory();
    if (m_loaded)
        m_loaded();
}

void LoadCompareDialog::nextDifference() {
    if (m_file.empty())
        return;
    // The search reads the snapshot, the same memory the rows are painted from.
    MemoryAccess copy;
    copy.read = [this](std::uint16_t a) { return m_memory[a]; };
    const int selected = selectedRow();
    // Without a selection the search starts at the first row.
    const std::size_t from = selected < 0 ? (m_file.size() + 7) / 8 - 1 : std::size_t(selected);
    // When no row differs, the selection and scroll position stay as they were.
    if (const auto row = nextDifferentRow(m_file, start(), from, copy)) {
        m_list->setCurrentRow(int(*row));
        m_list->scrollToItem(m_list->item(int(*row)));
    }
}

// Empty or unparsable text gives 0; the field keeps at most 4 hex digits, so the value fits in 16
// bits.
std::uint16_t LoadCompareDialog::start() const {
    bool ok = false;
    const unsigned value = m_startField->text().trimmed().toUInt(&ok, 16);
    return ok ? std::uint16_t(value) : 0;
}

// -1 when the list has no current row.
int LoadCompareDialog::selectedRow() const {
    return m_list->currentRow();
}

int LoadCompareDialog::rowCount() const {
    return m_list->count();
}

// Compares only the row's own bytes, fewer than 8 on a short last row, with addresses wrapping
// past FFFFh as in painting.
bool LoadCompareDialog::rowDiffers(int row) const {
    for (std::size_t i = std::size_t(row) * 8; i < m_file.size() && i < std::size_t(row) * 8 + 8; ++i)
        if (m_memory[std::uint16_t(start() + i)] != m_file[i])
            return true;
    return false;
}

} // namespace quillon
