// The confined helper process: its channel, its deadlines, its environment, its end, and
// what confinement takes away.

#include "platform/worker/worker_process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/test_env.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Everything the worker writes until it ends.
std::string ReadToEnd(WorkerProcess& worker) {
    // An empty read is the worker's end of file. An error ends the loop as well, so a stalled
    // worker shows as a shortened text and not as a hang; each read gets a fresh five seconds.
    std::string all;
    while (true) {
        auto bytes = worker.Read(4096, Clock::now() + 5s);
        if (!bytes || bytes->empty()) return all;
        all += *bytes;
    }
}

TEST(WorkerProcess, EchoesOverItsChannel) {
    auto worker = WorkerProcess::Start("/bin/cat", {}, {});
    ASSERT_TRUE(worker);
    ASSERT_TRUE((*worker)->Write("hello worker", Clock::now() + 5s));
    std::string echoed;
    // The echo may come back in pieces, so reads are joined until all 12 bytes of the text are
    // there.
    while (echoed.size() < 12) {
        auto bytes = (*worker)->Read(64, Clock::now() + 5s);
        ASSERT_TRUE(bytes && !bytes->empty());
        echoed += *bytes;
    }
    EXPECT_EQ(echoed, "hello worker");
}

TEST(WorkerProcess, ReadWaitsOnlyUntilTheDeadline) {
    auto worker = WorkerProcess::Start("/bin/sleep", {"30"}, {});
    ASSERT_TRUE(worker);
    auto start = Clock::now();
    auto bytes = (*worker)->Read(64, Clock::now() + 200ms);
    EXPECT_FALSE(bytes);
    EXPECT_EQ(bytes.error().win32, win32::kTimeout);
    // Ten seconds is generous for a slow machine yet well below the 30 of the sleep, so a Read, or
    // the reset below, that waited for the worker to finish would fail here.
    EXPECT_LT(Clock::now() - start, 10s);
    // Ending it does not wait for the sleep.
    start = Clock::now();
    worker->reset();
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(WorkerProcess, KilledWorkerFailsReadsAndWrites) {
    auto worker = WorkerProcess::Start("/bin/cat", {}, {});
    ASSERT_TRUE(worker);
    (*worker)->Kill();
    EXPECT_FALSE((*worker)->Write("x", Clock::now() + 1s));
    EXPECT_FALSE((*worker)->Read(1, Clock::now() + 1s));
}

TEST(WorkerProcess, WorkerThatEndsReadsAsAnEmptyText) {
    auto worker = WorkerProcess::Start("/bin/true", {}, {});
    ASSERT_TRUE(worker);
    // A worker's end is a success with no bytes, which a caller can tell from the kTimeout error
    // of a worker that is merely silent.
    auto bytes = (*worker)->Read(64, Clock::now() + 5s);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "");
}

TEST(WorkerProcess, KeepsOnlyTheNamedEnvironment) {
    qvtest::ScopedEnv kept("QV_WORKER_KEPT", "yes");
    qvtest::ScopedEnv dropped("QV_WORKER_DROPPED", "no");
    // QV_WORKER_UNSET is on the list but is not set here; the exact match below shows that it is
    // left out and not passed on as an empty value.
    auto worker = WorkerProcess::Start("/usr/bin/env", {}, {"QV_WORKER_KEPT", "QV_WORKER_UNSET"});
    ASSERT_TRUE(worker);
    EXPECT_EQ(ReadToEnd(**worker), "QV_WORKER_KEPT=yes\n");
}

TEST(WorkerProcess, MissingProgramFailsToStart) {
    qvtest::TempDir dir;
    EXPECT_FALSE(WorkerProcess::Start(dir.Sub("nothing"), {}, {}));
}

TEST(ConfineWorker, TakesAwayCoreFilesMemoryAndRoot) {
    // Runs in a child because a lowered hard limit could not be raised again in an ordinary test
    // process. Each check returns its own number, so the status tells which one stopped the run.
    int status = qvtest::RunInChild([] {
        // A sanitizer's own bookkeeping needs more memory than any limit of ours.
        if (!ConfineWorker({.dataBytes = kSanitized ? 0 : 256u * 1024 * 1024})) return 1;
        rlimit core{};
        rlimit data{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_max != 0) return 2;
        if (!kSanitized) {
            if (::getrlimit(RLIMIT_DATA, &data) != 0 || data.rlim_cur != 256u * 1024 * 1024) return 3;
            // The limit must also take effect, not just be recorded: 512 MiB is twice the 256 MiB
            // allowed, so malloc has to return null.
            if (std::malloc(512u * 1024 * 1024) != nullptr) return 4;
        }
        if (::geteuid() == 0 || ::getuid() == 0) return 5;
        if (::setuid(0) == 0) return 6;
        return 0;
    });
    if (::geteuid() != 0) {
        // Without root the identity stays; the limits still hold.
        EXPECT_EQ(status, 5);
        return;
    }
    EXPECT_EQ(status, 0);
}

}  // namespace
