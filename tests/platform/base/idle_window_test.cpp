// A quiet period told from a growing count of uses: its length, the few uses it allows,
// and no second telling for a period that used nothing.
#include "platform/base/idle_window.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using qv::platform::IdleWindow;

TEST(IdleWindowTest, APeriodWithFewUsesIsToldOnceItsTimePassed) {
    IdleWindow window(60s, 4);
    const auto t0 = IdleWindow::time_point() + 1h;
    EXPECT_FALSE(window.Passed(100, t0));  // the first look begins a period
    EXPECT_FALSE(window.Passed(103, t0 + 59s));
    EXPECT_TRUE(window.Passed(104, t0 + 60s));  // four uses are few
    // Nothing used since: the next period is not told.
    EXPECT_FALSE(window.Passed(104, t0 + 130s));
    EXPECT_FALSE(window.Passed(104, t0 + 500s));
    // One use, then a whole period: told again.
    EXPECT_FALSE(window.Passed(105, t0 + 520s));
    EXPECT_TRUE(window.Passed(105, t0 + 561s));
}

TEST(IdleWindowTest, MoreThanFewUsesBeginANewPeriod) {
    IdleWindow window(60s, 4);
    const auto t0 = IdleWindow::time_point() + 1h;
    EXPECT_FALSE(window.Passed(0, t0));
    EXPECT_FALSE(window.Passed(5, t0 + 50s));  // busy: the period begins again here
    EXPECT_FALSE(window.Passed(5, t0 + 70s));
    EXPECT_TRUE(window.Passed(5, t0 + 110s));
}

}  // namespace
