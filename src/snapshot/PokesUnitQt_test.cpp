// PokesUnitQt: the "Pokes" window on the offscreen platform: what it says about a damaged pokes
// file, the check boxes of trainers the user fills in, and its keys.
#include "snapshot/PokesUnitQt.h"

#include <QApplication>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillon {
namespace {

// The program's one QApplication is registered in OpenUnitQt_test.cpp.

struct FakeMemory final : PokeMemory {
    std::map<std::pair<int, int>, std::uint8_t> bytes;
    std::uint8_t read(int bank, std::uint16_t address) override { return bytes[{bank, address}]; }
    void write(int bank, std::uint16_t address, std::uint8_t value) override {
        bytes[{bank, address}] = value;
    }
};

class PokesWindowTest : public testing::Test {
  protected:
    PokeSet m_pokes;
    FakeMemory m_memory;
    PokesWindow m_window{m_pokes,
                         [this](const std::function<void(PokeMemory&)>& call) {
                             call(m_memory);
                             return true;
                         },
                         nullptr};
};

TEST_F(PokesWindowTest, SaysHowManyLinesWereSkipped) {
    m_pokes.load("NLives\r\nM\r\nM 8 40000 0 53\r\nZ 8\r\nZ 8 40001 999 0\r\nY\r\n");
    m_window.rebuild();
    m_window.show();
    EXPECT_TRUE(m_window.skippedLabel()->isVisible());
    EXPECT_EQ(m_window.skippedLabel()->text().toStdString(), skippedPokeLinesText(3));
    m_pokes.load("NLives\r\nM 8 40000 0 53\r\nY\r\n");
    m_window.rebuild();
    EXPECT_FALSE(m_window.skippedLabel()->isVisible());
}

// Memory holding the restore value of a trainer made only of user-chosen values does not make it
// look switched on; switching it on does.
TEST_F(PokesWindowTest, ATrainerOfUserChosenValuesStartsUnchecked) {
    m_pokes.load("NChoose lives\r\nM 8 40000 256 0\r\nY\r\n");
    m_window.rebuild();
    m_window.show();
    EXPECT_FALSE(m_window.trainerChecked(0));
    m_window.setTrainerOn(0, true);
    EXPECT_TRUE(m_window.trainerChecked(0));
    m_window.stepValue(0, 0, +1);
    EXPECT_EQ(m_memory.bytes[(std::pair{8, 40000})], 1);
    EXPECT_TRUE(m_window.trainerChecked(0));
    m_window.setTrainerOn(0, false);
    EXPECT_EQ(m_memory.bytes[(std::pair{8, 40000})], 0);
    EXPECT_FALSE(m_window.trainerChecked(0));
}

// The window opens in the tree on the first trainer: Space switches it, Down walks to a poke, Enter
// on a value the user chooses edits it (a spin box; Enter again sets it) and leaves the window open;
// Enter on a trainer is OK.
TEST_F(PokesWindowTest, KeysWalkTheTree) {
    m_pokes.load("NLives\r\nM 8 40000 9 3\r\nNChoose\r\nZ 8 40001 256 0\r\nY\r\n");
    m_window.rebuild();
    m_window.show();
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    QTreeWidget* tree = m_window.tree();
    ASSERT_EQ(QApplication::focusWidget(), tree);
    EXPECT_EQ(tree->currentItem(), m_window.trainerItem(0));
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_TRUE(m_window.trainerChecked(0));
    EXPECT_EQ(m_memory.bytes[(std::pair{8, 40000})], 9);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(tree, Qt::Key_Down);
    ASSERT_EQ(tree->currentItem(), m_window.pokeItem(1, 0));
    QTest::keyClick(tree, Qt::Key_Return);
    auto* box = qobject_cast<QSpinBox*>(QApplication::focusWidget());
    ASSERT_NE(box, nullptr) << "Enter edits the value";
    box->selectAll();
    QTest::keyClicks(box, "42");
    QTest::keyClick(box, Qt::Key_Return);
    // The view takes the editor's value after the key's events.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_memory.bytes[(std::pair{8, 40001})], 42);
    EXPECT_EQ(m_window.pokeItem(1, 0)->text(PokesWindow::Value), "42");
    EXPECT_TRUE(m_window.isVisible()) << "Enter in a value is not OK";
    tree->setCurrentItem(m_window.trainerItem(0));
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_FALSE(m_window.isVisible()) << "Enter on a trainer is OK";
}

// A file of thousands of trainers shows at once as items of one tree; the limits keep 2000 of
// them and the window says so.
TEST_F(PokesWindowTest, ThousandsOfTrainersAreItems) {
    std::string text;
    for (int t = 0; t < 25000; ++t)
        text += "NTrainer " + std::to_string(t) + "\r\nM 8 " + std::to_string(40000 + t % 1000) + " 1 0\r\n";
    text += "Y\r\n";
    m_pokes.load(text);
    m_window.rebuild();
    m_window.show();
    EXPECT_EQ(m_window.tree()->topLevelItemCount(), int(kMaxTrainers));
    EXPECT_LT(m_window.findChildren<QWidget*>().size(), 100) << "no widgets per row";
    EXPECT_EQ(m_window.skippedLabel()->text().toStdString(),
              droppedTrainersText(kMaxTrainers, 25000 - kMaxTrainers));
}

} // namespace
} // namespace quillon
