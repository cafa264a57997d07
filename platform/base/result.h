#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "platform/base/error.h"

namespace qv::platform {

// A value or the Windows error number of the failure (std::expected is C++23).
template <class T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(error) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<T>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<T>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<T>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    Error error() const { return ok() ? Error{win32::kSuccess} : std::get<Error>(state_); }

private:
    std::variant<T, Error> state_;
};

// The outcome of a call that yields nothing but success or a failure.
class Status {
public:
    Status() = default;
    Status(Error error) : error_(error), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    Error error() const { return failed_ ? error_ : Error{win32::kSuccess}; }

private:
    Error error_{win32::kSuccess};
    bool failed_ = false;
};

}  // namespace qv::platform
