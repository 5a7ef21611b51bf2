// UnitFindInAsmQt: the "Find Text" dialog, laid out at fixed places.
#include "assembler/UnitFindInAsmQt.h"

#include "input/ConfigUnitRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <string>
#include <vector>

namespace quillon {

namespace {

constexpr const char* kCaption = "Find Text";
// The place and size used until applySettings moves the dialog to a stored position.
constexpr QPoint kDefaultPosition{332, 228};
constexpr QSize kClientSize{303, 132};

// UTF-16 units, the same units QString holds, so positions carry over from the editor unchanged.
std::u16string toU16(const QString& text) {
    return text.toStdU16String();
}

} // namespace

void moveInsideWorkArea(QWidget* window, int left, int top) {
    // screenAt returns null for a point on no screen; the window's own screen is tried next, and
    // with neither the stored position is used as it is.
    const QScreen* screen = QGuiApplication::screenAt(QPoint(left, top));
    if (screen == nullptr)
        screen = window->screen();
    if (screen == nullptr) {
        window->move(left, top);
        return;
    }
    const QRect area = screen->availableGeometry();
    // The frame's size is used so the title bar and borders are kept inside the work area too.
    const QSize size = window->frameGeometry().size();
    const auto [x, y] = keepInWorkArea({left, top, size.width(), size.height()},
                                       {area.x(), area.y(), area.width(), area.height()});
    window->move(x, y);
}

FindTextDialog::FindTextDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(kCaption));
    setFixedSize(kClientSize);
    move(kDefaultPosition);

    m_search = new QComboBox(this);
    m_search->setEditable(true);
    // The history changes only when the dialog is confirmed.
    m_search->setInsertPolicy(QComboBox::NoInsert);
    // No completion from the history, and on Enter the combo box would swap the typed text for an
    // entry that differs only in case unless its completer is case sensitive: an empty one is.
    auto* completer = new QCompleter(QStringList(), m_search);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    m_search->setCompleter(completer);
    // 289 is the client width 303 less 8 on each side, matching the left margin.
    m_search->setGeometry(8, 8, 289, m_search->sizeHint().height());

    m_case = new QCheckBox(QStringLiteral("Case sensitive"), this);
    m_case->move(8, 40);
    m_backward = new QCheckBox(QStringLiteral("Search backward"), this);
    m_backward->move(8, 64);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(64, 96, 81, 26);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setGeometry(160, 96, 81, 26);
    connect(m_ok, &QPushButton::clicked, this, &FindTextDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &FindTextDialog::reject);
}

void FindTextDialog::applySettings(const FindSettings& settings) {
    if (settings.position)
        moveInsideWorkArea(this, settings.position->first, settings.position->second);
    m_case->setChecked(settings.caseSensitive);
    m_backward->setChecked(settings.backward);
    // Clearing first replaces any earlier list instead of adding to it.
    m_search->clear();
    for (const std::string& text : settings.history)
        m_search->addItem(QString::fromStdString(text));
    // Adding items to an empty combo box makes the first one current; these two calls undo that,
    // so no entry is preselected and the edit text is empty.
    m_search->setCurrentIndex(-1);
    m_search->setEditText(QString());
}

FindSettings FindTextDialog::settings() const {
    FindSettings values;
    // pos() is the frame's top-left, the same kind of point moveInsideWorkArea takes when the
    // settings are applied again.
    values.position = std::pair{pos().x(), pos().y()};
    values.caseSensitive = m_case->isChecked();
    values.backward = m_backward->isChecked();
    // toStdString gives UTF-8, the form FindSettings keeps its history in.
    for (const QString& text : history())
        values.history.push_back(text.toStdString());
    return values;
}

FindState FindTextDialog::search() const {
    return {toU16(m_search->currentText()), m_case->isChecked(), m_backward->isChecked()};
}

QStringList FindTextDialog::history() const {
    QStringList entries;
    for (int i = 0; i < m_search->count(); ++i)
        entries.push_back(m_search->itemText(i));
    return entries;
}

void FindTextDialog::accept() {
    const QString text = m_search->currentText();
    // An empty text closes the dialog as cancelled and leaves the history untouched.
    if (text.isEmpty()) {
        done(kCancelled);
        return;
    }
    std::vector<std::u16string> entries;
    for (const QString& entry : history())
        entries.push_back(toU16(entry));
    addToFindHistory(entries, toU16(text));
    // Clearing also wipes the edit text; setting index 0 afterwards puts back the confirmed text,
    // which addToFindHistory placed first, so search() still returns it.
    m_search->clear();
    for (const std::u16string& entry : entries)
        m_search->addItem(QString::fromStdU16String(entry));
    m_search->setCurrentIndex(0);
    done(kConfirmed);
}

void FindTextDialog::reject() {
    done(kCancelled);
}

void FindTextDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus and select all on each showing, so typing replaces the previous search text.
    m_search->setFocus();
    m_search->lineEdit()->selectAll();
}

} // namespace quillon
