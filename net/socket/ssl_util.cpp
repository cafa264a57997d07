/*
 * Connects OpenSSL sessions to a plain socket and translates two kinds of OpenSSL data, error
 * numbers and certificate times, into simple values. NewSocketBio attaches a descriptor to a BIO
 * whose callbacks turn reads and writes into recv and send calls, and report through the retry
 * flags whether a failed call may be repeated. The error and time conversions keep no state; the
 * BIO method table is shared by all BIOs made here.
 */
#include "net/socket/ssl_util.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace Kvor::Net {
namespace {

// The functions that raised these reasons before OpenSSL 3: the client hello, and the
// record reader that receives the peer's alerts.
constexpr int kFuncClientHello = 0x083;
constexpr int kFuncReadBytes = 0x094;
constexpr int kAlertCount = 256;

struct SocketBioData {
    int fd;
};

int Fd(BIO* bio) { return static_cast<SocketBioData*>(BIO_get_data(bio))->fd; }

// Returning -1 with the retry flag set makes the session report "want write"; without the flag the
// failure is final. The old flags are cleared first so that an earlier full buffer cannot make a
// later hard error look repeatable.
int BioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    while (true) {
        ssize_t n = ::send(Fd(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
}

int BioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    while (true) {
        ssize_t n = ::recv(Fd(bio), data, static_cast<size_t>(size), 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            // Clearing the retry flags leaves this mark in place, so BIO_CTRL_EOF can still tell
            // an orderly close from an error afterwards.
            BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
}

long BioCtrl(BIO* bio, int command, long /*number*/, void* pointer) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            // Nothing is buffered here, but the handshake flushes its BIO and takes a result of 0
            // as failure.
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        case BIO_C_GET_FD:
            if (pointer) *static_cast<int*>(pointer) = Fd(bio);
            return Fd(bio);
        default:
            return 0;
    }
}

// Frees only the record made by NewSocketBio; the descriptor stays open for its owner.
int BioDestroy(BIO* bio) {
    delete static_cast<SocketBioData*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* SocketBioMethod() {
    // Built once, on first use, since each BIO_get_new_index call uses up a type number.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "qv socket");
        if (m) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioCtrl);
            BIO_meth_set_destroy(m, BioDestroy);
        }
        return m;
    }();
    return method;
}

int Digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

bool AllDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

int LegacySslErrorCode(unsigned long error) {
    if (error == 0) return 0;
    // System errors carry an errno as reason: 104 becomes 0x02000068.
    if (ERR_SYSTEM_ERROR(error)) return (ERR_LIB_SYS << 24) | (ERR_GET_REASON(error) & 0xFFF);
    int library = ERR_GET_LIB(error);
    int reason = ERR_GET_REASON(error);
    int function = 0;
    if (library == ERR_LIB_SSL && reason == SSL_R_NO_CIPHERS_AVAILABLE) function = kFuncClientHello;
    if (library == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET &&
        reason < SSL_AD_REASON_OFFSET + kAlertCount)
        function = kFuncReadBytes;
    // Library 20, function 0x094 and reason 1040 (0x410) give 0x14094410.
    return static_cast<int>((static_cast<unsigned>(library & 0xFF) << 24) | (function << 12) |
                            (reason & 0xFFF));
}

std::optional<SSLCertTime> ParseCertTime(std::string_view text, bool generalized) {
    const size_t yearDigits = generalized ? 4 : 2;
    const size_t minutesEnd = yearDigits + 8;  // month, day, hour and minute follow the year
    // The length test must come first: substr shortens silently, and AllDigits accepts an empty
    // text.
    if (text.size() < minutesEnd || !AllDigits(text.substr(0, minutesEnd))) return std::nullopt;
    int year = Digits(text, 0, yearDigits);
    // So 49 gives 2049 and 50 gives 1950.
    if (!generalized) year += year < 50 ? 2000 : 1900;
    int month = Digits(text, yearDigits, 2);
    if (month < 1 || month > 12) return std::nullopt;
    int seconds = 0;
    if (text.size() >= minutesEnd + 2 && AllDigits(text.substr(minutesEnd, 2)))
        seconds = Digits(text, minutesEnd, 2);
    return SSLCertTime{year,
                       month,
                       Digits(text, yearDigits + 2, 2),
                       Digits(text, yearDigits + 4, 2),
                       Digits(text, yearDigits + 6, 2),
                       seconds};
}

BIO* NewSocketBio(int fd) {
    BIO_METHOD* method = SocketBioMethod();
    if (!method) return nullptr;
    BIO* bio = BIO_new(method);
    if (!bio) return nullptr;
    BIO_set_data(bio, new SocketBioData{fd});
    // OpenSSL refuses reads and writes on a BIO until it is marked initialised.
    BIO_set_init(bio, 1);
    return bio;
}

}  // namespace Kvor::Net
