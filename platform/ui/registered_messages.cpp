/*
 * Hands out message numbers in order of first request, remembered under the lower-cased name in
 * one mutex-guarded table for the whole process.
 */
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/text.h"
#include "platform/ui/window_message.h"

namespace qv::platform {

namespace {

struct MessageNames {
    std::mutex mutex;
    std::unordered_map<std::string, uint32_t> numbers;
    uint32_t next = ui_message::kFirstRegistered;
};

MessageNames& Names() {
    static MessageNames names;
    return names;
}

}  // namespace

uint32_t RegisterMessageName(std::string_view name) {
    if (name.empty()) return 0;
    auto key = ToLowerAscii(name);
    auto& names = Names();
    std::lock_guard lock(names.mutex);
    if (auto it = names.numbers.find(key); it != names.numbers.end()) return it->second;
    // Numbers are not given back: once 0xFFFF is taken, new names get 0, while names already in
    // the table are still found above.
    if (names.next > ui_message::kLastRegistered) return 0;
    uint32_t number = names.next++;
    names.numbers.emplace(std::move(key), number);
    return number;
}

}  // namespace qv::platform
