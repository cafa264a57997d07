/*
 * Gives the web request tests their certificates, their control server and a parser for received
 * bytes. Starting a server with a certificate name first fetches the shared certificate set and
 * then copies that entry's certificate and key into the options. The set lives in function statics
 * for the whole process, and so does the reason if making it failed.
 */
#include "tests/app_web/web_test_util.h"

#include <algorithm>
#include <mutex>

#include "platform/base/text.h"

namespace webtest {

qvtest::TestPki* Pki(std::string* why) {
    static std::once_flag once;
    static std::unique_ptr<qvtest::TestPki> pki;
    static std::string failure;
    // Exceptions are caught inside, because one leaving call_once would make the next caller run
    // it again. A partly made set is dropped, so callers get all certificates or null.
    std::call_once(once, [] {
        pki = qvtest::TestPki::Create(&failure);
        if (!pki) return;
        try {
            pki->Issue("localhost", "/CN=localhost/O=Quvonet Tests", "root");
            pki->Issue("other", "/CN=other.example/O=Quvonet Tests", "root");
            pki->Issue("expired", "/CN=localhost/O=Quvonet Tests", "root",
                       {.validity = {"20200101000000Z", "20210101000000Z"}});
            // This root must exist before the next line names it as issuer.
            pki->AddRoot("strangeroot", "/CN=Unknown Authority/O=Elsewhere");
            pki->Issue("stranger", "/CN=localhost/O=Elsewhere", "strangeroot");
        } catch (const std::exception& e) {
            failure = e.what();
            pki.reset();
        }
    });
    if (!pki) *why = failure;
    return pki.get();
}

std::unique_ptr<qvtest::ControlServer> StartControlServer(const std::string& certName,
                                                          const std::string& table, std::string* why) {
    qvtest::ControlServer::Options options;
    options.table = table;
    if (!certName.empty()) {
        qvtest::TestPki* pki = Pki(why);
        if (!pki) return nullptr;
        options.tlsCert = pki->Get(certName).cert;
        options.tlsKey = pki->Get(certName).key;
    }
    return qvtest::ControlServer::Start(options, why);
}

RawRequest ParseRequest(const std::string& bytes) {
    RawRequest request;
    // Without a blank line the whole input counts as head and the body stays empty.
    size_t headEnd = bytes.find("\r\n\r\n");
    std::string head = bytes.substr(0, headEnd);
    if (headEnd != std::string::npos) request.body = bytes.substr(headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    request.requestLine = head.substr(0, lineEnd);
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        // Splits at the first colon, so a host value keeps its port. If a name repeats, the last
        // value wins.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[qv::platform::ToLowerAscii(line.substr(0, colon))] = value;
    }
    return request;
}

}  // namespace webtest
