/*
 * Gathers, per thread, the connections with completions to send, so that a burst ends with one
 * SendCompletions call for each. Join lists a connection while a scope is open and returns false
 * otherwise, leaving the sending to the caller. The outermost scope sends the list when it ends,
 * or earlier through SendNow.
 */
#include "driver/host/completion_batch.h"

#include <algorithm>

#include "driver/host/device_endpoint.h"

namespace qv::drvhost {
namespace {

thread_local CompletionBatchScope* t_scope = nullptr;
thread_local std::vector<std::shared_ptr<DeviceConnection>> t_joined;
thread_local std::vector<std::shared_ptr<DeviceConnection>> t_sending;

}  // namespace

CompletionBatchScope::CompletionBatchScope() : outer_(t_scope), joined_(t_joined), sending_(t_sending) {
    if (!outer_) t_scope = this;
}

CompletionBatchScope::~CompletionBatchScope() {
    if (outer_) return;
    // Cleared before the sending, so Join no longer finds a scope that is ending.
    t_scope = nullptr;
    SendJoined();
}

void CompletionBatchScope::SendJoined() {
    // Sending completes no request, so nothing joins meanwhile; the list is taken whole anyway.
    while (!joined_.empty()) {
        sending_.swap(joined_);
        for (auto& connection : sending_) connection->SendCompletions();
        sending_.clear();
    }
}

void CompletionBatchScope::SendNow() {
    if (t_scope) t_scope->SendJoined();
}

bool CompletionBatchScope::Join(std::shared_ptr<DeviceConnection> connection) {
    CompletionBatchScope* scope = t_scope;
    if (!scope) return false;
    if (std::find(scope->joined_.begin(), scope->joined_.end(), connection) == scope->joined_.end())
        scope->joined_.push_back(std::move(connection));
    return true;
}

}  // namespace qv::drvhost
