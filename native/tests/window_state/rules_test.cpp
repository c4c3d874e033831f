/*
 * Tables of cases check the window-state rules directly: the JSON text to_json writes and
 * from_json accepts or rejects with its message, the RestorePlan that plan_restore makes from a
 * saved placement, the monitor list and the current monitor, and the value next_cache gives after
 * a move or resize. Each loop streams the case name or text so a failing row is identified.
 */
#include "window_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using nlohmann::json;
using namespace velto_finder_lib::window_state;

namespace {

// Monitors are origin, size and scale; at scale 1 the physical and logical rectangles coincide, so
// this covers logical (0, 0) to (1920, 1080).
const Monitor left_hd { 0, 0, 1920, 1080, 1 };
// Right of it, physical 3840x2160 at scale 2: logical (1920, 0) 1920x1080.
const Monitor right_4k { 3840, 0, 3840, 2160, 2 };

}

// Keys come out sorted and every number as a double, so an integer 600 is written 600.0 and
// 1024.25 keeps its fraction.
TEST(WindowStateForm, StoredKeysComeOutInByteOrderWithFractions)
{
    EXPECT_EQ(to_json({ 10, 20, 800, 600, false }).dump(),
        R"({"height":600.0,"maximized":false,"width":800.0,"x":10.0,"y":20.0})");
    EXPECT_EQ(to_json({ -1.5, 0, 1024.25, 700, true }).dump(),
        R"({"height":700.0,"maximized":true,"width":1024.25,"x":-1.5,"y":0.0})");
}

// Key order, extra keys, integer numbers and the five-element array form [x, y, width, height,
// maximized] all read to the same state.
TEST(WindowStateForm, ReaderAcceptsAnyKeyOrderExtraKeysIntegersAndFiveElementArrays)
{
    WindowState expected { 10, -20, 800, 600, true };
    for (auto text : {
             R"({"x":10.0,"y":-20.0,"width":800.0,"height":600.0,"maximized":true})",
             R"({"maximized":true,"height":600,"width":800,"y":-20,"x":10,"extra":[1]})",
             R"([10, -20, 800.0, 600, true])",
         }) {
        auto state = from_json(json::parse(text));
        ASSERT_TRUE(state) << text << ": " << state.error().message();
        EXPECT_EQ(*state, expected) << text;
    }
}

// Each rejection names the failing field or shape: missing fields, wrong types, array lengths
// other than five, non-object input, and coordinates or sizes no screen can use, such as width -5
// or height 0.
TEST(WindowStateForm, ReaderRejectsWithTheOffendingFieldOrType)
{
    struct Case {
        json value;
        const char* error;
    };
    // Infinity shows as null in the message because nlohmann dumps non-finite numbers as null;
    // 1e300 is finite but is still rejected as a coordinate.
    const double inf = std::numeric_limits<double>::infinity();
    Case cases[] = {
        { json::parse(R"({"x":1,"y":2,"width":3,"height":4})"), "missing field `maximized`" },
        { json::parse(R"({"y":2,"width":3,"height":4,"maximized":false})"), "missing field `x`" },
        { json::parse(R"({"x":1,"y":2,"width":3,"height":4,"maximized":1})"),
            "invalid type: number, expected a boolean for `maximized`" },
        { json::parse(R"({"x":"1","y":2,"width":3,"height":4,"maximized":false})"),
            "invalid type: string, expected a number for `x`" },
        { json::parse(R"({"x":null,"y":2,"width":3,"height":4,"maximized":false})"),
            "invalid type: null, expected a number for `x`" },
        { json::parse("[1, 2, 3, 4]"), "invalid length 4, expected an array of 5 elements" },
        { json::parse("[1, 2, 3, 4, true, 6]"), "invalid length 6, expected an array of 5 elements" },
        { json(nullptr), "invalid type: null, expected struct WindowState" },
        { json("800x600"), "invalid type: string, expected struct WindowState" },
        // Values no screen can have are ignored like unreadable ones.
        { json { { "x", 1e300 }, { "y", 0 }, { "width", 800 }, { "height", 600 }, { "maximized", false } },
            "invalid value for `x`: 1e+300 is not a usable coordinate" },
        { json { { "x", 0 }, { "y", inf }, { "width", 800 }, { "height", 600 }, { "maximized", false } },
            "invalid value for `y`: null is not a usable coordinate" },
        { json { { "x", 0 }, { "y", 0 }, { "width", -5 }, { "height", 600 }, { "maximized", false } },
            "invalid value for `width`: -5 is not a usable size" },
        { json { { "x", 0 }, { "y", 0 }, { "width", 800 }, { "height", 0 }, { "maximized", false } },
            "invalid value for `height`: 0 is not a usable size" },
    };
    for (const auto& c : cases) {
        auto state = from_json(c.value);
        ASSERT_FALSE(state) << c.value.dump();
        EXPECT_EQ(state.error().message(), c.error);
    }
}

// Size is cut to the monitor the saved rectangle overlaps, or to the current monitor when none
// does; the position is kept only when there is an overlap, and maximized passes through in each
// case.
TEST(WindowStateRestore, PlansAgainstTheMonitorsAsATable)
{
    using Monitors = std::optional<std::vector<Monitor>>;
    using Position = std::optional<std::pair<double, double>>;
    // current is the bound used when no listed monitor overlaps or when the monitor query failed,
    // shown by an empty monitors optional.
    struct Case {
        const char* name;
        WindowState saved;
        Monitors monitors;
        std::optional<Monitor> current;
        RestorePlan plan;
    };
    // Edges that only touch do not overlap: x -800 plus width 800 ends at 0, the monitor's left
    // edge, so no position, while -799 overlaps by one unit and is placed. The 4k monitor counts
    // in logical units, 1920x1080 from x 1920, so 3000x1200 at x 2000 is cut to 1920x1080.
    Case cases[] = {
        { "on the first monitor", { 100, 50, 800, 600, false }, std::vector { left_hd, right_4k }, left_hd,
            { 800, 600, Position({ 100, 50 }), false } },
        { "larger than its monitor: cut, still placed", { 10, 10, 2500, 1500, true }, std::vector { left_hd }, left_hd,
            { 1920, 1080, Position({ 10, 10 }), true } },
        { "wholly off-screen: bounded by the current monitor, not placed, still maximized",
            { 5000, 5000, 2500, 600, true }, std::vector { left_hd }, Monitor { 0, 0, 1280, 1024, 1 },
            { 1280, 600, std::nullopt, true } },
        { "right edge on the monitor's left edge does not overlap", { -800, 0, 800, 600, false },
            std::vector { left_hd }, std::nullopt, { 800, 600, std::nullopt, false } },
        { "bottom edge on the monitor's top edge does not overlap", { 0, -600, 800, 600, false },
            std::vector { left_hd }, std::nullopt, { 800, 600, std::nullopt, false } },
        { "one unit inside overlaps", { -799, 0, 800, 600, false }, std::vector { left_hd }, std::nullopt,
            { 800, 600, Position({ -799, 0 }), false } },
        { "second monitor in logical units of its own scale", { 2000, 100, 3000, 1200, false },
            std::vector { left_hd, right_4k }, left_hd, { 1920, 1080, Position({ 2000, 100 }), false } },
        { "first overlapping monitor wins though a later one overlaps more", { 1900, 0, 1900, 2000, false },
            std::vector { left_hd, Monitor { 3840, 0, 3840, 4320, 2 } }, std::nullopt,
            { 1900, 1080, Position({ 1900, 0 }), false } },
        { "failed monitor query falls back to the current monitor", { 0, 0, 3000, 3000, false }, std::nullopt,
            right_4k, { 1920, 1080, std::nullopt, false } },
        { "no monitors and no current monitor: unbounded", { 0, 0, 3000, 3000, false }, std::vector<Monitor> {},
            std::nullopt, { 3000, 3000, std::nullopt, false } },
    };
    // In the first-wins row, 1900 to 3800 overlaps left_hd by 20 units and the taller monitor far
    // more, yet the height is cut to left_hd's 1080.
    for (const auto& c : cases)
        EXPECT_EQ(plan_restore(c.saved, c.monitors, c.current), c.plan) << c.name;
}

// A move is taken only when the size equals the cached one, so 800.5 against 800 keeps the cache;
// a resize takes everything; a maximized window keeps the earlier geometry and only sets the flag;
// an empty cache takes the current state whatever the change.
TEST(WindowStateCache, MovesAndResizesFollowTheRules)
{
    const WindowState cached { 100, 100, 800, 600, false };
    struct Case {
        const char* name;
        std::optional<WindowState> cache;
        WindowState current;
        Change change;
        std::optional<WindowState> next;
    };
    Case cases[] = {
        { "empty cache takes anything", std::nullopt, { 1, 2, 3, 4, true }, Change::moved, WindowState { 1, 2, 3, 4, true } },
        { "move with the same size", cached, { 300, 200, 800, 600, false }, Change::moved,
            WindowState { 300, 200, 800, 600, false } },
        { "move with any size change is ignored", cached, { 300, 200, 800.5, 600, false }, Change::moved, cached },
        { "resize records the new geometry", cached, { 90, 90, 1000, 700, false }, Change::resized,
            WindowState { 90, 90, 1000, 700, false } },
        { "maximized keeps the geometry from before", cached, { 0, 0, 1920, 1050, true }, Change::resized,
            WindowState { 100, 100, 800, 600, true } },
        { "maximized move keeps it too", cached, { 0, 0, 1920, 1050, true }, Change::moved,
            WindowState { 100, 100, 800, 600, true } },
        { "unmaximize records the new geometry", WindowState { 100, 100, 800, 600, true },
            { 120, 110, 800, 600, false }, Change::resized, WindowState { 120, 110, 800, 600, false } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_cache(c.cache, c.current, c.change), c.next) << c.name;
}
