// ThreadSanitizer's runtime of GCC 12 does not intercept pthread_mutex_clocklock, which
// std::timed_mutex::try_lock_until calls for the steady clock: the lock stays unseen, the
// unlock is reported as one of an unlocked mutex, and what the lock guards as raced. In
// ThreadSanitizer builds this definition passes the call on to pthread_mutex_timedlock,
// which the runtime intercepts, with the same time left on the realtime clock.
#include <pthread.h>
#include <time.h>

#include <cerrno>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* until) {
    if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, until);
    if (clock != CLOCK_MONOTONIC) return EINVAL;
    constexpr long long kNano = 1000000000LL;
    timespec now{};
    timespec real{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long left = (until->tv_sec - now.tv_sec) * kNano + (until->tv_nsec - now.tv_nsec);
    if (left < 0) left = 0;
    long long at = real.tv_sec * kNano + real.tv_nsec + left;
    timespec deadline{static_cast<time_t>(at / kNano), static_cast<long>(at % kNano)};
    return pthread_mutex_timedlock(mutex, &deadline);
}
