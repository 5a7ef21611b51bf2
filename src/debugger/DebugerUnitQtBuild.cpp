// DebugerUnitQt: the debugger window's build: its tool bars, panels and pop-up menu from their tables.
#include "core/HexText.h"
#include "core/NumberText.h"
#include "core/Z80Tables.h"
#include "debugger/BreakPropsUnit.h"
#include "debugger/BreakPropsUnitQt.h"
#include "debugger/DebugerUnit.h"
#include "debugger/DebugerUnitQt.h"
#include "debugger/DebugerUnitQtMemory.h"
#include "debugger/LoadCompareDataUnit.h"
#include "debugger/SaveDataUnit.h"
#include "debugger/SearchUnitQt.h"
#include "machine/MainZXS.h"
#include "video_sound/VideoOutUnit.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <cstdio>

namespace quillon {

namespace {

// One row of the tool-bar table, read by buildToolBars in table order, so the rows' order is the
// buttons' order on each bar. The row gives the command the button runs, its caption and tooltip,
// which bar takes it, whether a separator goes first, and whether it toggles.
struct ToolEntry {
    DebuggerCommand command;
    const char* text;
    const char* tip;
    bool memoryBar; // over the memory panel, else over the listing
    // When set, a separator is added to the chosen bar just before this button, so it starts a new
    // group on that bar.
    bool separatorBefore;
    // Marks the buttons that keep a checked state. The pop-up menu copies this flag and the
    // checked state from the button.
    bool checkable;
};
// clang-format off
constexpr ToolEntry kToolEntries[] = {
    // command                              text      tip                                memory sep    check
    {DebuggerCommand::Stop,               "Stop",   "Stop (F12)",                      false, false, false},
    {DebuggerCommand::PreviousBreakpoint, "<",      "Previous Break Point (<)",        false, false, false},
    {DebuggerCommand::ToggleBreakpoint,   "Break",  "Add/Remove Break Point (F2)",     false, false, false},
    {DebuggerCommand::NextBreakpoint,     ">",      "Next Break Point (>)",            false, false, false},
    {DebuggerCommand::StepInto,           "Into",   "Step Into (F7)",                  false, true,  false},
    {DebuggerCommand::StepOver,           "Over",   "Step Over (F8)",                  false, false, false},
    {DebuggerCommand::Run,                "Run",    "Run (F9)",                        false, true,  false},
    {DebuggerCommand::Trace,              "Trace",  "Trace (F10)",                     false, false, false},
    {DebuggerCommand::Back,               "Back",   "Back",                            false, true,  false},
    {DebuggerCommand::DecimalView,        "Dec",    "Decimal View",                    false, true,  true},
    {DebuggerCommand::Search,             "Search", "Search (Ctrl+'F',F3)",            true,  false, false},
    {DebuggerCommand::Edit,               "Edit",   "Edit (F4)",                       true,  false, true},
    {DebuggerCommand::Save,               "Save",   "Save (F5,Ctrl+'S')",              true,  false, false},
    {DebuggerCommand::Load,               "Load",   "Load/Compare (F6)",               true,  false, false},
    {DebuggerCommand::Assembler,          "Asm",    "Assembler",                       true,  false, false},
};

// The pop-up menu: each entry does what its tool-bar button does and is enabled with it; Find Next
// has no button.
struct PopupEntry {
    const char* text;            // nullptr: a separator
    std::optional<DebuggerCommand> command; // none: Find Next
};
// Read in order by buildPopupMenu. "&" marks the item's accelerator letter, and the text after the
// tab is shown as the item's shortcut. Every command listed here also has a row in kToolEntries,
// so action() finds a button for each item. Back and Assembler have buttons but no item.
const PopupEntry kPopupEntries[] = {
    {"Sto&p\tF12",                DebuggerCommand::Stop},
    {"&Previous Break Point\t.",  DebuggerCommand::PreviousBreakpoint},
    {"Set &Break Point\tF2",      DebuggerCommand::ToggleBreakpoint},
    {"&Next Break Point",         DebuggerCommand::NextBreakpoint},
    {nullptr,                     std::nullopt},
    {"Step &Into\tF7",            DebuggerCommand::StepInto},
    {"Step &Over\tF8",            DebuggerCommand::StepOver},
    {nullptr,                     std::nullopt},
    {"&Run\tF9",                  DebuggerCommand::Run},
    {"&Trace\tF10",               DebuggerCommand::Trace},
    {nullptr,                     std::nullopt},
    {"&Decimal View",             DebuggerCommand::DecimalView},
    {"&Find\tShift+F3",           DebuggerCommand::Search},
    {"Find Ne&xt\tF3",            std::nullopt},
    {"&Edit\tF4",                 DebuggerCommand::Edit},
    {"&Save\tF5",                 DebuggerCommand::Save},
    {"&Load/Compare\tF6",         DebuggerCommand::Load},
};
// clang-format on

} // namespace

// The order matters. buildToolBars fills m_actions and creates m_dataTools and m_memoryAddressBox.
// buildMemoryPanel then places m_dataTools, buildPopupMenu looks up those actions, and setTabOrder
// needs both address boxes.
DebuggerWindow::DebuggerWindow(DebuggerHost& host, QWidget* parent)
    : QWidget(parent, Qt::Window), m_host(host) {
    setWindowTitle("Debug Window");
    move(333, 176);
    // At this default size both tool bars are expected to show all their buttons, with none moved
    // into an overflow.
    resize(683, 488);
    // One fixed-pitch font for every panel, so the columns line up and the widths computed from
    // its metrics below hold for every line.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);

    // Two tool bars: the listing's at the top, the memory's over the memory panel.
    auto* listingBar = new QToolBar(this);
    // Only the listing bar goes into this layout. buildMemoryPanel puts the memory bar above the
    // memory table.
    m_dataTools = new QToolBar(this);
    buildToolBars(listingBar, m_dataTools, fixed);
    layout->addWidget(listingBar);

    // The splitter holds the listing beside the registers above, and the memory panel below.
    // Stretch factors 3 and 1 share out extra height in that ratio.
    m_split = new QSplitter(Qt::Vertical, this);
    auto* top = new QWidget(m_split);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(buildListingPanel(top, fixed), 1);
    // The register panel gets stretch 0, so all spare width goes to the listing.
    topLayout->addWidget(buildRegisterPanel(top, fixed), 0);
    m_split->addWidget(top);
    m_split->addWidget(buildMemoryPanel(m_split, m_dataTools, fixed));
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 1);
    layout->addWidget(m_split, 1);
    // Called only once every panel exists; the window opens in the not-running state.
    setRunningState(false);
    buildPopupMenu();

    m_traceTimer = new QTimer(this);
    // A zero interval fires whenever the event loop is idle. traceSlice therefore runs in slices,
    // and key presses such as F12 are handled between them.
    m_traceTimer->setInterval(0);
    connect(m_traceTimer, &QTimer::timeout, this, &DebuggerWindow::traceSlice);

    // The listing's address box comes first when the window takes the focus.
    setTabOrder(m_addressBox, m_memoryAddressBox);

    // Every key pressed in the window reaches its handler first, whichever child has the focus.
    qApp->installEventFilter(this);
}

// Both bars show text only, from kToolEntries. The memory address box is added first, so it sits
// at the left of the memory bar.
void DebuggerWindow::buildToolBars(QToolBar* listingBar, QToolBar* memoryBar, const QFont& fixed) {
    listingBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    memoryBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_memoryAddressBox = new QLineEdit(memoryBar);
    m_memoryAddressBox->setFont(fixed);
    m_memoryAddressBox->setToolTip("Memory address (Enter shows it)");
    // Room for six digits plus a margin. That covers four hex digits and five decimal digits, up
    // to "65535".
    m_memoryAddressBox->setFixedWidth(QFontMetrics(fixed).horizontalAdvance("000000") + 12);
    m_memoryAddressBox->setText("0000");
    connect(m_memoryAddressBox, &QLineEdit::returnPressed, this, [this] {
        bool ok = false;
        // The text is read in the base the view uses. "C000" in hex gives 49152, and "16384" in
        // decimal gives 4000h. Text that does not parse, or a value above FFFFh, is ignored and
        // left in the box.
        const unsigned value = m_memoryAddressBox->text().trimmed().toUInt(&ok, m_decimal ? 10 : 16);
        if (ok && value <= 0xFFFF)
            showMemoryAt(std::uint16_t(value));
    });
    memoryBar->addWidget(m_memoryAddressBox);
    for (const ToolEntry& entry : kToolEntries) {
        QToolBar* bar = entry.memoryBar ? memoryBar : listingBar;
        if (entry.separatorBefore)
            bar->addSeparator();
        QAction* action =
            bar->addAction(entry.text, this, [this, command = entry.command] { runCommand(command); });
        action->setToolTip(entry.tip);
        action->setCheckable(entry.checkable);
        // action(command) later looks buttons up in m_actions, which this loop fills, keyed by
        // command.
        m_actions[entry.command] = action;
    }
    // Runs after the loop because the Assembler button must exist first. It is enabled only when
    // the host offers an assembler.
    m_actions[DebuggerCommand::Assembler]->setEnabled(m_host.hasAssembler());
}

// The single dispatch point for tool-bar buttons. Pop-up items reach it by triggering the matching
// button. Decimal View and Edit flip the window's current flag rather than setting a fixed value.
void DebuggerWindow::runCommand(DebuggerCommand command) {
    switch (command) {
    case DebuggerCommand::Stop:
        stop();
        break;
    case DebuggerCommand::PreviousBreakpoint:
        previousBreakpoint();
        break;
    case DebuggerCommand::ToggleBreakpoint:
        toggleBreakpoint();
        break;
    case DebuggerCommand::NextBreakpoint:
        nextBreakpoint();
        break;
    case DebuggerCommand::StepInto:
        stepInto();
        break;
    case DebuggerCommand::StepOver:
        stepOver();
        break;
    case DebuggerCommand::Run:
        run();
        break;
    case DebuggerCommand::Trace:
        trace();
        break;
    case DebuggerCommand::Back:
        back();
        break;
    case DebuggerCommand::DecimalView:
        setDecimal(!m_decimal);
        break;
    case DebuggerCommand::Search:
        find();
        break;
    case DebuggerCommand::Edit:
        setEditMode(!m_editMode);
        break;
    case DebuggerCommand::Save:
        saveBlock();
        break;
    case DebuggerCommand::Load:
        loadBlock();
        break;
    case DebuggerCommand::Assembler:
        m_host.showAssembler();
        break;
    }
}

// The panel has an address row (the address box and four stepping buttons) above the disassembly
// list, which takes all the height left.
QWidget* DebuggerWindow::buildListingPanel(QWidget* parent, const QFont& fixed) {
    auto* panel = new QWidget(parent);
    auto* listingColumn = new QVBoxLayout(panel);
    listingColumn->setContentsMargins(0, 0, 0, 0);
    auto* addressRow = new QHBoxLayout;
    m_addressBox = new QLineEdit(panel);
    m_addressBox->setFont(fixed);
    m_addressBox->setFixedWidth(QFontMetrics(fixed).horizontalAdvance("000000") + 12);
    connect(m_addressBox, &QLineEdit::returnPressed, this, [this] {
        const QString text = m_addressBox->text().trimmed();
        bool ok = false;
        // Same parsing rule as the memory address box: hex or decimal by view, and only values 0
        // to FFFFh are accepted.
        const unsigned value = text.toUInt(&ok, m_decimal ? 10 : 16);
        if (ok && value <= 0xFFFF)
            ShowListingAt(std::uint16_t(value), true);
    });
    addressRow->addWidget(m_addressBox);
    // Captures panel and addressRow by reference, so it is valid only while this function runs,
    // which is the only place it is used.
    const auto navigation = [&](const QString& text, const QString& tip, auto slot) {
        auto* button = new QToolButton(panel);
        button->setText(text);
        button->setToolTip(tip);
        connect(button, &QToolButton::clicked, this, slot);
        addressRow->addWidget(button);
    };
    navigation("\u21DE", "Page up (Page Up)", [this] { pageUp(); });
    // The uint16 cast wraps 0000h back to FFFFh. Starting one byte earlier can change how the
    // following bytes decode into instructions.
    navigation("-1", "One byte back", [this] { ShowListingAt(std::uint16_t(m_listingAddress - 1)); });
    navigation("+", "One instruction forward", [this] {
        // Finds the first line after the top that is not a name line and whose address differs
        // from the top address. With a NOP at 8000h the listing moves to 8001h. If no line
        // qualifies, nothing happens.
        for (std::size_t i = 1; i < m_listing.size(); ++i) {
            if (!m_listing[i].name && m_listing[i].address != m_listingAddress) {
                ShowListingAt(m_listing[i].address);
                return;
            }
        }
    });
    navigation("\u21DF", "Page down (Page Down)", [this] { pageDown(); });
    addressRow->addStretch(1);
    listingColumn->addLayout(addressRow);
    m_listView = new QListWidget(panel);
    m_listView->setFont(fixed);
    // Room for an instruction line with its names.
    m_listView->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QString(44, '0')));
    m_listView->setIconSize(QSize(10, 10));
    m_listView->setSelectionMode(QAbstractItemView::NoSelection);
    // The listing's first line is the address box's address: a click on the half-shown last line
    // must not scroll it away.
    m_listView->setAutoScroll(false);
    // Mouse events on a list arrive at its viewport, not at the list itself. This filter lets the
    // window's eventFilter see clicks on the listing.
    m_listView->viewport()->installEventFilter(this);
    listingColumn->addWidget(m_listView, 1);
    return panel;
}

QWidget* DebuggerWindow::buildRegisterPanel(QWidget* parent, const QFont& fixed) {
    auto* registerPanel = new QWidget(parent);
    // Maximum horizontal policy: the panel never grows past its size hint, so widening the window
    // widens only the listing.
    registerPanel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* registers = new QGridLayout(registerPanel);
    registers->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    // The fields fill columns of seven. Field n goes to row n%7, with its label in column (n/7)*2
    // and its edit next to it. Index 8, for example, lands in row 1, columns 2 and 3.
    for (const RegisterField& field : kRegisterFields) {
        const char* name = field.name;
        auto* label = new QLabel(QString(" ") + name, registerPanel);
        auto* edit = new QLineEdit(registerPanel);
        edit->setFont(fixed);
        edit->setMaximumWidth(64);
        registers->addWidget(label, row % 7, (row / 7) * 2);
        registers->addWidget(edit, row % 7, (row / 7) * 2 + 1);
        // Register, flag and state edits all share m_registers and m_registerLabels, keyed by
        // their shown name, so names must differ across the groups. registerEdited receives the
        // same key.
        m_registers[name] = edit;
        m_registerLabels[name] = label;
        // editingFinished fires on Return or when the edit loses the focus.
        connect(edit, &QLineEdit::editingFinished, this,
                [this, key = QString(name)] { registerEdited(key); });
        ++row;
    }
    auto* flags = new QGridLayout;
    int flagIndex = 0;
    // Four flags per row: flag k goes to row k/4, columns (k%4)*2 and the one after. Index 5 lands
    // in row 1, columns 2 and 3. Each edit holds one character.
    for (const z80::FlagName& flagName : z80::kFlagNames) {
        const char* flag = flagName.name;
        auto* label = new QLabel(flag, registerPanel);
        auto* edit = new QLineEdit(registerPanel);
        edit->setMaximumWidth(22);
        edit->setMaxLength(1);
        flags->addWidget(label, flagIndex / 4, (flagIndex % 4) * 2);
        flags->addWidget(edit, flagIndex / 4, (flagIndex % 4) * 2 + 1);
        ++flagIndex;
        m_registers[flag] = edit;
        m_registerLabels[flag] = label;
        connect(edit, &QLineEdit::editingFinished, this,
                [this, key = QString(flag)] { registerEdited(key); });
    }
    // The flag grid goes under the seven register rows, spanning four columns.
    registers->addLayout(flags, 7, 0, 1, 4);
    int column = 0;
    auto* state = new QGridLayout;
    // Three fields per row. The seven fields take rows 0 to 2, with TState, at index 6, alone in
    // row 2, columns 0 and 1. That leaves row 2, column 3 free for Elapsed.
    for (const char* field : {"ROM", "RAM", "Video", "IFF1", "IFF2", "IM", "TState"}) {
        auto* label = new QLabel(QString(" ") + field, registerPanel);
        auto* edit = new QLineEdit(registerPanel);
        // Comparing with a string_view compares the characters, not the pointers.
        edit->setMaximumWidth(field == std::string_view("TState") ? 56 : 28);
        // The paging fields can be typed into while 128K paging is in use (each refresh decides).
        edit->setReadOnly(std::string_view(field) == "TState");
        state->addWidget(label, column / 3, (column % 3) * 2);
        state->addWidget(edit, column / 3, (column % 3) * 2 + 1);
        m_registers[field] = edit;
        m_registerLabels[field] = label;
        connect(edit, &QLineEdit::editingFinished, this,
                [this, key = QString(field)] { registerEdited(key); });
        ++column;
    }
    // The T-states since the last refresh: a long trace runs into ten digits.
    auto* elapsed = new QLineEdit(registerPanel);
    elapsed->setReadOnly(true);
    elapsed->setFont(fixed);
    // Width for ten digits plus a margin.
    elapsed->setFixedWidth(QFontMetrics(fixed).horizontalAdvance(QString(10, '0')) + 12);
    state->addWidget(elapsed, 2, 3, 1, 3);
    m_registers["Elapsed"] = elapsed;
    registers->addLayout(state, 8, 0, 1, 4);
    // Row 9, below all the groups, absorbs any extra height, so the fields stay packed at the top.
    registers->setRowStretch(9, 1);
    // Compact rows: the memory panel below keeps room for a useful number of lines.
    registers->setVerticalSpacing(1);
    flags->setVerticalSpacing(1);
    state->setVerticalSpacing(1);
    // This runs after all groups are added, so every edit in the map gets the same fixed height,
    // Elapsed included.
    const int rowHeight = QFontMetrics(fixed).height() + 6;
    for (const auto& [name, edit] : m_registers)
        edit->setFixedHeight(rowHeight);
    return registerPanel;
}

// The memory bar becomes the panel's header, with no spacing above the table. The model's parent
// is the window, and the view and delegate read from it.
QWidget* DebuggerWindow::buildMemoryPanel(QWidget* parent, QToolBar* memoryBar, const QFont& fixed) {
    m_memoryModel = new DebuggerMemoryModel(this);
    auto* dataPanel = new QWidget(parent);
    auto* dataLayout = new QVBoxLayout(dataPanel);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    dataLayout->setSpacing(0);
    dataLayout->addWidget(memoryBar);
    m_memoryView = new QTableView(dataPanel);
    dataLayout->addWidget(m_memoryView, 1);
    m_memoryView->setModel(m_memoryModel);
    m_memoryView->setFont(fixed);
    m_memoryView->verticalHeader()->hide();
    // Fixed widths from the font: measuring 8192 rows' contents at every refresh would make each
    // step crawl.
    m_memoryView->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    {
        const QFontMetrics metrics(fixed);
        const int digit = metrics.horizontalAdvance('0');
        // Column widths are set from the digit width. The address column takes six digits; each
        // byte column takes three, enough for decimal "255"; the chars column takes eight
        // characters.
        m_memoryView->setColumnWidth(0, digit * 6 + 8);
        for (int byteColumn = 1; byteColumn <= 8; ++byteColumn)
            m_memoryView->setColumnWidth(byteColumn, digit * 3 + 8);
        // The first byte's column carries the heading "Value".
        const int heading =
            QFontMetrics(m_memoryView->horizontalHeader()->font()).horizontalAdvance("Value") + 12;
        // Column 1 is widened if its "Value" heading is wider than three digits.
        m_memoryView->setColumnWidth(1, std::max(digit * 3 + 8, heading));
        m_memoryView->setColumnWidth(9, digit * 8 + 12);
    }
    // Rows are just taller than the font, so more lines fit in the panel.
    m_memoryView->verticalHeader()->setDefaultSectionSize(QFontMetrics(fixed).height() + 2);
    // The delegate asks the model which cell holds the edit cursor. It is parented to the view,
    // which owns it.
    m_memoryView->setItemDelegate(new MemoryCursorDelegate(m_memoryModel, m_memoryView));
    return dataPanel;
}

// Each pop-up item mirrors a tool-bar button. Triggering the item triggers the button, so the
// command runs through the button's own connection. Find Next alone connects straight to findNext.
void DebuggerWindow::buildPopupMenu() {
    m_popup = new QMenu(this);
    // The item/button pairs are copied into the aboutToShow handler and live on in it.
    std::vector<std::pair<QAction*, QAction*>> mirrored;
    for (const PopupEntry& entry : kPopupEntries) {
        if (entry.text == nullptr) {
            m_popup->addSeparator();
            continue;
        }
        QAction* item = m_popup->addAction(QString::fromUtf8(entry.text));
        if (!entry.command) {
            connect(item, &QAction::triggered, this, &DebuggerWindow::findNext);
            continue;
        }
        // Requires buildToolBars to have run, since the button is looked up in m_actions.
        QAction* button = action(*entry.command);
        item->setCheckable(button->isCheckable());
        // The button is the connection's context object, so the connection ends if the button is
        // destroyed.
        connect(item, &QAction::triggered, button, [button] { button->trigger(); });
        mirrored.emplace_back(item, button);
    }
    // Each item's enabled and checked state is copied from its button just before the menu opens,
    // rather than kept in step continuously.
    connect(m_popup, &QMenu::aboutToShow, this, [mirrored] {
        for (const auto& [item, button] : mirrored) {
            item->setEnabled(button->isEnabled());
            item->setChecked(button->isChecked());
        }
    });
}

// Removes every connection from each edit in m_registers to this window, including the
// editingFinished handlers.
DebuggerWindow::~DebuggerWindow() {
    // The edits lose their focus while the children go, after this part of the window is gone:
    // they must not reach it any more.
    for (const auto& [name, edit] : m_registers)
        QObject::disconnect(edit, nullptr, this, nullptr);
}

} // namespace quillon
