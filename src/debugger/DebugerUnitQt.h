// DebugerUnitQt: the "Debug Window". The listing around PC with breakpoint marks and pass counts,
// every register, the paging state and a memory dump of the whole 64K; it stops and runs the
// machine, steps into and over, sets and finds breakpoints, follows addresses, and shows numbers
// in hex or decimal.
//
// The window touches the machine only through its host's access call, which parks it first and
// says whether it could: the window keeps no reference to the machine. A trace runs a slice at a
// time from a timer, so that the window's events (F12 among them) come between slices.
#pragma once

#include "core/Quilunit.h"
#include "debugger/BreakPropsUnit.h"
#include "debugger/DebugerUnit.h"
#include "debugger/DisasmUnit.h"
#include "debugger/SearchUnit.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QFont;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QSplitter;
class QTableView;
class QTimer;
class QToolBar;

namespace quillon {

class Spectrum;
class BreakPropsDialog;
class DebuggerMemoryModel;
class SearchDialog;
class SaveDataDialog;
class LoadCompareDialog;

// The commands of the window's tool bars and pop-up menu.
enum class DebuggerCommand {
    Stop,
    PreviousBreakpoint,
    ToggleBreakpoint,
    NextBreakpoint,
    StepInto,
    StepOver,
    Run,
    Trace,
    Back,
    DecimalView,
    Search,
    Edit,
    Save,
    Load,
    Assembler,
};

// What the debugger window needs of its owner.
class DebuggerHost {
  public:
    virtual ~DebuggerHost() = default;
    // Pauses the machine (when it runs) and runs the call with it parked; false when it could not
    // be parked.
    virtual bool withMachine(const std::function<void(Spectrum&)>& call) = 0;
    // Stops the machine and keeps it stopped (Stop, and before a step).
    virtual void pause() = 0;
    // Lets the machine run (Run, Step Over).
    virtual void resume() = 0;
    // Where the Trace command writes its log.
    virtual std::filesystem::path traceLog() const = 0;
    // The emulated screen is drawn again (after a step).
    virtual void screenChanged() {}
    // The assembler window (the button is disabled without one).
    virtual bool hasAssembler() const { return false; }
    virtual void showAssembler() {}
    // The window was shown or hidden (the fast block instructions are off while it shows).
    virtual void shownOrHidden() {}
    // A message for the status line (a trace log that cannot be written).
    virtual void status(const QString& message) { (void)message; }
};

class DebuggerWindow final : public QWidget {
    Q_OBJECT
  public:
    // The host outlives the window.
    DebuggerWindow(DebuggerHost& host, QWidget* parent);
    ~DebuggerWindow() override;

    // After a stop (pause, breakpoint, step): registers, memory and the listing at PC.
    void refresh();
    // The machine stopped by itself or was paused: the stopped state (temporary breakpoints go).
    void stopped();
    // The main window paused, resumed or changed the machine (changed: reset, model, snapshot):
    // the tool bar follows, and a stopped machine is shown as it is now. A trace keeps its state.
    void followMachine(bool running, bool changed);

    void stop();
    void stepInto();
    void stepOver();
    void run();
    // Trace (F10): the Trace record's dialog, then one instruction after another until its rules
    // stop (or F12), logging to "Trace.log" when asked.
    void trace();
    // A running trace ends after its current instruction; when the program closes, nothing is
    // shown afterwards.
    void endTrace(bool programClosing = false);
    // Find (Ctrl+F): the search dialog; Find Next (F3): again from after the last match.
    void find();
    void findNext();
    // The memory search from an address; true when the pattern was found.
    bool searchFrom(std::uint16_t from);
    std::uint16_t lastMatch() const { return m_lastMatch; }
    bool tracing() const { return m_tracing; }
    BreakpointRecord& traceRecord() { return m_traceRecord; }
    void toggleBreakpoint();
    // The breakpoint properties of an address (a breakpoint is set there first when none is).
    void editBreakpoint(std::uint16_t address);
    void previousBreakpoint();
    void nextBreakpoint();
    void back();
    // The listing's page buttons (also Page Up and Page Down).
    void pageUp();
    void pageDown();
    void setDecimal(bool on);
    bool decimal() const { return m_decimal; }
    bool running() const { return m_running; }

    // The listing at an address (the address box follows); history as for a followed address.
    void ShowListingAt(std::uint16_t address, bool remember = false);
    std::uint16_t listingAddress() const { return m_listingAddress; }
    const std::vector<ListingLine>& listing() const { return m_listing; }
    QListWidget* listingView() const { return m_listView; }
    QLineEdit* registerEdit(const QString& name) const;
    // The memory panel's address field and its first row shown.
    QLineEdit* memoryAddressBox() const { return m_memoryAddressBox; }
    std::uint16_t memoryTopAddress() const;
    QAction* action(DebuggerCommand command) const;
    // The window's pop-up menu (the commands of both tool bars with their keys).
    QMenu* popupMenu() const { return m_popup; }

    // Memory edit mode (F4): a cursor over the memory panel's digits; typed digits are written.
    void setEditMode(bool on);
    bool editMode() const { return m_editMode; }
    MemoryCursor memoryCursor() const { return m_cursor; }
    void setMemoryCursor(MemoryCursor cursor);
    // Save (F5, Ctrl+S) and Load/Compare (F6): their dialogs, created on first use and kept.
    void saveBlock();
    void loadBlock();
    SaveDataDialog* saveDialog();
    LoadCompareDialog* loadDialog();
    // The memory panel's height ("DebuggerDataHeight").
    int dataHeight() const;
    void setDataHeight(int height);
    // The window's keys; true when the key was the window's. Every key pressed while the window
    // (or a widget in it) has the focus comes here first.
    bool handleKey(QKeyEvent* event);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The window's parts, built in this order by the constructor.
    void buildToolBars(QToolBar* listingBar, QToolBar* memoryBar, const QFont& fixed);
    QWidget* buildListingPanel(QWidget* parent, const QFont& fixed);
    QWidget* buildRegisterPanel(QWidget* parent, const QFont& fixed);
    QWidget* buildMemoryPanel(QWidget* parent, QToolBar* memoryBar, const QFont& fixed);
    void buildPopupMenu();
    void runCommand(DebuggerCommand command);
    void buildListing(const Spectrum& s, std::uint16_t address, bool keepPrevious);
    void repaintListing(const Spectrum& s);
    void refreshRegisters(const Spectrum& s, bool afterStep);
    void setRunningState(bool running);
    void updateBreakpointButtons(const Spectrum& s);
    // One slice of a running trace, from its timer; the end of a trace.
    void traceSlice();
    void finishTrace();
    void tell(const std::string& message);
    // The memory panel from an address at its top.
    void showMemoryAt(std::uint16_t address);
    void registerEdited(const QString& name);
    void pagingEdited(const QString& name, int value);
    bool editKey(QKeyEvent* event);
    void writeAtCursor(std::uint8_t value);
    int memoryPageRows() const;
    QString number(unsigned value, int hexDigits) const;
    int visibleLines() const;

    DebuggerHost& m_host;
    bool m_decimal = false;
    bool m_running = false;
    bool m_refreshing = false;
    bool m_afterStep = false;
    bool m_resumedByDebugger = false;
    bool m_tracing = false;
    bool m_closing = false;
    // The Trace record's dialog, kept so that its log choices stay as they were set.
    BreakPropsDialog* m_traceDialog = nullptr;
    TraceRun m_traceRun;
    QTimer* m_traceTimer = nullptr;
    QElapsedTimer m_sinceTraceRefresh;
    QString m_titleBeforeTrace;
    SearchDialog* m_searchDialog = nullptr;
    SaveDataDialog* m_saveDialog = nullptr;
    LoadCompareDialog* m_loadDialog = nullptr;
    bool m_editMode = false;
    MemoryCursor m_cursor;
    // Until a stored height says otherwise, room for about eight rows of memory.
    int m_wantedDataHeight = 170;
    SearchPattern m_pattern;
    std::uint16_t m_lastMatch = 0xFFFF;
    // The Trace command's stop rules; its key marks no address.
    BreakpointRecord m_traceRecord = [] {
        BreakpointRecord record;
        record.key = kTraceRecordKey;
        return record;
    }();
    // The machine's T-state clock at the last refresh (at a trace's start while it runs).
    std::int64_t m_lastClock = 0;
    std::uint16_t m_listingAddress = 0;
    std::vector<ListingLine> m_listing;
    // The index registers the listing's (IX+d) and (IY+d) addresses were worked out with.
    std::uint16_t m_listingIx = 0;
    std::uint16_t m_listingIy = 0;
    std::vector<std::uint8_t> m_listingCopy;
    std::vector<std::uint16_t> m_history;
    std::vector<std::uint16_t> m_temporary;
    std::map<QString, QString> m_lastRegisterTexts;

    QLineEdit* m_addressBox = nullptr;
    QLineEdit* m_memoryAddressBox = nullptr;
    QListWidget* m_listView = nullptr;
    QSplitter* m_split = nullptr;
    QMenu* m_popup = nullptr;
    QToolBar* m_dataTools = nullptr;
    QTableView* m_memoryView = nullptr;
    DebuggerMemoryModel* m_memoryModel = nullptr;
    std::map<QString, QLineEdit*> m_registers;
    std::map<QString, QLabel*> m_registerLabels;
    std::map<DebuggerCommand, QAction*> m_actions;
};

} // namespace quillon
