// Where the tray menu opens, for a panel on each edge of the screen, with and without the
// space that panels reserve, and for trays that do not tell where the icon is.
#include "tray/menu_placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace bipanel {
namespace {

const QSize kMenu(300, 400);
const QRect kScreen(0, 0, 1024, 768);

struct Placement {
    const char* name;
    QRect icon;  // empty: the tray does not tell
    QPoint cursor;
    QRect available;
    PanelEdge edge;
    QPoint expected;
};

void PrintTo(const Placement& p, std::ostream* out) {
    *out << p.name;
}

class MenuPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(MenuPlacement, OpensBesideTheIconAwayFromThePanel) {
    const Placement& p = GetParam();
    const QRect anchor = p.icon.isEmpty() ? QRect(p.cursor, QSize(1, 1)) : p.icon;
    EXPECT_EQ(panelEdge(anchor, p.available), p.edge);

    const QPoint at = placeMenu(p.icon, p.cursor, p.available, kMenu);
    EXPECT_EQ(at, p.expected);
    const QRect menu(at, kMenu);
    EXPECT_TRUE(p.available.contains(menu)) << menu.x() << "," << menu.y();
    // Neither the icon nor the pointer lies under the menu.
    EXPECT_FALSE(menu.intersects(anchor));
}

// The icon is 24 px square; panels are 32 px thick where they reserve space.
INSTANTIATE_TEST_SUITE_P(
    Edges, MenuPlacement,
    ::testing::Values(
        // Below the icon, ending at its right side when the screen ends first.
        Placement{"TopPanel", {900, 4, 24, 24}, {}, {0, 32, 1024, 736}, PanelEdge::Top, {624, 32}},
        Placement{
            "TopPanelLeftEnd", {40, 4, 24, 24}, {}, {0, 32, 1024, 736}, PanelEdge::Top, {40, 32}},
        Placement{"TopPanelNoStruts", {900, 4, 24, 24}, {}, kScreen, PanelEdge::Top, {624, 28}},
        Placement{"TopRightCorner", {1000, 4, 24, 24}, {}, kScreen, PanelEdge::Top, {724, 28}},
        // A menu that ends exactly at the screen's edge fits: it is not turned round.
        Placement{"TopPanelExactFit",
                  {724, 4, 24, 24},
                  {},
                  {0, 32, 1024, 736},
                  PanelEdge::Top,
                  {724, 32}},
        // Above the icon, never over it.
        Placement{"BottomPanel",
                  {900, 740, 24, 24},
                  {},
                  {0, 0, 1024, 736},
                  PanelEdge::Bottom,
                  {624, 336}},
        Placement{
            "BottomPanelNoStruts", {900, 740, 24, 24}, {}, kScreen, PanelEdge::Bottom, {624, 340}},
        Placement{"BottomLeftCorner", {2, 742, 24, 24}, {}, kScreen, PanelEdge::Bottom, {2, 342}},
        // Beside the icon, ending at its bottom when the screen ends first.
        Placement{"LeftPanel", {4, 300, 24, 24}, {}, {32, 0, 992, 768}, PanelEdge::Left, {32, 300}},
        Placement{
            "LeftPanelLow", {4, 700, 24, 24}, {}, {32, 0, 992, 768}, PanelEdge::Left, {32, 324}},
        Placement{"LeftPanelExactFit",
                  {4, 368, 24, 24},
                  {},
                  {32, 0, 992, 768},
                  PanelEdge::Left,
                  {32, 368}},
        Placement{"LeftPanelNoStruts", {4, 300, 24, 24}, {}, kScreen, PanelEdge::Left, {28, 300}},
        Placement{
            "RightPanel", {996, 300, 24, 24}, {}, {0, 0, 992, 768}, PanelEdge::Right, {692, 300}},
        Placement{
            "RightPanelNoStruts", {996, 300, 24, 24}, {}, kScreen, PanelEdge::Right, {696, 300}},
        // A second screen to the right of the first.
        Placement{"SecondScreenBottom",
                  {2900, 740, 24, 24},
                  {},
                  {1920, 0, 1024, 736},
                  PanelEdge::Bottom,
                  {2624, 336}},
        // No icon geometry: the pointer stands in, and stays uncovered.
        Placement{
            "PointerBottomPanel", {}, {910, 752}, {0, 0, 1024, 736}, PanelEdge::Bottom, {611, 336}},
        // Without space reserved the panel lies over the screen: the menu keeps clear of the
        // icon the pointer is on, taken to reach as far inwards as the edge lies outwards.
        Placement{"PointerTopPanel", {}, {500, 10}, kScreen, PanelEdge::Top, {500, 21}},
        Placement{
            "PointerBottomPanelNoStruts", {}, {1000, 752}, kScreen, PanelEdge::Bottom, {701, 337}},
        Placement{"PointerLeftPanel", {}, {12, 400}, {32, 0, 992, 768}, PanelEdge::Left, {32, 1}},
        Placement{"PointerRightPanel", {}, {1010, 100}, kScreen, PanelEdge::Right, {697, 100}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A menu taller than the space beside the icon stays on the screen; covering the icon is then
// better than losing rows off the edge.
TEST(MenuPlacement, TallMenuStaysInsideTheAvailableArea) {
    const QRect available(0, 32, 1024, 736);
    const QSize tall(300, 900);
    const QPoint top = placeMenu({900, 4, 24, 24}, {}, available, tall);
    EXPECT_EQ(top, QPoint(624, 32));
    const QPoint bottom = placeMenu({900, 740, 24, 24}, {}, {0, 0, 1024, 736}, tall);
    EXPECT_EQ(bottom, QPoint(624, 0));
}

}  // namespace
}  // namespace bipanel
