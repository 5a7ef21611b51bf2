// DebugerUnitQtMemory: the debugger window's memory panel: the table model over a copy of the 64K
// and the delegate that draws the edit cursor. Internal to the debugger window's source files.
#pragma once

#include "core/HexText.h"
#include "debugger/DebugerUnit.h"
#include "machine/MainZXS.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>

#include <array>
#include <optional>

namespace quillon {

// Wraps hexText's std::string as a QString for the address and byte cells.
inline QString hexQText(unsigned value, int digits) {
    return QString::fromStdString(hexText(value, digits));
}

// The memory panel: the whole 64K in rows of 8, from a copy taken while the machine is parked.
// The last search's match is shown in the "info" colours, the edit cursor's digit highlighted.
class DebuggerMemoryModel final : public QAbstractTableModel {
  public:
    explicit DebuggerMemoryModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Copies all 65536 bytes through readByte. The unsigned counter can pass FFFFh and end the
    // loop. The whole table is then repainted.
    void take(const BankedMemory& memory) {
        for (unsigned a = 0; a < 0x10000; ++a)
            m_bytes[a] = memory.readByte(std::uint16_t(a));
        changed();
    }
    void setDecimal(bool on) {
        m_decimal = on;
        changed();
    }
    // Highlights length bytes from start; a length of 0 highlights nothing.
    void setHighlight(std::uint16_t start, std::size_t length) {
        m_highlightStart = start;
        m_highlightLength = length;
        changed();
    }
    void setCursor(std::optional<MemoryCursor> cursor) {
        m_cursor = cursor;
        changed();
    }
    // The subtraction wraps at 64K. With start FFFEh and length 4, addresses FFFEh, FFFFh, 0000h
    // and 0001h give 0 to 3 and are highlighted.
    bool highlighted(std::uint16_t address) const {
        return std::uint16_t(address - m_highlightStart) < m_highlightLength;
    }
    // The digit of the cursor in a cell, or -1.
    int cursorDigit(const QModelIndex& index) const {
        if (!m_cursor || index.column() < 1 || index.column() > 8)
            return -1;
        const unsigned address = unsigned(index.row()) * 8 + unsigned(index.column() - 1);
        return address == m_cursor->address ? m_cursor->digit : -1;
    }

    // 8192 rows of 8 bytes cover the 64K exactly. A valid parent gets no rows, which keeps the
    // model a flat table.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 8192; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 10; }
    // Highlighted byte cells take the tooltip palette colours. Column 0 shows the row's first
    // address as four hex digits or five zero-padded decimal digits. Byte cells show two hex or
    // three decimal digits. Column 9 shows bytes 20h to 7Eh as characters and any other byte as a
    // dot.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        const unsigned row = unsigned(index.row());
        const int column = index.column();
        if (role == Qt::BackgroundRole && column >= 1 && column <= 8 &&
            highlighted(std::uint16_t(row * 8 + unsigned(column - 1))))
            return QApplication::palette().toolTipBase();
        if (role == Qt::ForegroundRole && column >= 1 && column <= 8 &&
            highlighted(std::uint16_t(row * 8 + unsigned(column - 1))))
            return QApplication::palette().toolTipText();
        if (role != Qt::DisplayRole)
            return {};
        if (column == 0)
            return m_decimal ? QString("%1").arg(row * 8, 5, 10, QChar('0')) : hexQText(row * 8, 4);
        if (column <= 8) {
            const unsigned byte = m_bytes[row * 8 + unsigned(column - 1)];
            return m_decimal ? QString("%1").arg(byte, 3, 10, QChar('0')) : hexQText(byte, 2);
        }
        QString chars;
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint8_t b = m_bytes[row * 8 + i];
            chars += b >= 0x20 && b < 0x7F ? QChar(b) : QChar('.');
        }
        return chars;
    }
    // Only horizontal display headers get text. Column 1 carries "Value" and the other byte
    // columns stay blank.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        return section == 0   ? QString("Addr")
               : section == 9 ? QString("Chars")
               : section == 1 ? QString("Value")
                              : QString();
    }

  private:
    // Every setter reports the whole table as changed, so the view repaints everything it shows.
    void changed() { emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1)); }

    // All zero until the first take.
    std::array<std::uint8_t, 0x10000> m_bytes{};
    bool m_decimal = false;
    std::uint16_t m_highlightStart = 0;
    std::size_t m_highlightLength = 0;
    std::optional<MemoryCursor> m_cursor;
};

// Draws the edit cursor's digit in the highlight colours over the cell's ordinary drawing.
class MemoryCursorDelegate final : public QStyledItemDelegate {
  public:
    MemoryCursorDelegate(const DebuggerMemoryModel* model, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model) {}

    // For a cell without the cursor, the ordinary drawing is used. Otherwise the cell background
    // is drawn with its text removed. The text is then drawn one character at a time from the text
    // area's left edge, each in its own advance width, with the cursor's character on the
    // highlight colour.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int digit = m_model->cursorDigit(index);
        if (digit < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        // This fills plain.text from the model's display text, which is kept before being cleared
        // for the background pass.
        initStyleOption(&plain, index);
        const QString text = plain.text;
        plain.text.clear();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, option.widget);
        const QRect textRect =
            option.widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &plain, option.widget);
        const QFontMetrics metrics(option.font);
        // Saved and restored so the font and pen changes do not carry over to later cells.
        painter->save();
        painter->setFont(option.font);
        int x = textRect.x();
        for (int i = 0; i < text.size(); ++i) {
            const int w = metrics.horizontalAdvance(text[i]);
            const QRect cell(x, textRect.y(), w, textRect.height());
            if (i == digit) {
                painter->fillRect(cell, option.palette.highlight());
                painter->setPen(option.palette.color(QPalette::HighlightedText));
            } else {
                painter->setPen(option.palette.color(QPalette::Text));
            }
            painter->drawText(cell, Qt::AlignCenter, QString(text[i]));
            x += w;
        }
        painter->restore();
    }

  private:
    const DebuggerMemoryModel* m_model;
};

} // namespace quillon
