// The scheduler grid: its hit test, clicks that cycle a cell, painting by dragging, the hover
// text and the disabled state.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

#include "ui/dialogs/schedule_grid.h"

namespace kv {
namespace {

constexpr int kW = 505;  // 24 columns of 20 pixels after the 25 of the day names
constexpr int kH = 181;  // rows of 20 pixels

TEST(ScheduleGridTest, HitTest) {
    struct Case {
        int x, y;
        std::optional<int> cell;
    } const cases[] = {
        {19, 5, std::nullopt},    // the day names
        {20, 5, 0},               // Monday 0:00
        {30, 25, 24},             // Tuesday 0:00
        {503, 5, 23},             // Monday 23:00 at the right edge
        {504, 5, std::nullopt},   // the last pixel column reads as hour 24
        {30, 139, 6 * 24},        // Sunday
        {30, 141, std::nullopt},  // below the grid: the hover text and legend
        {30, -1, std::nullopt},
        {270, 65, 3 * 24 + 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScheduleGridHit(c.x, c.y, kW, kH), c.cell) << c.x << "," << c.y;
}

TEST(ScheduleGridTest, HoverShadeIsScaledTo224) {
    EXPECT_EQ(ScheduleCellColor(0, true, false), QColor(0, 168, 0));
    EXPECT_EQ(ScheduleCellColor(0, true, true), QColor(0, 147, 0));
    EXPECT_EQ(ScheduleCellColor(2, true, true), QColor(223, 223, 223));
    EXPECT_EQ(ScheduleCellColor(1, false, false), QColor(142, 142, 142));
}

class GridFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        grid.resize(kW, kH);
        QObject::connect(&grid, &ScheduleGrid::changed, [this] { ++changes; });
    }
    static QPoint CellCentre(int day, int hour) {
        return QPoint(24 + hour * 20 + 10, day * 20 + 10);
    }
    void Move(QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent move(QEvent::MouseMove, at, grid.mapToGlobal(at), Qt::NoButton, buttons,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&grid, &move);
    }

    std::array<uint8_t, kScheduleCells> table{};
    ScheduleGrid grid{table, nullptr};
    int changes = 0;
};

TEST_F(GridFixture, ClickCyclesTheCell) {
    for (const uint8_t expected : {1, 2, 0}) {
        QTest::mouseClick(&grid, Qt::LeftButton, Qt::NoModifier, CellCentre(2, 5));
        EXPECT_EQ(table[2 * 24 + 5], expected);
    }
    EXPECT_EQ(changes, 3);
}

TEST_F(GridFixture, DragPaintsTheNewValueOfTheFirstCell) {
    table[0 * 24 + 3] = 1;  // Limited: the drag paints Turn off
    table[1 * 24 + 5] = 2;  // already Turn off
    QTest::mousePress(&grid, Qt::LeftButton, Qt::NoModifier, CellCentre(0, 3));
    for (const QPoint at : {CellCentre(0, 4), CellCentre(1, 4), CellCentre(1, 5)})
        Move(at, Qt::LeftButton);
    EXPECT_EQ(grid.hovered(), 1 * 24 + 5);
    EXPECT_EQ(grid.HoverText(), "Tuesday, 5:00 - 5:59");
    QTest::mouseRelease(&grid, Qt::LeftButton, Qt::NoModifier, CellCentre(1, 5));
    for (const int cell : {3, 4, 24 + 4, 24 + 5})
        EXPECT_EQ(table[cell], 2) << cell;
    EXPECT_EQ(changes, 3);
    // After the release moving paints nothing.
    Move(CellCentre(3, 3), Qt::NoButton);
    EXPECT_EQ(table[3 * 24 + 3], 0);
}

TEST_F(GridFixture, DisabledGridTakesNoInput) {
    grid.setEnabled(false);
    QTest::mouseClick(&grid, Qt::LeftButton, Qt::NoModifier, CellCentre(0, 0));
    EXPECT_EQ(table[0], 0);
    EXPECT_TRUE(grid.HoverText().isEmpty());
}

}  // namespace
}  // namespace kv
