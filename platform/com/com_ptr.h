#pragma once

#include <cstddef>
#include <utility>

#include "platform/com/unknown.h"

namespace qv::platform::com {

// Holds one count of an interface (or of an object that has AddRef and Release).
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a count of its own.
    explicit ComPtr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(const ComPtr& other) {
        if (this != &other) ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a count the caller already holds.
    static ComPtr Adopt(T* object) {
        ComPtr held;
        held.object_ = object;
        return held;
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void Reset() {
        if (T* old = std::exchange(object_, nullptr)) old->Release();
    }
    // Gives the count to the caller.
    T* Detach() { return std::exchange(object_, nullptr); }
    // For an output parameter that receives a counted pointer.
    T** Out() {
        Reset();
        return &object_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

    // Asks the object for another of its interfaces.
    template <class U>
    HRESULT As(ComPtr<U>& other) const {
        if (!object_) return E_POINTER;
        return object_->QueryInterface(U::kIid, other.OutVoid());
    }

    void Swap(ComPtr& other) noexcept { std::swap(object_, other.object_); }

private:
    T* object_ = nullptr;
};

}  // namespace qv::platform::com
