#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/socket/socket_lib_exception.h"

namespace nettest {

// The exception of type E that f throws; a failure of the test when it throws nothing
// or another member of the family.
template <class E, class F>
std::optional<E> ThrownBy(F&& f) {
    try {
        f();
        ADD_FAILURE() << "nothing was thrown";
    } catch (const E& e) {
        return e;
    } catch (const Kvor::Net::CSocketLibException& e) {
        ADD_FAILURE() << "another exception: " << e.GetMessage() << " (" << e.GetCode() << ")";
    }
    return std::nullopt;
}

}  // namespace nettest
