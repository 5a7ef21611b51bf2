// EnterPCKeyUnit: the "Press Single Key" dialog.
#include "input/EnterPCKeyUnit.h"

#include "input/KeybRemapFrameUnitQt.h"
#include "input/QtText.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

PressSingleKeyDialog::PressSingleKeyDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(qs(kPressSingleKeyCaption));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_cancel = new QPushButton(qs(kPressSingleKeyCancel), this);
    // Enter must reach the filter as a key, not press the button as the default one.
    m_cancel->setAutoDefault(false);
    m_cancel->setDefault(false);
    layout->addWidget(m_cancel);
    m_cancel->installEventFilter(this);
    m_cancel->setFocus();
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(220, 70);
}

bool PressSingleKeyDialog::takeJoystickKey(std::uint16_t pcKey) {
    if (!isVisible() || result() == Accepted || !isJoystickPcKey(pcKey))
        return false;
    m_key = pcKey;
    accept();
    return true;
}

bool PressSingleKeyDialog::takeKeyEvent(QKeyEvent& event) {
    if (event.isAutoRepeat())
        return true;
    const PcKey key = pcKeyOf(event);
    // A key the translation does not know waits for the next one.
    if (key.code == kNoPcKey)
        return false;
    m_key = key.code;
    accept();
    return true;
}

bool PressSingleKeyDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_cancel) {
        // Keys bound to shortcuts elsewhere are claimed first, so that they arrive as key presses.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && takeKeyEvent(*static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void PressSingleKeyDialog::keyPressEvent(QKeyEvent* event) {
    if (!takeKeyEvent(*event))
        QDialog::keyPressEvent(event);
}

} // namespace quillon
