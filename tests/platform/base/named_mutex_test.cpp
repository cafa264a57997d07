/*
 * Checks that a lock known by its name shuts out other processes and other threads, and that it
 * can be taken again after a child process that took it has ended.
 */
#include "platform/base/named_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/test_env.h"

using namespace qv::platform;
using namespace std::chrono_literals;

TEST(NamedMutex, ExcludesOtherProcessesAndTimesOut) {
    qvtest::IsolatedFolders folders;
    NamedMutex mutex("qv test/mutex");
    auto held = mutex.TryAcquire();
    ASSERT_TRUE(held.ok());
    // The child answers through its return value: 0 only if the acquire failed, and failed by
    // timing out.
    int child = qvtest::RunInChild([] {
        auto other = NamedMutex("qv test/mutex").Acquire(50ms);
        return !other.ok() && other.error().win32 == win32::kWaitTimeout ? 0 : 1;
    });
    EXPECT_EQ(child, 0);
    // The second child can only succeed within its second if this release reaches other processes.
    held->Release();
    child = qvtest::RunInChild([] { return NamedMutex("qv test/mutex").Acquire(1s).ok() ? 0 : 1; });
    EXPECT_EQ(child, 0);
}

TEST(NamedMutex, ExcludesThreadsOfOneProcess) {
    qvtest::IsolatedFolders folders;
    NamedMutex mutex("threads");
    auto held = mutex.Acquire(std::nullopt);
    ASSERT_TRUE(held.ok());
    // Starts as true so that only a refused acquire in the thread can make the test pass.
    bool got = true;
    std::thread t([&] { got = mutex.Acquire(30ms).ok(); });
    t.join();
    EXPECT_FALSE(got);
}

TEST(NamedMutex, ADeadHolderReleasesIt) {
    qvtest::IsolatedFolders folders;
    int child = qvtest::RunInChild([] {
        auto lock = NamedMutex("dies").Acquire(1s);
        (void)lock;
        return 0;  // exits holding it
    });
    EXPECT_EQ(child, 0);
    EXPECT_TRUE(NamedMutex("dies").Acquire(1s).ok());
}
