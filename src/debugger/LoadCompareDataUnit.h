// LoadCompareDataUnit: the debugger's "FormLoad / Compare Data Block" dialog. A raw file is shown
// in rows of 8 bytes against the memory at the start address: a byte that differs is red with the
// memory's byte beside it in blue. "Load" writes the file into memory; "Next Difference" selects
// the next row that differs.
#pragma once

#include "debugger/SearchUnit.h"

#include <QDialog>

#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quillon {

class LoadCompareDialog final : public QDialog {
    Q_OBJECT
  public:
    // withMemory runs a call with the machine parked, memory as the processor sees it; false when
    // it could not be parked. loaded follows a load (the debugger's panels and the screen).
    using MemoryCall = std::function<bool(const std::function<void(const MemoryAccess&)>&)>;
    LoadCompareDialog(MemoryCall withMemory, std::function<void()> loaded, QWidget* parent);

    // Reads a file whole into the list (a file over 64K is taken as empty, and said so); a name
    // starting with four hex digits and "-" sets the start address. false with the reason when it
    // could not be read.
    bool openFile(const QString& path, QString* error = nullptr);
    // Memory read again (each time the dialog is shown).
    void takeMemory();
    void load();
    // Selects the next row (after the selected one, wrapping) whose bytes differ from memory.
    void nextDifference();

    std::uint16_t start() const;
    int selectedRow() const;
    int rowCount() const;
    bool rowDiffers(int row) const;
    const std::vector<std::uint8_t>& fileBytes() const { return m_file; }
    QLineEdit* fileField() const { return m_fileField; }
    QLineEdit* startField() const { return m_startField; }
    QListWidget* dataList() const { return m_list; }
    QLabel* statusLabel() const { return m_status; }

  private:
    class RowPainter;
    void browse();
    void rebuildRows();

    MemoryCall m_withMemory;
    std::function<void()> m_loaded;
    std::vector<std::uint8_t> m_file;
    std::array<std::uint8_t, 0x10000> m_memory{};
    QLineEdit* m_fileField = nullptr;
    QLineEdit* m_startField = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_load = nullptr;
};

} // namespace quillon
