// TapeUnitQt: the tape window and the unknown-loader report on the offscreen platform: the rows
// of a catalogue, stop marks, the buttons following the deck, go to a block, closing only hides;
// the report's ways out.
#include "tape/ReportNewSignatureUnitQt.h"
#include "tape/TapeTestSupport.h"
#include "tape/TapeUnitQt.h"
#include "testsupport/QtTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace quillon {
namespace {

using namespace tapetest;

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new test::QtApplicationEnvironment("tape_ui_tests"));

// A deck without an emulation thread: the window's access runs the call at once.
struct Rig {
    RomImage rom;
    Spectrum spectrum{rom};
    MachineTapeHost host{spectrum};
    TapeDeck deck{spectrum, host};
    bool held = true; // the status line is wanted
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    // Append Tape File: fails with this reason when it is not empty.
    std::string appendFailure;
    std::unique_ptr<TapeWindow> window;

    Rig() {
        TapeWindow::Hooks hooks;
        hooks.withDeck = [this](const std::function<void(TapeDeck&)>& call) {
            call(deck);
            return true;
        };
        hooks.statusWanted = [this] { return held; };
        hooks.progress = [this](std::size_t p, std::size_t s) { progress.emplace_back(p, s); };
        hooks.append = [this](TapeDeck& d, const std::filesystem::path&, std::string* error) {
            if (!appendFailure.empty()) {
                *error = appendFailure;
                return false;
            }
            return d.appendStream(tapetest::standardStream({romBlock(0xFF, Bytes(3, 3))}), error);
        };
        window = std::make_unique<TapeWindow>(deck, std::move(hooks), nullptr);
    }
    QStringList row(int index) const {
        QStringList texts;
        const QTreeWidgetItem* item = window->list()->topLevelItem(index);
        for (int c = 0; c < 5 && item; ++c)
            texts << item->text(c);
        return texts;
    }
};

Bytes sampleTape() {
    StreamBuilder s;
    s.standard(romHeader(0, "GAME", 10, 10, 10));
    s.standard(romBlock(0xFF, Bytes(10, 0x55)));
    s.text("Side A");
    s.menu({{1, "Easy"}, {2, "Hard"}});
    const std::size_t jump = s.offsetBlock(TapeBlockKind::Jump);
    const std::size_t end = s.standard(romBlock(0xFF, Bytes(5, 1)));
    s.target(jump, end);
    return s.bytes();
}

// At the window's default size every column is in sight: Num, Type, Start and Length as wide as
// their longest texts, Name in the room that is left; a long text block's name is cut, not Length.
TEST(TapeWindow, EveryColumnShowsAtTheDefaultWidth) {
    Rig r;
    StreamBuilder s;
    s.standard(romHeader(3, "LONG", 40000, 32768, 32768));
    s.standard(romBlock(0xFF, Bytes(40000, 0x55)));
    s.text("A text line far longer than the Name column could ever show at this width");
    for (int i = 0; i < 20; ++i)
        s.standard(romHeader(3, "AFTER", 10, 32768, 32768));
    ASSERT_TRUE(r.deck.loadStream(s.bytes(), nullptr));
    r.window->rebuildRows();
    r.window->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(r.window->size(), QSize(506, 248));
    QTreeWidget* list = r.window->list();
    EXPECT_EQ(list->topLevelItem(3)->text(3), "40107 (9CABH)");
    for (int c : {0, 1, 3, 4})
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            EXPECT_LT(list->fontMetrics().horizontalAdvance(list->topLevelItem(i)->text(c)),
                      list->columnWidth(c))
                << "column " << c << ": " << list->topLevelItem(i)->text(c).toStdString();
    QHeaderView* header = list->header();
    EXPECT_LE(header->sectionViewportPosition(4) + header->sectionSize(4), list->viewport()->width());
    EXPECT_GT(header->sectionSize(2), header->sectionSizeHint(2)) << "Name keeps room of its own";
}

// The keyboard reaches every command: Tab goes from the list to the player's buttons and, with
// Tools on, to the editing buttons; Enter on a row goes to its block as a double click does.
TEST(TapeWindow, TheKeyboardReachesEveryCommand) {
    Rig r;
    ASSERT_TRUE(r.deck.loadStream(sampleTape(), nullptr));
    r.window->rebuildRows();
    r.window->show();
    QCoreApplication::processEvents();
    r.window->selectRow(3);
    r.window->list()->setFocus();
    QTest::keyClick(r.window->list(), Qt::Key_Return);
    EXPECT_EQ(r.deck.blockNumber(), 3);

    // The deck is stopped: Stop and Pause are disabled and passed over.
    QWidget* focus = r.window->list();
    auto tab = [&] {
        QTest::keyClick(focus, Qt::Key_Tab);
        focus = r.window->focusWidget();
        auto* button = qobject_cast<QToolButton*>(focus);
        return button ? button->defaultAction() : nullptr;
    };
    EXPECT_EQ(tab(), r.window->playAction());
    EXPECT_EQ(tab(), r.window->toolsAction());
    QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_TRUE(r.window->editBar()->isVisible());
    EXPECT_EQ(tab(), r.window->deleteAction());
    EXPECT_EQ(tab(), r.window->deleteToEndAction());
    EXPECT_EQ(tab(), r.window->appendAction());
    QTest::keyClick(focus, Qt::Key_Tab);
    EXPECT_EQ(r.window->focusWidget(), r.window->list());
}

// Append's failure says "Append failed." and then why; the tape stays as it was.
TEST(TapeWindow, AppendFailureSaysWhy) {
    Rig r;
    ASSERT_TRUE(r.deck.loadStream(sampleTape(), nullptr));
    r.window->rebuildRows();
    r.appendFailure = "not a tape file libspectrum can read";
    QString text, reason;
    QTimer::singleShot(0, r.window.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        text = box->text();
        reason = box->informativeText();
        box->accept();
    });
    r.window->appendFile("/nowhere/damaged.tzx");
    EXPECT_EQ(text, "Append failed.");
    EXPECT_EQ(reason, "not a tape file libspectrum can read");
    EXPECT_EQ(Bytes(r.deck.stream().begin(), r.deck.stream().end()), sampleTape());
    EXPECT_EQ(r.window->list()->topLevelItemCount(), 6);
}

TEST(TapeWindow, RowsMarksAndButtons) {
    Rig r;
    EXPECT_EQ(r.window->windowTitle(), "Tape");
    EXPECT_EQ(r.window->geometry(), QRect(69, 371, 506, 248));
    EXPECT_EQ(r.window->minimumSize(), QSize(500, 120));
    EXPECT_FALSE(r.window->editBar()->isVisible());
    ASSERT_TRUE(r.deck.loadStream(sampleTape(), nullptr));
    r.window->rebuildRows();
    ASSERT_EQ(r.window->list()->topLevelItemCount(), 6);
    // The rows are the catalogue's, column by column.
    for (int i = 0; i < 6; ++i) {
        const CatalogueRow expected = catalogueRow(r.deck.catalogue()[std::size_t(i)], i);
        EXPECT_EQ(r.row(i),
                  (QStringList{QString::fromStdString(expected.number), QString::fromStdString(expected.type),
                               QString::fromStdString(expected.name), QString::fromStdString(expected.start),
                               QString::fromStdString(expected.length)}))
            << i;
    }
    EXPECT_EQ(r.row(0)[2].trimmed(), "GAME");
    EXPECT_NE(r.row(2)[1].indexOf("TEXT"), -1);

    // SPACE twice leaves a row unmarked; the pop-up's entry and a press on the picture mark too.
    r.window->show();
    r.window->selectRow(3);
    QTest::keyClick(r.window->list(), Qt::Key_Space);
    EXPECT_TRUE(r.deck.stopMark(3));
    QTest::keyClick(r.window->list(), Qt::Key_Space);
    EXPECT_FALSE(r.deck.stopMark(3));
    const QRect second = r.window->list()->visualItemRect(r.window->list()->topLevelItem(1));
    QTest::mousePress(r.window->list()->viewport(), Qt::LeftButton, {}, second.topLeft() + QPoint(4, 4));
    EXPECT_TRUE(r.deck.stopMark(1));
    EXPECT_EQ(r.window->selectedRow(), 1);

    // Buttons follow the deck: while it plays nothing can be edited.
    auto states = [&] {
        return std::vector<bool>{r.window->stopAction()->isEnabled(), r.window->pauseAction()->isEnabled(),
                                 r.window->playAction()->isEnabled(), r.window->deleteAction()->isEnabled(),
                                 r.window->appendAction()->isEnabled()};
    };
    EXPECT_EQ(states(), (std::vector<bool>{false, false, true, true, true}));
    r.window->play();
    r.window->postPlayingChanged(r.deck.playing());
    QCoreApplication::processEvents();
    EXPECT_EQ(states(), (std::vector<bool>{true, true, false, false, false}));
    r.window->pause();
    r.window->postPlayingChanged(r.deck.playing());
    QCoreApplication::processEvents();
    EXPECT_EQ(states(), (std::vector<bool>{false, false, true, true, true}));

    // Double click goes to a block; the status line shows the signal while the machine is held.
    r.window->selectRow(4);
    r.window->goToSelected();
    EXPECT_EQ(r.deck.blockNumber(), 4);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.window->statusText().startsWith("Blk: 5 Tones: ")) << r.window->statusText().toStdString();
    EXPECT_FALSE(r.progress.empty());
    r.held = false;
    r.window->postSignalChanged();
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.window->statusText().isEmpty()) << "running normally: no status";

    // Stop: rewound, the first row selected, the status emptied.
    r.window->stop();
    EXPECT_EQ(r.deck.blockNumber(), 0);
    EXPECT_EQ(r.window->selectedRow(), 0);

    // Delete Block on the selected row; Tools shows the editing bar.
    r.window->toolsAction()->trigger();
    EXPECT_TRUE(r.window->editBar()->isVisible());
    r.window->selectRow(2);
    r.window->deleteSelected();
    EXPECT_EQ(r.window->list()->topLevelItemCount(), 5);
    EXPECT_TRUE(r.deck.stopMark(1)) << "marks before the deleted block stay";

    // Closing only hides: the window, the tape and the marks stay.
    r.window->close();
    EXPECT_FALSE(r.window->isVisible());
    EXPECT_EQ(r.window->list()->topLevelItemCount(), 5);
}

TEST(ReportDialog, WaysOut) {
    const std::string text = "mail-to: a@b\r\nDEFB  0C0H\r\n";
    {
        QString opened;
        ReportSignatureDialog dialog(
            "a@b", text,
            [&](const QString& link) {
                opened = link;
                return true;
            },
            nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Report New Tape Loader Signature");
        EXPECT_EQ(dialog.mailButton()->text(), "Copy to clipboard and send e-mail to a@b");
        EXPECT_TRUE(dialog.mailButton()->isDefault());
        EXPECT_EQ(dialog.neverReportBox()->text(), "Never Report At All ");
        EXPECT_EQ(dialog.neverAlertBox()->text(), "Never Alert This Signature ");
        dialog.neverReportBox()->setChecked(true);
        dialog.mailButton()->click();
        EXPECT_EQ(dialog.exit(), ReportExit::Mail);
        EXPECT_EQ(dialog.result(), 1);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
        EXPECT_TRUE(opened.startsWith("mailto:a@b?subject=Report New Unknown Tape Loader For Quillon&body="));
    }
    {
        ReportSignatureDialog dialog("a@b", text, {}, nullptr);
        dialog.neverReportBox()->setChecked(true);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.exit(), ReportExit::Cancel);
        EXPECT_EQ(dialog.result(), -1);
    }
    {
        ReportSignatureDialog dialog("a@b", text, {}, nullptr);
        dialog.show();
        dialog.close();
        EXPECT_EQ(dialog.exit(), ReportExit::CloseBox);
        EXPECT_EQ(dialog.result(), -1);
    }
}

// When no mail program takes the report, or no address is set (there is none by default), the
// report is still copied and the user is told that it is on the clipboard.
TEST(ReportDialog, WithoutAMailTheReportIsOnTheClipboard) {
    const std::string text = "mail-to: \r\nDEFB  0C0H\r\n";
    struct Case {
        const char* address;
        bool mailProgram;
        const char* button;
        const char* message; // empty: none
        bool linkOpened;
    };
    const Case cases[] = {
        {"a@b", true, "Copy to clipboard and send e-mail to a@b", "", true},
        {"a@b", false, "Copy to clipboard and send e-mail to a@b",
         "No mail program opened. The report is on the clipboard: paste it into a mail to a@b.", true},
        {"", true, "Copy to clipboard",
         "The report is on the clipboard. No address to mail it to is set (the setting \"ReportAddress\").",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        QApplication::clipboard()->clear();
        bool opened = false;
        ReportSignatureDialog dialog(
            c.address, text,
            [&](const QString&) {
                opened = true;
                return c.mailProgram;
            },
            nullptr);
        EXPECT_EQ(dialog.mailButton()->text().toStdString(), c.button);
        QString message;
        QTimer::singleShot(0, &dialog, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->text();
                box->accept();
            }
        });
        dialog.mailButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(message.toStdString(), c.message);
        EXPECT_EQ(opened, c.linkOpened);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
        EXPECT_EQ(dialog.exit(), ReportExit::Mail);
        EXPECT_EQ(dialog.result(), 1);
    }
}

} // namespace
} // namespace quillon
