#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "net/socket/socket_exception.h"
#include "net/socket/socket_interface.h"
#include "net/socket/socket_selector.h"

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

// Pieces of different sizes (an empty one among them, more than one TLS record in all) and
// what they make together.
inline std::vector<std::string> GatherPieces() {
    return {"a", std::string(5000, 'b'), "", std::string(20000, 'c'), "ddd", std::string(17000, 'e')};
}

inline std::string Joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
}

// Sends the pieces with sendGather until every byte went out, offering the same bytes
// again after -1 as the interface asks; returns the calls that moved bytes.
inline int SendGatherAll(Kvor::Net::CSocketInterface& socket, const std::vector<std::string>& texts) {
    std::vector<Kvor::Net::SendPiece> pieces;
    for (const std::string& t : texts) pieces.push_back({t.data(), t.size()});
    Kvor::Net::CSocketSelector selector;
    selector.Add(&socket, Kvor::Net::CSocketSelector::EVENT_WRITE);
    size_t first = 0;
    int calls = 0;
    while (first < pieces.size()) {
        int n = socket.sendGather(pieces.data() + first, static_cast<int>(pieces.size() - first));
        if (n < 0) {
            int event = 0;
            selector.Wait(1, 0, &event);
            continue;
        }
        ++calls;
        size_t left = static_cast<size_t>(n);
        while (first < pieces.size() && (left > 0 || pieces[first].size == 0)) {
            size_t take = std::min(left, pieces[first].size);
            pieces[first].data += take;
            pieces[first].size -= take;
            left -= take;
            if (pieces[first].size == 0) ++first;
        }
    }
    return calls;
}

}  // namespace nettest
