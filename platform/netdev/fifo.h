#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qv::platform {

// A first-in first-out queue on a ring that grows by doubling and keeps its memory, so a
// queue that frames pass through allocates nothing once it has grown (a deque allocates
// and frees a block every few entries). Not locked.
template <typename T>
class Fifo {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    T& front() { return slots_[head_]; }
    T& back() { return At(count_ - 1); }
    void push_back(T item) {
        if (count_ == slots_.size()) Grow();
        slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(item);
        ++count_;
    }
    // The entry leaves its place as a moved-from value.
    void pop_front() {
        slots_[head_] = T();
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
    }
    // Removes the entry at index (0 is the front), keeping the order of the others.
    void erase_at(size_t index) {
        for (size_t i = index; i + 1 < count_; ++i) At(i) = std::move(At(i + 1));
        At(count_ - 1) = T();
        --count_;
    }
    T& At(size_t index) { return slots_[(head_ + index) & (slots_.size() - 1)]; }
    void clear() {
        while (!empty()) pop_front();
    }
    // Gives back the ring's memory when it is empty.
    void Shrink() {
        if (empty()) {
            std::vector<T>().swap(slots_);
            head_ = 0;
        }
    }
    void swap(Fifo& other) noexcept {
        slots_.swap(other.slots_);
        std::swap(head_, other.head_);
        std::swap(count_, other.count_);
    }

private:
    void Grow() {
        std::vector<T> bigger(slots_.empty() ? 16 : slots_.size() * 2);
        for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(At(i));
        slots_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;  // a power of two long
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace qv::platform
