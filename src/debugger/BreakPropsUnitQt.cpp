// BreakPropsUnitQt: the breakpoint properties dialog.
#include "debugger/BreakPropsUnitQt.h"

#include "core/NumberText.h"
#include "debugger/BreakPropsUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

namespace quillon {

// Blocks 0-3 are ROMs and 4 up are RAM banks: address 8000h with block 6 gives "Break Point At
// 8000 (RAM 2)". The address is padded to four upper-case hex digits.
QString breakpointCaption(std::uint16_t address, int block) {
    const QString where = block < 4 ? QString(" (ROM %1)").arg(block) : QString(" (RAM %1)").arg(block - 4);
    return "Break Point At " + QString("%1").arg(address, 4, 16, QChar('0')).toUpper() + where;
}

// The combo boxes are filled from the tables in enum order, so a current index is also an enum
// value. The log boxes are enabled only for the Trace record. load runs last, once the widgets
// exist and are connected.
BreakPropsDialog::BreakPropsDialog(BreakpointRecord& record, const QString& caption,
                                   std::function<void(std::uint16_t)> setCounterWord,
                                   std::uint16_t counterWord, bool trace, QWidget* parent)
    : QDialog(parent), m_record(record), m_setCounterWord(std::move(setCounterWord)), m_word(counterWord) {
    setWindowTitle(caption);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Counter:", this), 0, 0);
    m_stopWhen = new QCheckBox("Stop When:", this);
    layout->addWidget(m_stopWhen, 0, 1);
    m_counter = new QLineEdit(this);
    layout->addWidget(m_counter, 1, 0);
    m_stopCount = new QLineEdit(this);
    layout->addWidget(m_stopCount, 1, 1);
    m_conditionsBox = new QCheckBox("Or One Of Conditions True:", this);
    layout->addWidget(m_conditionsBox, 2, 0, 1, 4);
    m_list = new QListWidget(this);
    layout->addWidget(m_list, 3, 0, 1, 4);
    layout->addWidget(new QLabel("Memory / Mask   / Offset", this), 4, 1);
    layout->addWidget(new QLabel("Condi- tion", this), 4, 2);
    layout->addWidget(new QLabel("Register", this), 4, 0);
    layout->addWidget(new QLabel("Value", this), 4, 3);
    m_source = new QComboBox(this);
    for (const BreakSourceRow& row : kBreakSourceRows)
        m_source->addItem(QString::fromUtf8(row.listed.data(), qsizetype(row.listed.size())));
    m_argument = new QLineEdit(this);
    m_comparison = new QComboBox(this);
    for (const BreakComparisonRow& row : kBreakComparisonRows)
        m_comparison->addItem(QString::fromUtf8(row.listed.data(), qsizetype(row.listed.size())));
    m_value = new QLineEdit(this);
    layout->addWidget(m_source, 5, 0);
    layout->addWidget(m_argument, 5, 1);
    layout->addWidget(m_comparison, 5, 2);
    layout->addWidget(m_value, 5, 3);
    m_add = new QPushButton("Add", this);
    m_delete = new QPushButton("Delete", this);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    layout->addWidget(m_add, 6, 0);
    layout->addWidget(m_delete, 6, 1);
    layout->addWidget(ok, 6, 3);
    m_logTrace = new QCheckBox("Log Trace", this);
    m_logRegisters = new QCheckBox("Log Registers", this);
    m_logTrace->setEnabled(trace);
    m_logRegisters->setEnabled(trace);
    layout->addWidget(m_logTrace, 7, 0, 1, 2);
    layout->addWidget(m_logRegisters, 7, 2, 1, 2);

    // Unchecking the box zeroes the count and recomputes the cell's word through stopCountEdited,
    // so a countdown in the cell is dropped as well.
    connect(m_stopWhen, &QCheckBox::toggled, this, [this](bool on) {
        m_stopCount->setEnabled(on);
        if (!on) {
            m_stopCount->clear();
            m_record.stopCount = 0;
            stopCountEdited();
        }
    });
    // textEdited fires only on user typing, not on setText, so load and the rewrite inside
    // stopCountEdited do not feed back into it.
    connect(m_stopCount, &QLineEdit::textEdited, this, [this] { stopCountEdited(); });
    connect(m_conditionsBox, &QCheckBox::toggled, this, [this] { updateButtons(); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(m_add, &QPushButton::clicked, this, &BreakPropsDialog::addCondition);
    connect(m_delete, &QPushButton::clicked, this, &BreakPropsDialog::deleteCondition);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    load();
}

void BreakPropsDialog::load() {
    // The box's signal would clear the count it is being set from.
    const QSignalBlocker blockStopWhen(m_stopWhen);
    const QSignalBlocker blockConditions(m_conditionsBox);
    m_counter->setText(QString::number(m_record.passCount));
    m_stopCount->setText(m_record.stopCount ? QString::number(m_record.stopCount) : QString());
    m_stopWhen->setChecked(m_record.stopCount != 0);
    m_stopCount->setEnabled(m_record.stopCount != 0);
    // The box follows whether the record has conditions, not conditionsActive. done derives
    // conditionsActive from the box again.
    m_conditionsBox->setChecked(!m_record.conditions.empty());
    m_list->clear();
    for (const BreakCondition& condition : m_record.conditions)
        m_list->addItem(QString::fromStdString(breakConditionText(condition)));
    updateButtons();
}

bool BreakPropsDialog::logTrace() const {
    return m_logTrace->isChecked();
}

bool BreakPropsDialog::logRegisters() const {
    return m_logRegisters->isChecked();
}

void BreakPropsDialog::updateButtons() {
    const bool on = m_conditionsBox->isChecked();
    for (QWidget* editor : std::initializer_list<QWidget*>{m_list, m_source, m_argument, m_comparison, m_value, m_add})
        editor->setEnabled(on);
    // Delete also needs a selected row.
    m_delete->setEnabled(on && m_list->currentRow() >= 0);
}

void BreakPropsDialog::stopCountEdited() {
    // The count is parsed in decimal, and a negative count is 0. A field whose text differs from
    // the parsed count is rewritten with the cursor kept at the end, and a count of 0 shows as
    // empty.
    const long typed = leadingNumber(m_stopCount->text().toStdString(), 10);
    m_record.stopCount = std::uint32_t(std::max(0L, typed));
    const QString shown = m_record.stopCount ? QString::number(m_record.stopCount) : QString();
    if (!m_stopCount->text().isEmpty() && m_stopCount->text() != shown) {
        m_stopCount->setText(shown);
        m_stopCount->setCursorPosition(int(shown.size()));
    }
    // The new word reaches the cell at once, so the core uses it while the dialog is still open:
    // count 5 with no conditions in force gives 10.
    m_word = breakCounterWord(m_record.stopCount, !m_record.conditions.empty() && m_record.conditionsActive);
    if (m_setCounterWord)
        m_setCounterWord(m_word);
}

void BreakPropsDialog::addCondition() {
    BreakCondition condition;
    // With no selection the index is -1, which is read as row 0.
    condition.source = kBreakSourceRows[std::size_t(std::max(0, m_source->currentIndex()))].source;
    const BreakSource source = condition.source;
    const bool addressed = source == BreakSource::MemIX || source == BreakSource::MemIY || source == BreakSource::Mem;
    const QString argument = m_argument->text().trimmed();
    // A register left without a mask keeps kNoMask. For the addressed sources the field always
    // holds the displacement or the address, parsed in hex.
    condition.argument =
        argument.isEmpty() && !addressed ? kNoMask : std::uint32_t(leadingNumber(argument.toStdString(), 16));
    condition.comparison =
        kBreakComparisonRows[std::size_t(std::max(0, m_comparison->currentIndex()))].comparison;
    // The value is hex except for Tacts, which is decimal.
    condition.value = std::uint32_t(leadingNumber(m_value->text().toStdString(), source == BreakSource::Tacts ? 10 : 16));
    // The condition is appended to both the record and the list, so row n shows conditions[n].
    // deleteCondition erases by that same index.
    m_record.conditions.push_back(condition);
    m_list->addItem(QString::fromStdString(breakConditionText(condition)));
    updateButtons();
}

void BreakPropsDialog::deleteCondition() {
    const int row = m_list->currentRow();
    // Guards against no selection and against a list that has drifted from the record.
    if (row < 0 || row >= int(m_record.conditions.size()))
        return;
    m_record.conditions.erase(m_record.conditions.begin() + row);
    delete m_list->takeItem(row);
    updateButtons();
}

void BreakPropsDialog::done(int result) {
    // The counter field is read back as the pass count, so a count typed there replaces the one
    // kept. Negative numbers become 0.
    m_record.passCount = std::uint32_t(std::max<std::int32_t>(0, leadingNumber(m_counter->text().toStdString(), 10)));
    m_record.conditionsActive = m_conditionsBox->isChecked() && !m_record.conditions.empty();
    // A countdown under way goes on; the low bit says who counts.
    m_word = closedCounterWord(m_word, m_record.stopCount, m_record.conditionsActive);
    // setCounterWord may be empty, as it is for the Trace record.
    if (m_setCounterWord)
        m_setCounterWord(m_word);
    QDialog::done(result);
}

} // namespace quillon
