// DebugerUnitQt: the debugger window.
#include "debugger/DebugerUnitQt.h"

#include "core/HexText.h"
#include "core/NumberText.h"
#include "core/Z80Tables.h"
#include "debugger/BreakPropsUnit.h"
#include "debugger/BreakPropsUnitQt.h"
#include "debugger/DebugerUnit.h"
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

// The mark of a breakpoint in the listing: red for a plain one, orange with a count or conditions.
QIcon markIcon(bool special) {
    // The 8-pixel circle sits 1 pixel in from each edge of a transparent 10x10 pixmap, the same
    // size as the empty icon repaintListing gives unmarked lines.
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(special ? QColor(0xE0, 0x80, 0x00) : QColor(0xD0, 0x20, 0x20));
    p.drawEllipse(QRectF(1, 1, 8, 8));
    return QIcon(pixmap);
}

} // namespace

// Returns nullptr for a name with no edit. refreshRegisters dereferences the paging and Elapsed
// edits unchecked, so those must exist.
QLineEdit* DebuggerWindow::registerEdit(const QString& name) const {
    const auto it = m_registers.find(name);
    return it == m_registers.end() ? nullptr : it->second;
}

// Returns nullptr for an unregistered command. updateBreakpointButtons and setRunningState use the
// result unchecked, so their commands must be registered.
QAction* DebuggerWindow::action(DebuggerCommand command) const {
    const auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

// Decimal view zero-pads to 5 digits for 4-hex-digit values and to 3 for 2-digit ones, so 8000h
// shows "32768" and 10 shows "010".
QString DebuggerWindow::number(unsigned value, int hexDigits) const {
    if (m_decimal)
        return QString("%1").arg(value, hexDigits == 4 ? 5 : 3, 10, QChar('0'));
    return hexQText(value, hexDigits);
}

int DebuggerWindow::visibleLines() const {
    // Each row is the font's height plus 2 pixels, and the count is rounded down and never below
    // 1. Example: a 300-pixel viewport with a 13-pixel font gives 300 / 15 = 20 lines.
    const int rowHeight = std::max(1, QFontMetrics(m_listView->font()).height() + 2);
    return std::max(1, m_listView->viewport()->height() / rowHeight);
}

void DebuggerWindow::buildListing(const Spectrum& s, std::uint16_t address, bool keepPrevious) {
    DisasmSource source;
    const Z80Machine& machine = s.machine();
    const BankedMemory& memory = s.memory();
    // The lambda holds memory by reference, so source is only valid during this call.
    source.read = [&memory](std::uint16_t a) { return memory.readByte(a); };
    source.ix = machine.ix();
    source.iy = machine.iy();
    // A 48K model reports ROM 1, as the ROM field in refreshRegisters does.
    source.romField = memory.isPaged() ? memory.rom() : 1;
    // The old listing is copied before m_listing is replaced, because DisassembleListing receives
    // it alongside the new one.
    const std::vector<ListingLine> previous = keepPrevious ? m_listing : std::vector<ListingLine>{};
    std::vector<ListingLine> lines;
    DisassembleListing(lines, previous, address, kNoListingBound, 0, source);
    m_listing = std::move(lines);
    m_listingAddress = address;
    m_listingIx = source.ix;
    m_listingIy = source.iy;
    // Snapshots 400 bytes from address, wrapping at FFFFh. refresh compares them, and the saved IX
    // and IY, to know when the listing is stale.
    m_listingCopy.clear();
    for (unsigned i = 0; i < 400; ++i)
        m_listingCopy.push_back(memory.readByte(std::uint16_t(address + i)));
}

// Rebuilds every item from m_listing, so item row i always matches m_listing[i], which eventFilter
// relies on.
void DebuggerWindow::repaintListing(const Spectrum& s) {
    m_addressBox->setText(number(m_listingAddress, 4));
    m_listView->clear();
    const BankedMemory& memory = s.memory();
    const Z80Machine& machine = s.machine();
    for (const ListingLine& line : m_listing) {
        QString text = QString::fromStdString(showListingLine(line, m_decimal).text);
        auto* item = new QListWidgetItem;
        if (line.name) {
            item->setForeground(Qt::blue);
        } else if (memory.hasBreakpoint(line.address)) {
            const BreakpointRecord* record = machine.findBreakpoint(line.address);
            // The icon is orange when the record has a stop count or active conditions. The pass
            // count is appended when it is nonzero or conditions are active.
            const bool special = record && (record->stopCount != 0 || record->conditionsActive);
            item->setIcon(markIcon(special));
            if (record && (record->passCount != 0 || record->conditionsActive))
                text = QString::fromStdString(listingLineWithCount(text.toStdString(), record->passCount));
        } else {
            // Unmarked lines get a blank icon of the same size, so every item reserves the icon
            // width that eventFilter subtracts when it turns a click into a text column.
            QPixmap empty(10, 10);
            empty.fill(Qt::transparent);
            item->setIcon(QIcon(empty));
        }
        // Name lines are never highlighted, even when they share PC's address.
        if (!line.name && line.address == machine.pc()) {
            item->setBackground(palette().highlight());
            item->setForeground(palette().highlightedText());
        }
        item->setText(text);
        m_listView->addItem(item);
    }
    m_listView->scrollToTop();
}

void DebuggerWindow::ShowListingAt(std::uint16_t address, bool remember) {
    // The address shown before the jump is pushed, so back() returns to it.
    if (remember)
        m_history.push_back(m_listingAddress);
    m_host.withMachine([&](Spectrum& s) {
        buildListing(s, address, true);
        repaintListing(s);
    });
    if (QAction* backAction = action(DebuggerCommand::Back))
        backAction->setEnabled(!m_history.empty());
}

// m_refreshing stays true while the edits are filled, and registerEdited returns early while it is
// set, so setText here is never taken as a user edit.
void DebuggerWindow::refreshRegisters(const Spectrum& s, bool afterStep) {
    m_refreshing = true;
    const Z80Machine& m = s.machine();
    const Z80Registers r = m.registers();
    const BankedMemory& memory = s.memory();
    std::map<QString, QString> texts{
        {"IFF1", QString::number(r.iff1)},
        {"IFF2", QString::number(r.iff2)},
        {"IM", QString::number(r.im)},
        {"ROM", QString::number(memory.isPaged() ? memory.rom() : 1)},
        {"RAM", QString::number(memory.isPaged() ? memory.ramBank() : 0)},
        {"Video", QString::number(memory.isPaged() ? memory.screen() : 0)},
        {"TState", QString::number(s.video().framePosition(m))},
    };
    for (const RegisterField& field : kRegisterFields)
        texts[field.name] = number(registerValue(r, field), field.digits);
    for (const z80::FlagName& flag : z80::kFlagNames)
        texts[flag.name] = QString::number((r.af & flag.mask) != 0 ? 1 : 0);
    for (const auto& [name, text] : texts) {
        if (QLineEdit* edit = registerEdit(name))
            edit->setText(text);
        // After a single step a register that changed has a red label.
        if (QLabel* label = m_registerLabels.count(name) ? m_registerLabels[name] : nullptr) {
            // A change is judged on the shown text against the previous refresh. Calls with
            // afterStep false, such as from setDecimal, never colour a label, even though the base
            // changed.
            const bool changed = afterStep && m_lastRegisterTexts.count(name) && m_lastRegisterTexts[name] != text;
            label->setStyleSheet(changed ? "color: red" : "");
        }
    }
    m_lastRegisterTexts = texts;
    for (const char* paging : {"ROM", "RAM", "Video"})
        registerEdit(paging)->setReadOnly(!memory.isPaged());
    // The T-states since the last refresh, after a step or at the stop of a run the window began.
    const std::int64_t clock = s.video().tstateClock(m);
    // Elapsed shows the T-states since m_lastClock after a step, after a run or Step Over the
    // window began, and during or at the end of a trace. Otherwise the field is blank.
    const long long elapsed = clock - m_lastClock;
    registerEdit("Elapsed")->setText(afterStep || m_resumedByDebugger || m_tracing ? QString::number(elapsed)
                                                                                   : QString());
    m_resumedByDebugger = false;
    // A trace counts from its start.
    if (!m_tracing)
        m_lastClock = clock;
    // The memory model takes a fresh view on every refresh.
    m_memoryModel->take(memory);
    m_refreshing = false;
}

void DebuggerWindow::refresh() {
    bool afterStep = false;
    // The swap reads m_afterStep and clears it in one move, so only the first refresh after a step
    // marks changed registers.
    std::swap(afterStep, m_afterStep);
    m_host.withMachine([&](Spectrum& s) {
        refreshRegisters(s, afterStep);
        const BankedMemory& memory = s.memory();
        // A copy that is not exactly 400 bytes means no listing was built yet, which counts as
        // changed.
        bool codeChanged = m_listingCopy.size() != 400;
        for (unsigned i = 0; i < m_listingCopy.size() && !codeChanged; ++i)
            codeChanged = memory.readByte(std::uint16_t(m_listingAddress + i)) != m_listingCopy[i];
        // An (IX+d) or (IY+d) line shows the address its register gave when the listing was made.
        const Z80Machine& machine = s.machine();
        bool indexMoved = false;
        for (const ListingLine& line : m_listing) {
            if (line.indexed && (line.indexed->index == IndexRegister::IX ? machine.ix() != m_listingIx
                                                                          : machine.iy() != m_listingIy))
                indexMoved = true;
        }
        // PC in view: the listing moves when PC is not among its first lines.
        const std::uint16_t pc = machine.pc();
        bool inView = false;
        const int lines = visibleLines();
        for (int i = 0; i < int(m_listing.size()) && i < lines; ++i)
            inView = inView || (!m_listing[std::size_t(i)].name && m_listing[std::size_t(i)].address == pc);
        // PC out of the first visibleLines lines, or an empty listing, restarts the listing at PC.
        // Otherwise a code or index change rebuilds it at the same start. Example: a listing at
        // 8000h with PC at 8003h on its second line stays where it is.
        if (!inView || m_listing.empty())
            buildListing(s, pc, false);
        else if (codeChanged || indexMoved)
            buildListing(s, m_listingAddress, false);
        repaintListing(s);
        updateBreakpointButtons(s);
    });
}

void DebuggerWindow::updateBreakpointButtons(const Spectrum& s) {
    const bool any = !s.machine().breakpoints().empty();
    action(DebuggerCommand::PreviousBreakpoint)->setEnabled(any);
    action(DebuggerCommand::NextBreakpoint)->setEnabled(any);
}

// When the machine stops with Step Over's temporary breakpoints pending, they are removed. The
// list is swapped out first, so m_temporary is already empty and a second stop cannot remove them
// again.
void DebuggerWindow::setRunningState(bool running) {
    m_running = running;
    action(DebuggerCommand::Stop)->setEnabled(running);
    action(DebuggerCommand::StepInto)->setEnabled(!running);
    action(DebuggerCommand::StepOver)->setEnabled(!running);
    action(DebuggerCommand::Run)->setEnabled(!running);
    action(DebuggerCommand::Trace)->setEnabled(!running);
    action(DebuggerCommand::Back)->setEnabled(!m_history.empty());
    if (!running && !m_temporary.empty()) {
        std::vector<std::uint16_t> temporary;
        temporary.swap(m_temporary);
        m_host.withMachine([&](Spectrum& s) { removeTemporaryBreakpoints(s.machine(), temporary); });
    }
}

void DebuggerWindow::stopped() {
    setRunningState(false);
    refresh();
}

// Ignored while tracing, because the trace drives the running state itself. A run is applied once.
// A stop refreshes only when the window thought the machine was running or changed is true.
void DebuggerWindow::followMachine(bool running, bool changed) {
    if (m_tracing)
        return;
    if (running) {
        if (!m_running)
            setRunningState(true);
        return;
    }
    if (m_running || changed)
        stopped();
}

void DebuggerWindow::stop() {
    if (m_tracing) {
        // The trace loop ends after its current instruction.
        endTrace();
        return;
    }
    m_host.pause();
    stopped();
}

void DebuggerWindow::stepInto() {
    // A trace steps the machine itself; F12 ends it.
    if (m_tracing)
        return;
    // The machine is paused before it is stepped, and leaving the running state also removes any
    // pending Step Over breakpoints.
    m_host.pause();
    if (m_running)
        setRunningState(false);
    m_host.withMachine([](Spectrum& s) { debuggerStepInto(s.machine()); });
    m_afterStep = true;
    refresh();
    m_host.screenChanged();
}

void DebuggerWindow::stepOver() {
    if (m_tracing)
        return;
    m_host.pause();
    if (m_running)
        setRunningState(false);
    std::optional<std::vector<std::uint16_t>> temporary;
    m_host.withMachine([&](Spectrum& s) { temporary = debuggerStepOver(s.machine()); });
    // nullopt means the instruction was stepped completely, so the window refreshes like a Step
    // Into. An empty list still resumes the machine, relying on the breakpoints already set.
    if (!temporary) {
        m_afterStep = true;
        refresh();
        m_host.screenChanged();
        return;
    }
    m_temporary = std::move(*temporary);
    // The flag makes the refresh at the coming stop show Elapsed.
    m_resumedByDebugger = true;
    setRunningState(true);
    m_host.resume();
}

void DebuggerWindow::run() {
    if (m_tracing)
        return;
    m_resumedByDebugger = true;
    setRunningState(true);
    m_host.resume();
}

void DebuggerWindow::trace() {
    if (m_tracing)
        return;
    m_host.pause();
    if (m_traceDialog == nullptr)
        m_traceDialog = new BreakPropsDialog(m_traceRecord, kTraceCaption, {}, 1, true, this);
    m_traceDialog->load();
    if (m_traceDialog->exec() != QDialog::Accepted)
        return;
    std::string error;
    if (!m_traceRun.start(m_traceDialog->logTrace(), m_traceDialog->logRegisters(), m_host.traceLog(),
                          &error)) {
        tell(error);
        return;
    }
    // The elapsed T-states count from the trace's start.
    if (!m_host.withMachine([&](Spectrum& s) { m_lastClock = s.video().tstateClock(s.machine()); })) {
        m_traceRun.finish(nullptr);
        return;
    }
    m_titleBeforeTrace = windowTitle();
    // m_closing is reset here because endTrace keeps it once a program close has set it.
    m_closing = false;
    m_tracing = true;
    setRunningState(true);
    setWindowTitle(m_titleBeforeTrace + " - Tracing (F12 to stop)");
    m_sinceTraceRefresh.start();
    m_traceTimer->start();
}

void DebuggerWindow::traceSlice() {
    if (!m_tracing)
        return;
    // About a hundredth of a second of tracing, then the window's events.
    QElapsedTimer slice;
    slice.start();
    bool stopped = false;
    const bool held = m_host.withMachine([&](Spectrum& s) {
        // The 10 ms limit is checked only between batches of 256 instructions, so a slice can run
        // one batch past it. The machine stays held for the whole slice.
        while (!stopped && slice.elapsed() < 10)
            stopped = m_traceRun.run(s, m_traceRecord, 256);
    });
    if (!held || stopped) {
        finishTrace();
        return;
    }
    // The panels follow the trace now and then: refreshing them at every instruction would make it crawl.
    if (!isMinimized() && m_sinceTraceRefresh.elapsed() >= 100) {
        m_sinceTraceRefresh.restart();
        refresh();
    }
}

void DebuggerWindow::finishTrace() {
    // The timer is stopped and m_tracing cleared before anything else, so followMachine and the
    // step commands act normally again.
    m_traceTimer->stop();
    m_tracing = false;
    std::string error;
    if (!m_traceRun.finish(&error))
        tell(error);
    // While the program closes, the error is still reported, but the title, running state and
    // panels are left as they are.
    if (m_closing)
        return;
    setWindowTitle(m_titleBeforeTrace);
    setRunningState(false);
    m_resumedByDebugger = true; // the whole trace's T-states
    refresh();
    m_host.screenChanged();
}

void DebuggerWindow::endTrace(bool programClosing) {
    // programClosing is sticky: once true it stays true until the next trace() resets it.
    m_closing = m_closing || programClosing;
    if (m_tracing)
        finishTrace();
}

void DebuggerWindow::tell(const std::string& message) {
    m_host.status(QString::fromStdString(message));
}

void DebuggerWindow::find() {
    m_host.pause();
    if (m_searchDialog == nullptr)
        m_searchDialog = new SearchDialog(this);
    // The dialog proposes the byte after the last match, wrapping FFFFh to 0000h.
    m_searchDialog->setFrom(std::uint16_t(m_lastMatch + 1));
    if (m_searchDialog->exec() != QDialog::Accepted)
        return;
    m_pattern = m_searchDialog->pattern();
    searchFrom(m_searchDialog->from());
}

void DebuggerWindow::findNext() {
    // With no pattern yet, F3 opens the Find dialog instead.
    if (m_pattern.bytes.empty()) {
        find();
        return;
    }
    searchFrom(std::uint16_t(m_lastMatch + 1));
}

bool DebuggerWindow::searchFrom(std::uint16_t from) {
    std::optional<std::uint16_t> match;
    m_host.withMachine([&](Spectrum& s) {
        const BankedMemory& memory = s.memory();
        MemoryAccess access;
        access.read = [&memory](std::uint16_t a) { return memory.readByte(a); };
        // A failed search returns false and leaves the panels and m_lastMatch as they were.
        match = SearchMemory(m_pattern, from, access);
    });
    if (!match)
        return false;
    m_lastMatch = *match;
    // The match in the memory panel, and the code there in the listing.
    m_memoryModel->setHighlight(*match, m_pattern.bytes.size());
    showMemoryAt(*match);
    ShowListingAt(*match, true);
    return true;
}

void DebuggerWindow::toggleBreakpoint() {
    bool ok = false;
    // The address box is read in the current base, so decimal "32768" is 8000h. Text that does not
    // parse, or a value over FFFFh, is ignored.
    const unsigned address = m_addressBox->text().trimmed().toUInt(&ok, m_decimal ? 10 : 16);
    if (!ok || address > 0xFFFF)
        return;
    m_host.withMachine([&](Spectrum& s) {
        Z80Machine& m = s.machine();
        if (s.memory().hasBreakpoint(std::uint16_t(address)))
            m.removeBreakpoint(std::uint16_t(address));
        else
            m.addBreakpoint(std::uint16_t(address));
        repaintListing(s);
        updateBreakpointButtons(s);
    });
}

void DebuggerWindow::editBreakpoint(std::uint16_t address) {
    // The machine stays held while the dialog edits its record.
    m_host.withMachine([&](Spectrum& s) {
        Z80Machine& m = s.machine();
        BankedMemory& memory = s.memory();
        // A breakpoint is added when none is there, so the dialog always edits a record. If no
        // record is found even then, no dialog opens and the added breakpoint stays.
        if (!memory.hasBreakpoint(address))
            m.addBreakpoint(address);
        BreakpointRecord* record = m.findBreakpoint(address);
        if (record == nullptr)
            return;
        const int block = memory.blockOfKey(record->key).first;
        // The dialog gets the cell's current counter word and a callback that writes a new word
        // back at this address.
        BreakPropsDialog dialog(
            *record, breakpointCaption(address, block),
            [&memory, address](std::uint16_t word) { memory.setCounterWord(address, word); },
            memory.counterWord(address), false, this);
        dialog.exec();
        repaintListing(s);
        updateBreakpointButtons(s);
    });
}

void DebuggerWindow::previousBreakpoint() {
    std::optional<std::uint16_t> at;
    // The search starts from the listing's first address, and the found address is remembered in
    // the history.
    m_host.withMachine([&](Spectrum& s) { at = s.machine().previousBreakpoint(m_listingAddress); });
    if (at)
        ShowListingAt(*at, true);
}

void DebuggerWindow::nextBreakpoint() {
    std::optional<std::uint16_t> at;
    m_host.withMachine([&](Spectrum& s) { at = s.machine().nextBreakpoint(m_listingAddress); });
    if (at)
        ShowListingAt(*at, true);
}

void DebuggerWindow::back() {
    if (m_history.empty())
        return;
    const std::uint16_t address = m_history.back();
    // The popped address is shown without passing remember, so Back does not push it again.
    m_history.pop_back();
    ShowListingAt(address);
}

void DebuggerWindow::setDecimal(bool on) {
    // Edit mode is left first, because the cursor's digits depend on the base.
    setEditMode(false);
    bool ok = false;
    // The memory address box is parsed in the old base before m_decimal changes. Hex "8000" then
    // shows as "32768"; text that does not parse falls back to the top address shown.
    const unsigned memoryAddress = m_memoryAddressBox->text().trimmed().toUInt(&ok, m_decimal ? 10 : 16);
    m_decimal = on;
    m_memoryAddressBox->setText(
        number(ok && memoryAddress <= 0xFFFF ? memoryAddress : memoryTopAddress(), 4));
    if (QAction* decimalView = action(DebuggerCommand::DecimalView))
        decimalView->setChecked(on);
    m_memoryModel->setDecimal(on);
    m_host.withMachine([&](Spectrum& s) {
        refreshRegisters(s, false);
        repaintListing(s);
    });
}

void DebuggerWindow::registerEdited(const QString& name) {
    QLineEdit* edit = registerEdit(name);
    // setModified(false) makes a second signal for the same text a no-op.
    if (m_refreshing || edit == nullptr || edit->isReadOnly() || !edit->isModified())
        return;
    edit->setModified(false);
    bool ok = false;
    const QString text = edit->text().trimmed();
    const auto field = std::find_if(kRegisterFields.begin(), kRegisterFields.end(),
                                    [&](const RegisterField& f) { return name == f.name; });
    const auto flagName = std::find_if(z80::kFlagNames.begin(), z80::kFlagNames.end(),
                                       [&](const z80::FlagName& f) { return name == f.name; });
    const bool flag = flagName != z80::kFlagNames.end();
    // The paging and interrupt fields read an optional sign and leading digits.
    if (name == "ROM" || name == "RAM" || name == "Video") {
        pagingEdited(name, leadingNumber(text.toStdString()));
        return;
    }
    const bool small = name == "IFF1" || name == "IFF2" || name == "IM";
    unsigned value = 0;
    if (small) {
        const int typed = leadingNumber(text.toStdString());
        // IM wraps modulo 3 with negatives folded in: -1 gives 2 and 4 gives 1. IFF1 and IFF2 take
        // any nonzero number as 1.
        value = name == "IM" ? unsigned((typed % 3 + 3) % 3) : unsigned(typed != 0);
    } else {
        // Flag fields always parse decimal, and other registers parse in the view's base. Text
        // that does not parse leaves the register alone until the next refresh rewrites the edit.
        value = text.toUInt(&ok, (m_decimal || flag) ? 10 : 16);
        if (!ok)
            return;
    }
    m_host.withMachine([&](Spectrum& s) {
        Z80Machine& m = s.machine();
        Z80Registers r = m.registers();
        if (field != kRegisterFields.end())
            setRegisterValue(r, *field, value);
        else if (name == "IFF1")
            r.iff1 = value != 0;
        else if (name == "IFF2")
            r.iff2 = value != 0;
        else if (name == "IM")
            r.im = std::uint8_t(value);
        else if (flag)
            r.af = std::uint16_t((value & 1) ? (r.af | flagName->mask) : (r.af & ~unsigned(flagName->mask)));
        m.setRegisters(r);
        refreshRegisters(s, false);
        // A new PC restarts the listing there.
        if (name == "PC")
            buildListing(s, r.pc, false);
        else if (name == "IX" || name == "IY")
            buildListing(s, m_listingAddress, false); // the (IX+d) addresses shown follow
        repaintListing(s);
    });
}

void DebuggerWindow::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event))
        QWidget::keyPressEvent(event);
}

bool DebuggerWindow::handleKey(QKeyEvent* event) {
    // The function keys and Ctrl+F and Ctrl+S act even while a line edit has the focus. F2 is
    // consumed but does nothing in edit mode.
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Typing into an address box or a register keeps its characters.
    const bool typing = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr &&
                        QApplication::focusWidget()->window() == this;
    switch (event->key()) {
    case Qt::Key_F2:
        if (!m_editMode)
            toggleBreakpoint();
        return true;
    case Qt::Key_F3:
        if (event->modifiers() & Qt::ShiftModifier)
            find();
        else
            findNext();
        return true;
    case Qt::Key_F4: setEditMode(!m_editMode); return true;
    case Qt::Key_F5: saveBlock(); return true;
    case Qt::Key_F6: loadBlock(); return true;
    case Qt::Key_F7: stepInto(); return true;
    case Qt::Key_F8: stepOver(); return true;
    case Qt::Key_F9: run(); return true;
    case Qt::Key_F10: trace(); return true;
    case Qt::Key_F12: stop(); return true;
    default: break;
    }
    if (control && event->key() == Qt::Key_F) {
        find();
        return true;
    }
    if (control && event->key() == Qt::Key_S) {
        saveBlock();
        return true;
    }
    // In edit mode every other key goes to editKey, unless a line edit of this window is focused.
    // Then the key is left to the edit.
    if (m_editMode && !typing)
        return editKey(event);
    if (typing)
        return false;
    switch (event->key()) {
    case Qt::Key_Comma:
    case Qt::Key_Less: previousBreakpoint(); return true;
    case Qt::Key_Period:
    case Qt::Key_Greater: nextBreakpoint(); return true;
    case Qt::Key_PageUp: pageUp(); return true;
    case Qt::Key_PageDown: pageDown(); return true;
    default: return false;
    }
}

bool DebuggerWindow::editKey(QKeyEvent* event) {
    // Each cursor key moves by the view's digits, with pageRows taken from the memory view's
    // current height.
    const auto move = [this](CursorMove how) {
        setMemoryCursor(moveMemoryCursor(m_cursor, how, m_decimal, memoryPageRows()));
        return true;
    };
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Backspace: return move(CursorMove::Back);
    case Qt::Key_Right: return move(CursorMove::Forward);
    case Qt::Key_Up: return move(CursorMove::Up);
    case Qt::Key_Down: return move(CursorMove::Down);
    case Qt::Key_PageUp: return move(CursorMove::PageUp);
    case Qt::Key_PageDown: return move(CursorMove::PageDown);
    case Qt::Key_Home: return move(CursorMove::Home);
    case Qt::Key_End: return move(CursorMove::End);
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: setEditMode(false); return true;
    default: break;
    }
    const QString text = event->text();
    // Keys that produce no single character, such as bare modifiers, are swallowed.
    if (text.size() != 1)
        return true;
    std::optional<std::uint8_t> value;
    m_host.withMachine([&](Spectrum& s) {
        value = typeMemoryDigit(s.memory().readByte(m_cursor.address), m_cursor.digit, char(text[0].toLatin1()),
                                m_decimal);
    });
    // A valid digit is written and the cursor advances one digit. Typing two hex digits therefore
    // fills a byte and moves on, so {8000h, 1} becomes {8001h, 0}.
    if (value) {
        writeAtCursor(*value);
        move(CursorMove::Forward);
    }
    // Other characters are swallowed: nothing but the cursor's keys acts in edit mode.
    return true;
}

void DebuggerWindow::writeAtCursor(std::uint8_t value) {
    m_host.withMachine([&](Spectrum& s) {
        s.memory().writeByte(m_cursor.address, value);
        m_memoryModel->take(s.memory());
        // Code under the listing may have changed.
        if (std::uint16_t(m_cursor.address - m_listingAddress) < 400) {
            buildListing(s, m_listingAddress, false);
            repaintListing(s);
        }
    });
    m_host.screenChanged();
}

std::uint16_t DebuggerWindow::memoryTopAddress() const {
    // rowAt returns -1 when no row is there, which maps to address 0.
    return std::uint16_t(std::max(0, m_memoryView->rowAt(0)) * 8);
}

void DebuggerWindow::showMemoryAt(std::uint16_t address) {
    m_memoryView->scrollTo(m_memoryModel->index(address / 8, 0), QAbstractItemView::PositionAtTop);
    m_memoryAddressBox->setText(number(address, 4));
}

int DebuggerWindow::memoryPageRows() const {
    const int rowHeight = std::max(1, m_memoryView->verticalHeader()->defaultSectionSize());
    // A page is one row fewer than fit, so one row stays visible across a page move.
    return std::max(1, m_memoryView->viewport()->height() / rowHeight - 1);
}

void DebuggerWindow::setEditMode(bool on) {
    // Entering edit mode pauses the machine and sets the cursor to the top row's first byte.
    // Re-entering while already on keeps the cursor.
    if (on && !m_editMode) {
        m_host.pause();
        // The cursor starts at the top row shown.
        const int top = m_memoryView->rowAt(0);
        m_cursor = {std::uint16_t(std::max(0, top) * 8), 0};
    }
    m_editMode = on;
    if (QAction* edit = action(DebuggerCommand::Edit))
        edit->setChecked(on);
    m_memoryModel->setCursor(on ? std::optional<MemoryCursor>(m_cursor) : std::nullopt);
    // The memory view takes the focus, so handleKey sees no line edit focused and routes keys to
    // editKey.
    if (on)
        m_memoryView->setFocus();
}

void DebuggerWindow::setMemoryCursor(MemoryCursor cursor) {
    m_cursor = cursor;
    if (m_editMode)
        m_memoryModel->setCursor(cursor);
    // Byte n of a row sits in column n + 1 of the view.
    m_memoryView->scrollTo(m_memoryModel->index(cursor.address / 8, cursor.address % 8 + 1));
}

void DebuggerWindow::pageUp() {
    std::uint16_t start = m_listingAddress;
    m_host.withMachine([&](Spectrum& s) {
        DisasmSource source;
        source.read = [&s](std::uint16_t a) { return s.memory().readByte(a); };
        // The source sets only read, so IX and IY keep DisasmSource's defaults for this search.
        start = listingStartAbove(m_listingAddress, visibleLines(), source);
    });
    // With no start found, the listing moves back visibleLines bytes instead. Example: 20 lines
    // from 8000h gives 7FECh.
    ShowListingAt(start == m_listingAddress ? std::uint16_t(m_listingAddress - visibleLines()) : start);
}

void DebuggerWindow::pageDown() {
    std::size_t n = std::size_t(visibleLines());
    // The first line beyond the visible ones starts the next page, or the line after it when it is
    // a name line. Too short a listing leaves the view alone.
    if (n < m_listing.size() && m_listing[n].name)
        ++n;
    if (n < m_listing.size() && !m_listing[n].name)
        ShowListingAt(m_listing[n].address);
}

void DebuggerWindow::pagingEdited(const QString& name, int value) {
    m_host.withMachine([&](Spectrum& s) {
        BankedMemory& memory = s.memory();
        // A 48K model ignores paging edits.
        if (!memory.isPaged())
            return;
        if (name == "ROM") {
            // Two ROMs: the number is taken modulo 2.
            memory.setRom((value % 2 + 2) % 2);
        } else if (name == "RAM") {
            // Values wrap with negatives folded in, so RAM -1 gives bank 7 and 9 gives 1.
            memory.setRamBank((value % 8 + 8) % 8);
        } else {
            memory.setScreen((value % 2 + 2) % 2);
        }
        refreshRegisters(s, false);
        // The listing is rebuilt, because paging changes the bytes at its addresses.
        buildListing(s, m_listingAddress, false);
        repaintListing(s);
    });
    if (name == "Video")
        m_host.screenChanged();
}

SaveDataDialog* DebuggerWindow::saveDialog() {
    if (m_saveDialog == nullptr) {
        // Created once. Each save request reads its block under a fresh hold of the machine.
        m_saveDialog = new SaveDataDialog(
            [this](std::uint16_t from, std::uint32_t length) {
                std::vector<std::uint8_t> bytes;
                m_host.withMachine([&](Spectrum& s) {
                    const BankedMemory& memory = s.memory();
                    MemoryAccess access;
                    access.read = [&memory](std::uint16_t a) { return memory.readByte(a); };
                    bytes = readMemoryBlock(from, length, access);
                });
                return bytes;
            },
            this);
    }
    return m_saveDialog;
}

LoadCompareDialog* DebuggerWindow::loadDialog() {
    if (m_loadDialog == nullptr) {
        // The first callback lends the dialog read and write access while the machine is held and
        // reports whether it could be held. The second refreshes the memory panel, the listing and
        // the screen after a load.
        m_loadDialog = new LoadCompareDialog(
            [this](const std::function<void(const MemoryAccess&)>& call) {
                return m_host.withMachine([&](Spectrum& s) {
                    BankedMemory& memory = s.memory();
                    MemoryAccess access;
                    access.read = [&memory](std::uint16_t a) { return memory.readByte(a); };
                    access.write = [&memory](std::uint16_t a, std::uint8_t v) { memory.writeByte(a, v); };
                    call(access);
                });
            },
            [this] {
                m_host.withMachine([&](Spectrum& s) {
                    m_memoryModel->take(s.memory());
                    buildListing(s, m_listingAddress, false);
                    repaintListing(s);
                });
                m_host.screenChanged();
            },
            this);
    }
    return m_loadDialog;
}

void DebuggerWindow::saveBlock() {
    m_host.pause();
    saveDialog()->exec();
}

void DebuggerWindow::loadBlock() {
    m_host.pause();
    // takeMemory runs before each exec of the reused dialog.
    loadDialog()->takeMemory();
    loadDialog()->exec();
}

int DebuggerWindow::dataHeight() const {
    // Reports only the rows' height, while setDataHeight adds the tool bar back, so a saved height
    // restores the same rows.
    return m_memoryView->height();
}

void DebuggerWindow::setDataHeight(int height) {
    if (height <= 0)
        return;
    // Before the window is shown the height is kept, and showEvent applies it once.
    if (!isVisible()) {
        // The splitter shares out its height once it is shown.
        m_wantedDataHeight = height;
        return;
    }
    // The panel holds the memory's tool bar over the rows.
    const int total = m_split->height();
    // The panel gets at least 20 pixels and leaves the listing at least 60. Example: total 500,
    // height 200 and a 30-pixel tool bar give sizes 270 and 230.
    const int data = std::clamp(height + m_dataTools->sizeHint().height(), 20, std::max(20, total - 60));
    m_split->setSizes({total - data, data});
}

void DebuggerWindow::contextMenuEvent(QContextMenuEvent* event) {
    m_popup->popup(event->globalPos());
}

void DebuggerWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends a running trace.
    endTrace();
    QWidget::closeEvent(event);
}

void DebuggerWindow::hideEvent(QHideEvent* event) {
    // Hidden by a close or by its owner, not minimized: a trace would go on unseen.
    if (!event->spontaneous())
        endTrace();
    QWidget::hideEvent(event);
    m_host.shownOrHidden();
}

void DebuggerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_host.shownOrHidden();
    if (m_wantedDataHeight > 0) {
        // The splitter's height is known once the layout has placed it.
        layout()->activate();
        // std::exchange clears the wish, so later shows keep the user's split.
        const int wanted = std::exchange(m_wantedDataHeight, 0);
        setDataHeight(wanted);
    }
}

bool DebuggerWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window's keys, once per key press: at the widget that has the focus (or the window).
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == this && (widget == this || widget == QApplication::focusWidget()))
            return handleKey(static_cast<QKeyEvent*>(event));
    }
    // The mark column's right button opens the breakpoint's properties, not the pop-up menu.
    if (watched == m_listView->viewport() && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->pos().x() < 16)
        return true;
    if (watched == m_listView->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QListWidgetItem* item = m_listView->itemAt(mouse->position().toPoint());
        if (item != nullptr) {
            const int row = m_listView->row(item);
            const ListingLine& line = m_listing[std::size_t(row)];
            // The mark column toggles the line's breakpoint (a name line: the line below it); the
            // right button opens its properties.
            if (mouse->position().x() < 16) {
                std::optional<std::uint16_t> at;
                if (!line.name)
                    at = line.address;
                else if (std::size_t(row + 1) < m_listing.size() && !m_listing[std::size_t(row + 1)].name)
                    at = m_listing[std::size_t(row + 1)].address;
                if (at && mouse->button() == Qt::RightButton) {
                    editBreakpoint(*at);
                } else if (at) {
                    // toggleBreakpoint reads the address box, so the line's address is written
                    // there for the call and the listing's start put back afterwards.
                    m_addressBox->setText(number(*at, 4));
                    toggleBreakpoint();
                    m_addressBox->setText(number(m_listingAddress, 4));
                }
                return true;
            }
            // A click on an address follows it (with Ctrl: the memory panel).
            const QFontMetrics metrics(m_listView->font());
            // The text column is the click's offset past the icon and a 6-pixel gap, divided by
            // the width of '0'. Example: x 120 with the item at 0 and a 10-pixel icon gives 104,
            // which is 13 columns at 8 pixels.
            const int textX = int(mouse->position().x()) - m_listView->visualItemRect(item).x() -
                              m_listView->iconSize().width() - 6;
            const int column = textX / std::max(1, metrics.horizontalAdvance('0'));
            if (column >= 0) {
                if (const auto at = addressAtColumn(line, std::size_t(column), m_decimal)) {
                    if (mouse->modifiers() & Qt::ControlModifier)
                        showMemoryAt(*at);
                    else
                        ShowListingAt(*at, true);
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillon
