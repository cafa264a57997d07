/*
 * Carries frames from the calling threads to one writer thread through a ring of fixed slots.
 * Write copies a frame in and advances tail_; Drain passes it to the link and advances head_. Each
 * index only grows and is stored by one side alone. A side about to sleep raises its flag and then
 * looks at the other's index once more, so no wake-up is lost.
 */
#include "driver/host/link_writer.h"

#include <cstring>

namespace qv::drvhost {

LinkWriter::LinkWriter(AdapterLink& link) : link_(link), slots_(new uint8_t[kSlots * kSlotBytes]) {}

LinkWriter::~LinkWriter() { Stop(); }

Status LinkWriter::Start() {
    for (auto* event : {&work_, &room_}) {
        auto made = platform::Event::Create(platform::Event::Mode::kAutoReset);
        if (!made) return made.error();
        event->emplace(std::move(made).value());
    }
    auto stop = platform::Event::Create(platform::Event::Mode::kManualReset);
    if (!stop) return stop.error();
    stop_.emplace(std::move(stop).value());
    return thread_.Start([this] { Run(); });
}

void LinkWriter::Stop() {
    if (!stop_) return;
    // Set before the event, so that a caller woken by stop_ finds it and returns
    // kOperationAborted.
    stopping_ = true;
    stop_->Set();
    thread_.Join();
}

Status LinkWriter::Write(std::span<const uint8_t> header, std::span<const uint8_t> rest) {
    const size_t length = header.size() + rest.size();
    if (length > kSlotBytes) return platform::Error{platform::win32::kInvalidParameter};
    std::lock_guard lock(callers_);
    // Relaxed is enough: tail_ is stored only under callers_, which is held here.
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    // A full ring waits for the writer (or for the stop).
    while (tail - head_.load(std::memory_order_seq_cst) >= kSlots) {
        if (stopping_.load()) return platform::Error{platform::win32::kOperationAborted};
        // Drain stores head_ before it reads this flag, so either the next look sees the freed
        // slot or Drain sees the flag and sets room_.
        callerWaiting_.store(true, std::memory_order_seq_cst);
        if (tail - head_.load(std::memory_order_seq_cst) < kSlots) break;
        const platform::WaitItem items[] = {room_->AsWaitItem(), stop_->AsWaitItem()};
        (void)platform::WaitForAny(items, std::nullopt);
    }
    callerWaiting_.store(false, std::memory_order_relaxed);
    // The indexes are never reduced, only the slot is: tail 130 fills slot 2.
    const size_t slot = tail % kSlots;
    uint8_t* bytes = slots_.get() + slot * kSlotBytes;
    std::memcpy(bytes, header.data(), header.size());
    if (!rest.empty()) std::memcpy(bytes + header.size(), rest.data(), rest.size());
    lengths_[slot] = static_cast<uint32_t>(length);
    // Publishes the slot, so its bytes and length must be written by now.
    tail_.store(tail + 1, std::memory_order_seq_cst);
    // Only a writer that went to sleep needs the wake-up (and its system call).
    if (writerSleeping_.load(std::memory_order_seq_cst)) work_->Set();
    return {};
}

bool LinkWriter::Drain() {
    uint64_t head = head_.load(std::memory_order_relaxed);
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    if (head == tail) return false;
    for (; head != tail; ++head) {
        const size_t slot = head % kSlots;
        const uint8_t* bytes = slots_.get() + slot * kSlotBytes;
        if (!link_.WriteFrame(std::span<const uint8_t>(bytes, lengths_[slot]), {})) ++lost_;
        // Only after the link is done with the bytes, because a caller may overwrite the slot from
        // here on.
        head_.store(head + 1, std::memory_order_seq_cst);
        if (callerWaiting_.load(std::memory_order_seq_cst)) room_->Set();
    }
    return true;
}

void LinkWriter::Run() {
    const platform::WaitItem items[] = {work_->AsWaitItem(), stop_->AsWaitItem()};
    for (;;) {
        if (Drain()) continue;
        writerSleeping_.store(true, std::memory_order_seq_cst);
        // A frame queued after the last look but before the flag was seen is taken now.
        if (tail_.load(std::memory_order_seq_cst) != head_.load(std::memory_order_relaxed)) {
            writerSleeping_.store(false, std::memory_order_relaxed);
            continue;
        }
        const int ready = platform::WaitForAny(items, std::nullopt);
        writerSleeping_.store(false, std::memory_order_relaxed);
        if (ready != 0) {
            (void)Drain();
            return;
        }
    }
}

}  // namespace qv::drvhost
