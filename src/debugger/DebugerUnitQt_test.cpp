// DebugerUnitQt: the "Debug Window" on the offscreen platform, over a machine of its own that the
// hooks hand over directly: the search history, keys while a trace runs, the kept Trace dialog and
// its elapsed T-states, the breakpoint dialog's counter word, the tool bars, the memory address
// field, and the listing after an index register is typed.
#include "debugger/BreakPropsUnit.h"
#include "debugger/BreakPropsUnitQt.h"
#include "debugger/DebugerUnitQt.h"
#include "debugger/SearchUnitQt.h"
#include "machine/MainZXS.h"
#include "testsupport/QtTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quillon {
namespace {

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new test::QtApplicationEnvironment("debugger_ui_tests"));

using test::waitFor;

// The main window's side: the machine is always parked; resumes are counted, not run.
struct Rig final : DebuggerHost {
    RomImage rom;
    Spectrum spectrum{rom};
    QTemporaryDir dir;
    int resumes = 0;
    QStringList statusMessages;
    std::unique_ptr<DebuggerWindow> window;

    bool withMachine(const std::function<void(Spectrum&)>& call) override {
        call(spectrum);
        return true;
    }
    void pause() override {}
    void resume() override { ++resumes; }
    std::filesystem::path traceLog() const override {
        return std::filesystem::path(dir.path().toStdString()) / "Trace.log";
    }
    bool hasAssembler() const override { return true; }
    void status(const QString& message) override { statusMessages << message; }

    Rig() {
        window = std::make_unique<DebuggerWindow>(*this, nullptr);
        // Memory from 8000h is all NOPs: PC moves one byte per instruction.
        setPc(0x8000);
        window->show();
        window->stopped();
    }
    void setPc(std::uint16_t pc) {
        Z80Registers r = spectrum.machine().registers();
        r.pc = pc;
        r.iff1 = r.iff2 = 0;
        spectrum.machine().setRegisters(r);
    }
    std::vector<std::string> traceLines() const {
        std::ifstream in(std::filesystem::path(dir.path().toStdString()) / "Trace.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// Answers the next modal dialog of type T once it shows.
template <class T> void answer(QObject* context, std::function<void(T*)> fill) {
    QTimer::singleShot(20, context, [fill] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        fill(dialog);
    });
}

// A second Ctrl+F confirmed as it stands searches for the same pattern; the history keeps it once.
TEST(DebuggerWindow, SearchHistoryKeepsThePattern) {
    Rig rig;
    const std::uint8_t code[] = {0x3E, 0x00, 0xC9};
    for (std::uint16_t at : {0x9000, 0xA000})
        for (std::uint16_t i = 0; i < 3; ++i)
            rig.spectrum.memory().writeByte(std::uint16_t(at + i), code[i]);
    answer<SearchDialog>(rig.window.get(), [](SearchDialog* dialog) {
        dialog->setFrom(0x8000);
        dialog->hexField()->setEditText("3E 00 C9");
        dialog->accept();
    });
    rig.window->find();
    EXPECT_EQ(rig.window->lastMatch(), 0x9000);
    // Return in the pattern field, as it shows: the OK button's.
    answer<SearchDialog>(rig.window.get(), [](SearchDialog* dialog) {
        EXPECT_EQ(dialog->hexField()->currentText().trimmed(), "3E 00 C9");
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "Return did not confirm the dialog";
            dialog->reject();
        }
    });
    rig.window->find();
    EXPECT_EQ(rig.window->lastMatch(), 0xA000) << "from after the last match, the same pattern";
    answer<SearchDialog>(rig.window.get(), [](SearchDialog* dialog) {
        QComboBox* history = dialog->hexField();
        ASSERT_EQ(history->count(), 1);
        EXPECT_EQ(history->itemText(0), "3E 00 C9");
        dialog->reject();
    });
    rig.window->find();
}

// A running trace: F7, F8 and F9 are ignored (each traced instruction is logged, no breakpoint is
// left behind, nothing resumes); F12 ends it. Closing the window ends one too. The dialog is
// kept with its log choices; after a trace the elapsed field holds the trace's T-states.
TEST(DebuggerWindow, TraceKeysDialogAndElapsed) {
    Rig rig;
    DebuggerWindow& window = *rig.window;
    answer<BreakPropsDialog>(&window, [](BreakPropsDialog* dialog) {
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
            if (box->text() == "Log Trace")
                box->setChecked(true);
        dialog->accept();
    });
    // The trace runs from its timer once started: the keys come between its slices.
    window.trace();
    ASSERT_TRUE(window.tracing());
    waitFor([] { return false; }, 50);
    for (Qt::Key key : {Qt::Key_F7, Qt::Key_F8, Qt::Key_F7, Qt::Key_F9, Qt::Key_F8}) {
        QTest::keyClick(&window, key);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(window.tracing());
    QTest::keyClick(&window, Qt::Key_F12);
    EXPECT_FALSE(window.tracing());
    EXPECT_FALSE(window.running());
    Z80Machine& m = rig.spectrum.machine();
    const std::vector<std::string> log = rig.traceLines();
    ASSERT_GT(log.size(), 10u);
    EXPECT_EQ(m.pc(), std::uint16_t(0x8000 + log.size())) << "every instruction was traced and logged";
    EXPECT_TRUE(m.breakpoints().empty()) << "no Step Over breakpoints left";
    EXPECT_EQ(rig.resumes, 0);
    // The machine has not run before: its first frame starts during the trace.
    QLineEdit* elapsed = window.registerEdit("Elapsed");
    EXPECT_EQ(elapsed->text().toLongLong(), 4 * (long long)log.size()) << "4 T-states a NOP";
    // Room for ten digits.
    EXPECT_GE(elapsed->contentsRect().width(), elapsed->fontMetrics().horizontalAdvance("1052381140"));

    // The same dialog again, its log choice kept; closing the window ends the trace.
    answer<BreakPropsDialog>(&window, [](BreakPropsDialog* dialog) {
        EXPECT_TRUE(dialog->logTrace()) << "the choice is kept";
        EXPECT_NE(dialog->counterEdit()->text(), "0") << "the count as it is now";
        dialog->accept();
    });
    window.trace();
    ASSERT_TRUE(window.tracing());
    window.close();
    EXPECT_FALSE(window.tracing());
    EXPECT_FALSE(window.isVisible());

    // A log that cannot be written: the trace does not start and the status line says why.
    rig.window->show();
    std::filesystem::remove(std::filesystem::path(rig.dir.path().toStdString()) / "Trace.log");
    std::filesystem::create_directory(std::filesystem::path(rig.dir.path().toStdString()) / "Trace.log");
    answer<BreakPropsDialog>(&window, [](BreakPropsDialog* dialog) { dialog->accept(); });
    window.trace();
    EXPECT_FALSE(window.tracing());
    ASSERT_FALSE(rig.statusMessages.isEmpty());
    EXPECT_TRUE(rig.statusMessages.back().contains("Trace.log")) << rig.statusMessages.back().toStdString();
}

// Closing the properties dialog keeps a countdown under way (only the low bit says who counts); a
// stop count the word cannot hold is judged at every pass; an empty mask compares every bit.
TEST(DebuggerWindow, BreakpointDialogKeepsTheCountdown) {
    BreakpointRecord record;
    record.stopCount = 5;
    std::vector<std::uint16_t> words;
    const auto open = [&](std::uint16_t word, const std::function<void(BreakPropsDialog&)>& edit) {
        BreakPropsDialog dialog(
            record, "Break Point At 8000 (RAM 2)", [&](std::uint16_t w) { words.push_back(w); }, word, false,
            nullptr);
        edit(dialog);
        dialog.accept();
        return words.back();
    };
    EXPECT_EQ(open(6, [](BreakPropsDialog&) {}), 6) << "two of five passes counted: three to go";
    EXPECT_EQ(open(6,
                   [](BreakPropsDialog& d) {
                       d.stopCountEdit()->clear();
                       QTest::keyClicks(d.stopCountEdit(), "40000");
                   }),
              1)
        << "above 7FFFh every pass comes to the count";
    EXPECT_EQ(record.stopCount, 40000u);
    EXPECT_EQ(open(1,
                   [](BreakPropsDialog& d) {
                       d.stopCountEdit()->clear();
                       QTest::keyClicks(d.stopCountEdit(), "3");
                   }),
              6);
    EXPECT_EQ(open(6,
                   [](BreakPropsDialog& d) {
                       d.conditionsBox()->setChecked(true);
                       d.sourceList()->setCurrentIndex(int(BreakSource::Tacts));
                       d.comparisonList()->setCurrentIndex(int(BreakComparison::GreaterOrEqual));
                       d.valueEdit()->setText("70000");
                       d.addButton()->click();
                   }),
              7)
        << "conditions in force: every pass comes to them";
    ASSERT_EQ(record.conditions.size(), 1u);
    EXPECT_EQ(breakConditionText(record.conditions[0]), "Tacts >= 11170");
    const std::array<std::uint8_t, 0x4000> rom{};
    BankedMemory memory(rom, rom);
    Z80Machine machine(&memory);
    EXPECT_TRUE(CheckBreakConditions(record, BreakContext{machine, memory, 70001}))
        << "a position past FFFFh can hold";
}

// The tool bars at the default size show every button; the memory panel's address field scrolls
// it and follows decimal view; breakpoints set by the mark column's right button enable the
// Previous/Next buttons; a typed IX renews the listing's (IX+d) addresses; F8 runs when the
// user's breakpoints cover every return place.
TEST(DebuggerWindow, ToolBarsAddressFieldAndListing) {
    Rig rig;
    DebuggerWindow& window = *rig.window;
    QApplication::processEvents();
    for (QToolBar* bar : window.findChildren<QToolBar*>()) {
        for (QAction* action : bar->actions()) {
            QWidget* button = bar->widgetForAction(action);
            EXPECT_TRUE(button && button->isVisible())
                << action->toolTip().toStdString() << " is in the overflow";
        }
    }

    QLineEdit* address = window.memoryAddressBox();
    ASSERT_TRUE(address);
    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, "C000");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(window.memoryTopAddress(), 0xC000);
    window.setDecimal(true);
    EXPECT_EQ(address->text(), "49152");
    address->selectAll();
    QTest::keyClicks(address, "16384");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(window.memoryTopAddress(), 0x4000);
    window.setDecimal(false);
    EXPECT_EQ(address->text(), "4000");

    // The mark column's right button: a breakpoint with its dialog; the buttons follow.
    EXPECT_FALSE(window.action(DebuggerCommand::NextBreakpoint)->isEnabled());
    answer<BreakPropsDialog>(&window, [](BreakPropsDialog* dialog) { dialog->accept(); });
    window.editBreakpoint(0x8002);
    EXPECT_TRUE(rig.spectrum.memory().hasBreakpoint(0x8002));
    EXPECT_TRUE(window.action(DebuggerCommand::NextBreakpoint)->isEnabled());
    EXPECT_TRUE(window.action(DebuggerCommand::PreviousBreakpoint)->isEnabled());

    // LD A,(IX+5) at 8000h: the listing shows the address IX+5 and follows a typed IX.
    BankedMemory& memory = rig.spectrum.memory();
    const std::uint8_t load[] = {0xDD, 0x7E, 0x05};
    for (std::uint16_t i = 0; i < 3; ++i)
        memory.writeByte(std::uint16_t(0x8000 + i), load[i]);
    window.ShowListingAt(0x8000);
    QLineEdit* ix = window.registerEdit("IX");
    ix->setFocus();
    ix->setText("6000");
    ix->setModified(true);
    emit ix->editingFinished();
    ASSERT_FALSE(window.listing().empty());
    EXPECT_NE(window.listing()[0].text.find("6005"), std::string::npos) << window.listing()[0].text;

    // CALL 9000h at 8000h with the user's breakpoints on 8001h-8004h: Step Over runs it.
    const std::uint8_t call[] = {0xCD, 0x00, 0x90};
    for (std::uint16_t i = 0; i < 3; ++i)
        memory.writeByte(std::uint16_t(0x8000 + i), call[i]);
    memory.writeByte(0x9000, 0xC9);
    for (std::uint16_t at = 0x8001; at <= 0x8004; ++at)
        if (!memory.hasBreakpoint(at))
            rig.spectrum.machine().addBreakpoint(at);
    window.refresh();
    QTest::keyClick(&window, Qt::Key_F8);
    EXPECT_EQ(rig.resumes, 1);
    EXPECT_TRUE(window.running());
}

} // namespace
} // namespace quillon
