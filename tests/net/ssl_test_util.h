#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/socket/ssl_socket.h"
#include "tests/peers/openssl_server.h"
#include "tests/peers/test_pki.h"

namespace nettest {

// The certificates the TLS tests share, made once per test program.
//   root, otherroot       two unrelated authorities
//   localhost             CN localhost with every known name field and two others
//   upper                 CN LOCALHOST; other: CN other.example
//   expired, notyet       CN localhost, valid in 2020 only / from 2050 on
//   y2060                 CN localhost, valid until 2060 (a GeneralizedTime)
//   stranger              CN localhost from otherroot
//   oldinter              an intermediate under root that expired in 2021
//   oldinter_leaf         a good CN localhost leaf under oldinter
//   impostor_leaf         CN localhost, claiming oldinter as issuer, signed by another key
//   client                a client certificate from otherroot
//   nulname               CN "localhost\0.evil.example" from root
class SharedPki {
public:
    static qvtest::TestPki* Get(std::string* why);
};

// s_server with the named certificate and key, plus more arguments.
std::unique_ptr<qvtest::OpenSslServer> StartTlsServer(const qvtest::TestPki& pki, const std::string& name,
                                                      std::vector<std::string> more, std::string* why);

// The SHA-1 of the certificate in the PEM file.
std::array<uint8_t, 20> Sha1Fingerprint(const std::string& certFile);

}  // namespace nettest
