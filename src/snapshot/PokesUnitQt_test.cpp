// PokesUnitQt: the "Pokes" window on the offscreen platform: what it says about a damaged pokes
// file, and the check boxes of trainers the user fills in.
#include "snapshot/PokesUnitQt.h"

#include <QCheckBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <map>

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

} // namespace
} // namespace quillon
