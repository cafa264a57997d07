#pragma once

// What the tests of the web requests share: certificates made once per test program, the
// control server started plain or with TLS, and a request's bytes taken apart.

#include <map>
#include <memory>
#include <string>

#include "tests/peers/control_server.h"
#include "tests/peers/test_pki.h"

namespace webtest {

// The certificates of the program's tests:
//   root          the authority the tests trust (SSL_CERT_FILE)
//   localhost     CN localhost from root
//   other         CN other.example from root (a name that does not match)
//   expired       CN localhost from root, valid in 2020 only
//   stranger      CN localhost from an authority nobody trusts
qvtest::TestPki* Pki(std::string* why);

// The control server with the named certificate (TLS) or plain when name is empty.
std::unique_ptr<qvtest::ControlServer> StartControlServer(const std::string& certName,
                                                          const std::string& table, std::string* why);

// One HTTP request as it arrived.
struct RawRequest {
    std::string requestLine;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};
RawRequest ParseRequest(const std::string& bytes);

}  // namespace webtest
