#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "common/log_output.h"

// The kinds of argument a log entry's text takes, one for each conversion of its format:
// an integer (d i u x X o c, and a * width or precision), a text (s S), a pointer (p) or a
// real (f e g).
struct LogInt {};
struct LogText {};
struct LogPtr {};
struct LogReal {};

// A log entry id of a catalogue, with the kinds of argument its text takes. An entry
// written with arguments of other kinds, or with too few or too many, does not compile;
// the catalogue test holds the texts of both language tables to the same kinds.
template <class... Kinds>
struct LogId {
    uint32_t id;
};

namespace log_detail {

template <class A, class Kind>
inline constexpr bool kFits = false;
template <class A>
inline constexpr bool kFits<A, LogInt> = std::integral<A>;
template <class A>
inline constexpr bool kFits<A, LogText> =
    std::convertible_to<const A&, std::string_view> || std::convertible_to<const A&, std::u16string_view>;
template <class A>
inline constexpr bool kFits<A, LogPtr> = std::is_pointer_v<A> || std::integral<A>;
template <class A>
inline constexpr bool kFits<A, LogReal> = std::floating_point<A>;

template <class Id, class... Args>
struct ArgsFit : std::false_type {};
template <class... Kinds, class... Args>
struct ArgsFit<LogId<Kinds...>, Args...> {
    static constexpr bool Check() {
        if constexpr (sizeof...(Kinds) != sizeof...(Args)) {
            return false;
        } else {
            return (kFits<std::remove_cv_t<std::decay_t<Args>>, Kinds> && ...);
        }
    }
    static constexpr bool value = Check();
};

}  // namespace log_detail

// Whether arguments of types Args may fill an entry of the id type Id.
template <class Id, class... Args>
inline constexpr bool kLogArgsFit = log_detail::ArgsFit<std::remove_cv_t<Id>, Args...>::value;

// The entries of log_output.h for catalogued ids.
template <class... K, class... Args>
requires kLogArgsFit<LogId<K...>, Args...>
bool LogInfoId(CLogOutput* log, uint32_t category, LogId<K...> id, const Args&... args) {
    return LogInfoId(log, category, id.id, args...);
}
template <class... K, class... Args>
requires kLogArgsFit<LogId<K...>, Args...>
bool LogWarnId(CLogOutput* log, uint32_t category, LogId<K...> id, const Args&... args) {
    return LogWarnId(log, category, id.id, args...);
}
template <class... K, class... Args>
requires kLogArgsFit<LogId<K...>, Args...>
bool LogFatalId(CLogOutput* log, uint32_t category, LogId<K...> id, const Args&... args) {
    return LogFatalId(log, category, id.id, args...);
}
template <class... K, class... Args>
requires kLogArgsFit<LogId<K...>, Args...>
bool DebugLogInfoId(CLogOutput* log, uint32_t category, LogId<K...> id, const Args&... args) {
    return DebugLogInfoId(log, category, id.id, args...);
}
template <class... K, class... Args>
requires kLogArgsFit<LogId<K...>, Args...>
bool DebugLogWarnId(CLogOutput* log, uint32_t category, LogId<K...> id, const Args&... args) {
    return DebugLogWarnId(log, category, id.id, args...);
}
template <class... K, class... Args>
requires kLogArgsFit<LogId<K...>, Args...>
bool DebugLogFatalId(CLogOutput* log, uint32_t category, LogId<K...> id, const Args&... args) {
    return DebugLogFatalId(log, category, id.id, args...);
}

// A function's entry and "Fin" pair on the debug channel: the entry when made, the "Fin"
// when the scope ends by any return.
class CLogScope {
public:
    CLogScope(CLogOutput* log, uint32_t category, LogId<> entry, LogId<> fin)
        : log_(log), category_(category), fin_(fin) {
        DebugLogInfoId(log_, category_, entry);
    }
    ~CLogScope() { DebugLogInfoId(log_, category_, fin_); }
    CLogScope(const CLogScope&) = delete;
    CLogScope& operator=(const CLogScope&) = delete;

private:
    CLogOutput* log_;
    uint32_t category_;
    LogId<> fin_;
};
