// EnterPCKeyUnit: the "Press Single Key" dialog. A small modal window whose only control is
// "Cancel", holding the keyboard focus: the first key pressed closes it and is the answer, Enter,
// Space, Tab and Esc included. A joystick direction or button that the owner hands in while it is
// open answers instead. "Cancel" or the close box give no key.
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>

class QPushButton;

namespace quillon {

class PressSingleKeyDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit PressSingleKeyDialog(QWidget* owner);

    // The PC key code (a virtual key, or a joystick code), nothing when cancelled.
    std::optional<std::uint16_t> key() const { return m_key; }
    // A joystick event pressed while the dialog is visible: closes it with that code. false when
    // the dialog was not waiting.
    bool takeJoystickKey(std::uint16_t pcKey);
    QPushButton* cancelButton() const { return m_cancel; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // A key event for the dialog: true when it answered.
    bool takeKeyEvent(QKeyEvent& event);

    QPushButton* m_cancel = nullptr;
    std::optional<std::uint16_t> m_key;
};

} // namespace quillon
