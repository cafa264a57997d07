// Dispatch, cancel, delivery, the watchdog, close and halt on different threads: each
// request and each packet is completed exactly once, and nothing is left behind.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "tests/driver/driver_fixture.h"

namespace zrdrv_test {
namespace {

using namespace std::chrono_literals;

// Frames the sender reuses once the driver gave them back.
struct FramePool {
    explicit FramePool(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            frames.push_back(MakeFrame(60 + i, static_cast<uint8_t>(i), {14, 46 + i}));
            inFlight.push_back(std::make_unique<std::atomic<bool>>(false));
        }
    }
    size_t IndexOf(const ndis::Packet* packet) const {
        for (size_t i = 0; i < frames.size(); ++i) {
            if (&frames[i]->packet == packet) return i;
        }
        return frames.size();
    }
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<std::unique_ptr<std::atomic<bool>>> inFlight;
};

class CountingStack : public ndis::StackSide {
public:
    explicit CountingStack(FramePool& pool) : pool_(pool) {}
    void SendComplete(ndis::Packet* packet, ndis::StatusCode) override {
        size_t i = pool_.IndexOf(packet);
        if (i == pool_.frames.size() || !pool_.inFlight[i]->exchange(false)) ++unexpected;
        ++completed;
    }
    void IndicateStatus(ndis::StatusCode) override {}
    qv::platform::Status IndicateReceive(std::span<const uint8_t>, std::span<const uint8_t>,
                                         uint32_t) override {
        ++received;
        return {};
    }

    std::atomic<uint64_t> completed{0};
    std::atomic<uint64_t> unexpected{0};
    std::atomic<uint64_t> received{0};

private:
    FramePool& pool_;
};

// A request nobody completes shows as a close that never returns; fail loudly instead of
// leaving it to the suite's time-out.
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "race test hung: a request or packet was never completed\n");
                  std::abort();
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

class Races : public DriverTest {
protected:
    bool ThreadedTimers() const override { return true; }

    void SetUp() override {
        DriverTest::SetUp();
        config_.Set("TxTime", 10u);
        config_.Set("TxNum", 8u);
        auto start = driver_->AddAdapter("qv0", config_, counting_);
        ASSERT_EQ(start.status, NDIS_STATUS_SUCCESS);
        adapter_ = start.adapter;
    }

    // Sends until stopped, each frame again once it came back.
    void Sender(std::atomic<bool>& stop, uint64_t* sent) {
        size_t next = 0;
        while (!stop) {
            size_t i = next++ % pool_.frames.size();
            if (pool_.inFlight[i]->exchange(true)) {
                std::this_thread::yield();
                continue;
            }
            ndis::Packet* packet = &pool_.frames[i]->packet;
            if (!adapter_->SendPackets(std::span<ndis::Packet* const>(&packet, 1))) {
                pool_.inFlight[i]->store(false);
                return;
            }
            ++*sent;
        }
    }

    // Reads (and sometimes writes) with ids of its own range, cancelling some of them.
    void Requester(ndis::DeviceHandle& handle, uint64_t base, std::vector<uint64_t>* submitted, bool cancel) {
        std::mt19937 random(static_cast<uint32_t>(base));
        for (uint64_t n = 0; n < 400; ++n) {
            uint64_t id = base + n;
            bool ok =
                n % 5 == 4 ? handle.Write(id, std::vector<uint8_t>(60, 1)).ok() : handle.Read(id, 1514).ok();
            if (!ok) return;  // the handle is closing
            submitted->push_back(id);
            if (cancel && random() % 2 == 0) handle.Cancel(base + random() % (n + 1));
        }
    }

    FramePool pool_{16};
    CountingStack counting_{pool_};
};

TEST_F(Races, CancelAgainstDeliveryAgainstClose) {
    Deadline deadline(std::chrono::seconds(60));
    uint64_t sent = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto opened = driver_->OpenDevice(kDeviceName, sink_);
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->status, STATUS_SUCCESS);
        auto handle = opened->handle;
        std::atomic<bool> stop{false};
        std::vector<uint64_t> readsA, readsB;
        const uint64_t base = 1'000'000ull * (round + 1);
        std::thread sender([&] { Sender(stop, &sent); });
        std::thread a([&] { Requester(*handle, base, &readsA, true); });
        std::thread b([&] { Requester(*handle, base + 500'000, &readsB, true); });
        std::this_thread::sleep_for(5ms);
        handle->Close();  // races the requesters, the sender and the watchdog
        a.join();
        b.join();
        stop = true;
        sender.join();
        for (const auto* ids : {&readsA, &readsB}) {
            for (uint64_t id : *ids) ASSERT_EQ(sink_.TimesCompleted(id), 1u) << id;
        }
        EXPECT_EQ(handle->Outstanding(), 0u);
    }
    // Every packet came back exactly once; one that slipped into the queue beside the
    // last close comes back when the watchdog drops it.
    for (int i = 0; i < 6000 && counting_.completed != sent; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(counting_.unexpected, 0u);
    EXPECT_EQ(counting_.completed, sent);
    for (const auto& flag : pool_.inFlight) EXPECT_FALSE(*flag);
}

TEST_F(Races, HaltAgainstDispatchAndTheWatchdog) {
    Deadline deadline(std::chrono::seconds(60));
    auto opened = driver_->OpenDevice(kDeviceName, sink_);
    ASSERT_TRUE(opened);
    auto handle = opened->handle;

    std::atomic<bool> stop{false};
    uint64_t sent = 0;
    std::vector<uint64_t> reads;
    std::thread sender([&] { Sender(stop, &sent); });
    std::thread requester([&] { Requester(*handle, 1, &reads, true); });
    std::this_thread::sleep_for(3ms);
    driver_->RemoveAdapter(adapter_);  // waits for the sender's call in progress
    stop = true;
    sender.join();
    requester.join();
    handle->Close();
    for (uint64_t id : reads) ASSERT_EQ(sink_.TimesCompleted(id), 1u) << id;
    EXPECT_EQ(counting_.unexpected, 0u);
    EXPECT_EQ(counting_.completed, sent);
    adapter_.reset();
}

}  // namespace
}  // namespace zrdrv_test
