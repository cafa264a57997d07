// The progress view's timeline, with the poll interval played by a scripted clock, and
// the bar's text.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "updater/progress/progress_thread.h"
#include "updater/progress/text_progress_ctrl.h"

namespace {

using namespace Kvor::ZR::UpDate;

// Records what the thread shows; Create fails for the first refusals calls.
class RecordingView : public CProgressView {
public:
    bool Create() override {
        ++createCalls;
        if (refusals > 0) {
            --refusals;
            return false;
        }
        created = true;
        return true;
    }
    void SetRange(int minimum, int maximum) override { range = {minimum, maximum}; }
    // Repeats in a row are folded, as the thread may set the same position at poll after poll: 10,
    // 10, 50 is kept as 10, 50.
    void SetPos(int position) override {
        if (positions.empty() || positions.back() != position) positions.push_back(position);
    }
    void Destroy() override { destroyed = true; }

    int refusals = 0;
    int createCalls = 0;
    bool created = false;
    bool destroyed = false;
    // Starts at a range the thread does not use, so a missing SetRange shows up.
    std::pair<int, int> range{-1, -1};
    std::vector<int> positions;
};

// Each poll interval moves the scripted time on by one tick and applies what happens then.
class Timeline {
public:
    using Step = std::function<void(UpdateProgressState&)>;
    // Steps given for the same tick run in the order they were added, and returning the object
    // allows the calls to be chained.
    Timeline& At(int tick, Step step) {
        steps_[tick].push_back(std::move(step));
        return *this;
    }
    // Runs the thread's function on the calling thread with the clock in place of its sleep, so no
    // real time passes and nothing runs in parallel. The steps of tick 0 are applied before it
    // starts. The result is the number of polls made when it ended.
    int Run(UpdateProgressState& state, CProgressView& view) {
        Apply(state);
        ProgressThread(state, view, [&] {
            ++tick_;
            ASSERT_LT(tick_, 1000) << "the thread does not end";
            Apply(state);
        });
        return tick_;
    }

private:
    void Apply(UpdateProgressState& state) {
        for (auto& step : steps_[tick_]) step(state);
    }
    std::map<int, std::vector<Step>> steps_;
    int tick_ = 0;
};

// The percent is given and not calculated from the bytes, so that a test can pair them freely,
// such as 0 with an unknown total or 250 as a value out of range.
Timeline::Step Received(uint64_t received, uint64_t total, int percent) {
    return [=](UpdateProgressState& s) {
        s.totalBytes = total;
        s.receivedBytes = received;
        s.percent = percent;
        s.downloadState = UpdateProgressState::DOWNLOAD_RUNNING;
    };
}
void Complete(UpdateProgressState& s) { s.downloadState = UpdateProgressState::DOWNLOAD_COMPLETE; }
void Succeed(UpdateProgressState& s) { s.updateSucceeded = 1; }
void Stop(UpdateProgressState& s) { s.stopWindow = 1; }

// The 100 percent received at tick 4 shows as 99; the last step waits for the success at tick 10.
// The first 0 is shown before any data arrives.
TEST(ProgressThread, FollowsTheDownloadAndShows100OnlyOnSuccess) {
    UpdateProgressState state;
    RecordingView view;
    Timeline()
        .At(2, Received(100, 1000, 10))
        .At(3, Received(500, 1000, 50))
        .At(4, Received(1000, 1000, 100))
        .At(4, Complete)
        .At(10, Succeed)
        .Run(state, view);
    EXPECT_EQ(view.range, std::make_pair(0, 100));
    EXPECT_EQ(view.positions, (std::vector<int>{0, 10, 50, 99, 100}));
    EXPECT_TRUE(view.destroyed);
}

// A total of 0 stands for a download of unknown length. The completion at tick 5 does not bring up
// 99 here, unlike in a download whose length is known.
TEST(ProgressThread, NoLengthShowsZeroThenHundred) {
    UpdateProgressState state;
    RecordingView view;
    Timeline()
        .At(1, Received(4000, 0, 0))
        .At(3, Received(9000, 0, 0))
        .At(5, Complete)
        .At(7, Succeed)
        .Run(state, view);
    EXPECT_EQ(view.positions, (std::vector<int>{0, 100}));
}

TEST(ProgressThread, HoldsNinetyNineUntilSuccess) {
    UpdateProgressState state;
    RecordingView view;
    bool heldAt99 = false;
    Timeline timeline;
    timeline.At(1, Received(1000, 1000, 100)).At(1, Complete);
    // Each tick overwrites the flag, so it ends with what tick 29 saw, just before the success.
    // The position list then rules out other values in between.
    for (int tick = 2; tick < 30; ++tick)
        timeline.At(tick, [&](UpdateProgressState&) { heldAt99 = view.positions.back() == 99; });
    timeline.At(30, Succeed).Run(state, view);
    EXPECT_TRUE(heldAt99);
    EXPECT_EQ(view.positions, (std::vector<int>{0, 99, 100}));
}

// 10 of 20 bytes would be half, so the 99 shows that the percent field drives the bar, and that
// without success even an excessive value stays below 100.
TEST(ProgressThread, PercentAbove100IsClamped) {
    UpdateProgressState state;
    RecordingView view;
    Timeline().At(1, Received(10, 20, 250)).At(2, Stop).Run(state, view);
    EXPECT_EQ(view.positions, (std::vector<int>{0, 99}));
}

// A stop at any step ends the thread at the next poll and never shows 100.
class StopAtTest : public testing::TestWithParam<int> {};

TEST_P(StopAtTest, EndsAtOnceWithout100) {
    UpdateProgressState state;
    RecordingView view;
    int stopTick = GetParam();
    // The success follows one tick after the stop. The thread must be gone by then, which the
    // returned tick count proves: one more poll would give stopTick + 1.
    int ended = Timeline()
                    .At(2, Received(300, 1000, 30))
                    .At(4, Received(1000, 1000, 100))
                    .At(4, Complete)
                    .At(stopTick, Stop)
                    .At(stopTick + 1, Succeed)
                    .Run(state, view);
    EXPECT_EQ(ended, stopTick);
    EXPECT_EQ(std::count(view.positions.begin(), view.positions.end(), 100), 0);
    EXPECT_TRUE(view.destroyed);
}

// Before the thread starts, before any data, during the download, and twice while the bar holds at
// 99.
INSTANTIATE_TEST_SUITE_P(Ticks, StopAtTest, testing::Values(0, 1, 3, 5, 8));

TEST(ProgressThread, StopBeforeTheViewExistsEndsTheThread) {
    UpdateProgressState state;
    RecordingView view;
    // More refusals than the run has polls, so the view is never created. The thread must still
    // notice the stop while it keeps trying, and must not destroy a view it does not have.
    view.refusals = 1000;
    int ended = Timeline().At(3, Stop).Run(state, view);
    EXPECT_EQ(ended, 3);
    EXPECT_FALSE(view.created);
    EXPECT_FALSE(view.destroyed);
    EXPECT_TRUE(view.positions.empty());
}

TEST(ProgressThread, ViewThatComesLateIsUsed) {
    UpdateProgressState state;
    RecordingView view;
    view.refusals = 3;
    Timeline().At(5, Received(10, 10, 100)).At(5, Complete).At(6, Succeed).Run(state, view);
    // Three refusals and the one that worked; after that Create is not called again.
    EXPECT_EQ(view.createCalls, 4);
    EXPECT_EQ(view.positions, (std::vector<int>{0, 99, 100}));
}

TEST(TextProgressCtrl, DrawsOnlyWhenTheBarOrItsTextChanges) {
    CTextProgressCtrl bar(10);
    EXPECT_EQ(bar.SetPos(5), -1) << "no window yet";
    std::vector<std::string> drawn;
    bar.Attach([&](const std::string& line) { drawn.push_back(line); });
    bar.SetRange(0, 100);
    // Drops whatever attaching and setting the range have drawn, so that the list below starts
    // with the first position.
    drawn.clear();
    EXPECT_EQ(bar.SetPos(42), 0);
    bar.SetPos(42);
    bar.SetPos(99);
    bar.SetPos(100);
    // The second 42 draws nothing. Cells are rounded down: of 10 cells, 42 percent fills 4 and 99
    // percent fills 9, so a full bar means 100.
    EXPECT_EQ(drawn, (std::vector<std::string>{"[####------] 42%", "[#########-] 99%", "[##########] 100%"}));
    bar.SetText("done");
    // The text takes the place of the percent, while the cells stay as they are.
    EXPECT_EQ(drawn.back(), "[##########] done");
    // A range of no width has no share to calculate, so the bar paints nothing.
    bar.SetRange(5, 5);
    EXPECT_EQ(bar.Paint(), "");
}

}  // namespace
