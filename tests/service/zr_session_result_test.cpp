// The session's result table: what each result code says to the user, whether a
// reconnect follows, and the disconnect reason it gives.
#include "service/core/zr_session_result.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "service/adapter_control/zr_driver_error.h"
#include "service/core/zr_service.h"
#include "service/core/zr_session_interface.h"
#include "tests/support/test_env.h"

namespace {

constexpr int N = ZRSESSION_NEXT_NORMAL_EXIT;
constexpr int R = ZRSESSION_NEXT_RETRY;
constexpr int E = ZRSESSION_NEXT_ERR_EXIT;
constexpr int Q = ZRSESSION_NEXT_QUERY;

struct ResultCase {
    uint32_t code;
    int keepConnect;
    int otherwise;
    uint32_t message;
};

// A sample of every kind of row, written out as the user sees the outcome.
const ResultCase kCases[] = {
    {0x00000, N, N, 1005},  // an ordered stop
    {0x10000, R, E, 1011},  // the link was lost
    {0x10001, R, E, 1012},  // a TLS error
    {0x10002, E, E, 1012},  // an untrusted certificate, refused
    {0x20000, R, E, 1030},  // no PPP server
    {0x20004, E, E, 1023},  // the wrong password
    {0x20005, E, E, 1022},  // an unknown user
    {0x20006, R, E, 1015},
    {0x2000a, E, E, 1024},  // no broker there
    {0x2000b, E, E, 1028},
    {0x30000, R, E, 1019},
    {0x30001, R, E, 1016},
    {0x30007, E, E, 1015},
    {0x30008, R, E, 1017},
    {0x3000c, R, E, 1016},
    {0x40000, E, E, 1018},
    {0x40003, Q, Q, 1020},  // every adapter in use
    {0x40005, E, E, 1026},
    {0x40007, E, E, 305},
    {0x40008, E, E, 301},
    {0x40009, E, E, 300},
    {0x50001, E, E, 1014},
    {0x60000, E, E, 1035},
    {0x60001, E, E, 1036},
    // Codes outside the table: an internal error without a reconnect.
    {0x1234, E, E, 1014},
    {0x10003, E, E, 1014},
    {0x7FFFFFFF, E, E, 1014},
};

TEST(SessionResultTest, EachCodeGivesItsMessageAndNextAction) {
    for (const ResultCase& c : kCases) {
        ZRSessionResultEntry entry = LookupSessionResult(c.code);
        EXPECT_EQ(entry.messageId, c.message) << std::hex << c.code;
        EXPECT_EQ(SessionNextAction(c.code, true), c.keepConnect) << std::hex << c.code;
        EXPECT_EQ(SessionNextAction(c.code, false), c.otherwise) << std::hex << c.code;
    }
}

TEST(SessionResultTest, TheTableHasSevenGroupsOfTheirSizes) {
    std::map<uint32_t, uint32_t> groups;
    std::set<uint32_t> codes;
    for (const ZRSessionResultEntry& entry : ZRSessionResultTable()) {
        EXPECT_TRUE(codes.insert(entry.code).second) << std::hex << entry.code;
        EXPECT_EQ(entry.code & 0xFFFF, groups[entry.code >> 16]++) << "indexes run without a gap";
        // Without keep-connect nothing is retried after its delay.
        EXPECT_NE(entry.nextOtherwise, R) << std::hex << entry.code;
    }
    EXPECT_EQ(groups,
              (std::map<uint32_t, uint32_t>{{0, 1}, {1, 3}, {2, 12}, {3, 13}, {4, 10}, {5, 3}, {6, 2}}));
}

TEST(SessionResultTest, TheReasonFollowsTheCodeAndWhetherTheSessionWasConnected) {
    struct ReasonCase {
        uint32_t code;
        bool connected;
        uint32_t reason;
    };
    const ReasonCase cases[] = {
        {0x20003, false, ZRSESSION_REASON_CONNECTERR}, {0x20004, false, ZRSESSION_REASON_AUTHERROR},
        {0x20007, true, ZRSESSION_REASON_AUTHERROR},   {0x20008, false, ZRSESSION_REASON_CONNECTERR},
        {0x30007, false, ZRSESSION_REASON_AUTHERROR},  {0x30000, true, ZRSESSION_REASON_SERVER},
        {0x40003, false, ZRSESSION_REASON_DISABLE},    {0x10000, true, ZRSESSION_REASON_LINK_DISC},
        {0x10000, false, ZRSESSION_REASON_CONNECTERR}, {0x00000, false, ZRSESSION_REASON_CONNECTERR},
        {0x00000, true, ZRSESSION_REASON_LINK_DISC},
    };
    for (const ReasonCase& c : cases)
        EXPECT_EQ(SessionReasonOf(c.code, c.connected), c.reason) << std::hex << c.code << " " << c.connected;
}

TEST(SessionResultTest, AdapterErrorsBecomeResults) {
    EXPECT_EQ(SessionResultOfAdapterCreate(ZRDRV_E_NO_DEVICE), 0x40005u);
    EXPECT_EQ(SessionResultOfAdapterCreate(ZRDRV_E_ALL_IN_USE), 0x40003u);
    EXPECT_EQ(SessionResultOfAdapterCreate(S_OK), 0x50000u);
    EXPECT_EQ(SessionResultOfAdapterCreate(ZRDRV_E_SYSTEM), 0x40004u);
    EXPECT_EQ(SessionResultOfAdapterConnect(ZRDRV_E_DUPLICATE), 0x40000u);
    EXPECT_EQ(SessionResultOfAdapterConnect(ZRDRV_E_ROUTE_MISMATCH), 0x40006u);
    EXPECT_EQ(SessionResultOfAdapterConnect(0x80070005), 0x40004u);
}

TEST(SessionResultTest, NextActionNames) {
    EXPECT_STREQ(SessionNextActionName(N), "NORMAL_EXIT");
    EXPECT_STREQ(SessionNextActionName(R), "RETRY");
    EXPECT_STREQ(SessionNextActionName(E), "ERR_EXIT");
    EXPECT_STREQ(SessionNextActionName(Q), "QUERY");
    EXPECT_STREQ(SessionNextActionName(7), "UNKNOWN");
}

// A certificate the user accepted counts for its connection and for itself only: another
// certificate for the same connection is asked about again.
TEST(AcceptedCertificateTest, KnownByConnectionAndCertificate) {
    qvtest::IsolatedFolders folders;
    CZRService service;
    service.AddAcceptedServerCert("home", "sha:0a1b");
    service.AddAcceptedBrokerCert("home", "sha:77");
    EXPECT_TRUE(service.IsAcceptedServerCert("home", "sha:0a1b"));
    EXPECT_FALSE(service.IsAcceptedServerCert("home", "sha:0a1c"));
    EXPECT_FALSE(service.IsAcceptedServerCert("work", "sha:0a1b"));
    EXPECT_FALSE(service.IsAcceptedBrokerCert("home", "sha:0a1b"));
    EXPECT_TRUE(service.IsAcceptedBrokerCert("home", "sha:77"));
}

}  // namespace
