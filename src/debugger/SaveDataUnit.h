// SaveDataUnit: the debugger's "Save Data Block" dialog. From, To and Length follow each other as
// they are typed (Length = To - From + 1, wrapping at FFFFh); "Save As..." writes the block's raw
// bytes to a ".mem" file named after its bounds unless the user names it otherwise.
#pragma once

#include "debugger/SearchUnit.h"

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

namespace quillon {

class SaveDataDialog final : public QDialog {
    Q_OBJECT
  public:
    // readBlock reads a block with the machine parked; chooseFile asks where to save (the default
    // name given; an empty answer cancels) and is a file dialog unless a test replaces it.
    using BlockReader = std::function<std::vector<std::uint8_t>(std::uint16_t from, std::uint32_t length)>;
    SaveDataDialog(BlockReader readBlock, QWidget* parent);

    void setChooseFile(std::function<QString(const QString&)> chooseFile) { m_chooseFile = std::move(chooseFile); }

    // The block of the fields into a file; false with the reason when it could not be written
    // (an existing file is then left as it was).
    bool saveTo(const QString& path, QString* error = nullptr);
    // "Save As...": the file dialog, then saveTo; a failure is reported in a message box.
    void saveAs();

    QLineEdit* fromField() const { return m_from; }
    QLineEdit* toField() const { return m_to; }
    QLineEdit* lengthField() const { return m_length; }
    QPushButton* saveButton() const { return m_save; }

  private:
    void edited(QLineEdit* field);
    bool fields(std::uint16_t& from, std::uint32_t& length) const;

    BlockReader m_readBlock;
    std::function<QString(const QString&)> m_chooseFile;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QLineEdit* m_length = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace quillon
