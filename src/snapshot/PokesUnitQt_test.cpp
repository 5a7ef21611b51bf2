// PokesUnitQt: the "Pokes" window on the offscreen platform: what it says about a damaged pokes
// file, the check boxes of trainers the user fills in, and its keys.
#include "snapshot/PokesUnitQt.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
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
    QCheckBox* box = m_window.trainerBox(0);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
    EXPECT_TRUE(box->isChecked());
    m_window.stepValue(0, 0, +1);
    EXPECT_EQ(m_memory.bytes[(std::pair{8, 40000})], 1);
    EXPECT_TRUE(box->isChecked());
    box->setChecked(false);
    EXPECT_EQ(m_memory.bytes[(std::pair{8, 40000})], 0);
    EXPECT_FALSE(box->isChecked());
}

// The window opens on the first trainer; Tab walks the trainers' controls in order, then Dec and OK.
TEST_F(PokesWindowTest, TabWalksTheTrainersFirst) {
    m_pokes.load("NLives\r\nM 8 40000 9 3\r\nNChoose\r\nZ 8 40001 256 0\r\nY\r\n");
    m_window.rebuild();
    m_window.show();
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    EXPECT_EQ(QApplication::focusWidget(), m_window.trainerBox(0));
    std::vector<QWidget*> walked{QApplication::focusWidget()};
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.push_back(QApplication::focusWidget());
    }
    const auto named = [](QWidget* w) {
        if (auto* button = qobject_cast<QAbstractButton*>(w); button != nullptr && !button->text().isEmpty())
            return button->text().toStdString();
        if (auto* tool = qobject_cast<QToolButton*>(w))
            return std::string(tool->arrowType() == Qt::UpArrow ? "up" : "down");
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return "edit " + edit->text().toStdString();
        return std::string(w != nullptr ? w->metaObject()->className() : "none");
    };
    std::vector<std::string> names;
    for (QWidget* w : walked)
        names.push_back(named(w));
    EXPECT_EQ(names,
              (std::vector<std::string>{"Lives", "edit 9", "Choose", "edit 0", "down", "up", "Dec", "OK"}));
}

// Enter in a value box sets the value and leaves the window open; elsewhere it is OK.
TEST_F(PokesWindowTest, EnterInAValueBoxSetsItAndKeepsTheWindow) {
    m_pokes.load("NLives\r\nM 8 40000 9 3\r\nNChoose\r\nZ 8 40001 256 0\r\nY\r\n");
    m_window.rebuild();
    m_window.show();
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    QLineEdit* value = m_window.valueEdit(1, 0);
    value->setFocus();
    value->selectAll();
    QTest::keyClicks(value, "42");
    QTest::keyClick(value, Qt::Key_Return);
    EXPECT_EQ(m_memory.bytes[(std::pair{8, 40001})], 42);
    EXPECT_TRUE(m_window.isVisible()) << "Enter in a value box is not OK";
    m_window.trainerBox(0)->setFocus();
    QTest::keyClick(m_window.trainerBox(0), Qt::Key_Return);
    EXPECT_FALSE(m_window.isVisible()) << "Enter elsewhere is OK";
}

} // namespace
} // namespace quillon
