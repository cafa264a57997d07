// The service core's commands between two processes: the real CZRService with its real
// pipes, and the scripted pipe peer as the client library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/config_key_text.h"
#include "tests/service/service_core_fixture.h"

namespace svctest {
namespace {

// A message as it travels: the 4-byte little-endian byte count and the UTF-16LE text, in hex.
std::string FrameHex(const std::string& text) {
    // The count in front is in bytes, not characters: the six letters of "STATUS" take 12 bytes in
    // UTF-16.
    std::string utf16 = qv::platform::Utf8ToUtf16Le(text);
    uint32_t length = static_cast<uint32_t>(utf16.size());
    std::string bytes;
    // Shifting by 0, 8, 16 and 24 puts the lowest byte first whatever the host's byte order, so a
    // length of 12 becomes 0c 00 00 00.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
    bytes += utf16;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The bytes must be unsigned: a plain char from 0x80 up can be negative, and b >> 4 would then
    // index in front of the digit table.
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// A command as the client library writes it: the word, its lines, the final empty line.
std::string Command(const std::string& word, const std::vector<std::string>& lines) {
    // Command("LOG", {"ON"}) gives "LOG\r\nON\r\n\r\n". An empty list leaves just the word and the
    // closing empty line.
    std::string text = word + "\r\n";
    for (const auto& line : lines) text += line + "\r\n";
    return text + "\r\n";
}

// Many commands are answered with silence, which cannot be waited for. A STATUS for a name that
// has no session has one fixed reply, and as commands are handled in order, that reply shows that
// everything sent before it is done.
const std::string kSentinel = "STATUS\r\nsentinel\r\n\r\n";
const std::string kSentinelReply = "DISCONNECTED\r\nsentinel\r\nNORMAL\r\n\r\n";

TEST_F(ServiceCoreTest, EachCommandGetsExactlyItsReplyBytes) {
    config_.connections = {{"home"}, {"office"}};
    StartService();
    // The rows run in order against one service and build on each other. The forced connect starts
    // the session that the next four rows need, and the last row needs it gone again.
    const struct {
        const char* what;
        std::string command;
        // The replies in the order they must arrive. An empty list means that the command must be
        // met with silence.
        std::vector<std::string> replies;
    } cases[] = {
        {"status without a session", "STATUS\r\nhome\r\n\r\n", {"DISCONNECTED\r\nhome\r\nNORMAL\r\n\r\n"}},
        {"connect of an unknown name",
         "CONNECT\r\nnowhere\r\n\r\n",
         {"INFORMATION\r\nnowhere\r\n2208\r\nnowhere\r\n\r\n"}},
        {"log (accepted, changes nothing)", "LOG\r\nON\r\n\r\n", {}},
        {"confchange of an unknown file", "CONFCHANGE\r\nother.dat\r\n\r\n", {}},
        {"answer without a session", "ANSWER\r\nhome\r\nYES\r\n\r\n", {}},
        {"disconnect without a session", "DISCONNECT\r\nhome\r\n\r\n", {}},
        {"a lower-case word", "status\r\nhome\r\n\r\n", {}},
        {"no final empty line", "STATUS\r\nhome\r\n", {}},
        {"no argument line", "STATUS\r\n\r\n", {}},
        {"a short SETCONFUSER", "SETCONFUSER\r\n1\r\n2\r\n\r\n", {}},
        {"SETCONFCONN of an unknown name",
         "SETCONFCONN\r\nnobody\r\nu\r\np\r\nON\r\nOFF\r\nON\r\n0\r\n\r\n",
         {}},
        {"a forced connect starts a session", "CONNECT\r\nhome\r\nFORCE\r\n\r\n", {}},
        {"status of a session still starting", "STATUS\r\nhome\r\n\r\n", {"CONNECTING\r\nhome\r\n\r\n"}},
        {"a second connect of the same name",
         "CONNECT\r\nhome\r\n\r\n",
         {"INFORMATION\r\nhome\r\n1029\r\n\r\n\r\n"}},
        {"a connect beyond the maximum",
         "CONNECT\r\noffice\r\n\r\n",
         {"INFORMATION\r\noffice\r\n1029\r\n\r\n\r\n"}},
        {"disconnect of the session",
         "DISCONNECT\r\nhome\r\n\r\n",
         {"INFORMATION\r\nhome\r\n1004\r\n\r\n\r\n", "DISCONNECTING\r\nhome\r\n\r\n",
          "INFORMATION\r\nhome\r\n1005\r\n\r\n\r\n", "DISCONNECTED\r\nhome\r\nNORMAL\r\n\r\n"}},
        {"status after the disconnect", "STATUS\r\nhome\r\n\r\n", {"DISCONNECTED\r\nhome\r\nNORMAL\r\n\r\n"}},
    };
    // Commands go through the client library's pipe class; replies are read as raw bytes.
    std::vector<std::string> steps = {"open-send=" + FullPipe(config_.pipeScToSvc),
                                      "raw-open=" + FullPipe(config_.pipeSvcToSc)};
    // One entry for each case: the raw bytes of its replies followed by those of the sentinel's
    // reply.
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        steps.push_back(Send(c.command));
        steps.push_back(Send(kSentinel));  // whatever came before it belongs to the command
        std::string hex;
        for (const auto& reply : c.replies) hex += FrameHex(reply);
        hex += FrameHex(kSentinelReply);
        // Two hex digits stand for one byte, so half the length is the number of bytes to read. An
        // unexpected reply would push the sentinel's bytes out of this window, and the comparison
        // would fail even for rows that expect silence.
        steps.push_back("raw-read=" + std::to_string(hex.size() / 2));
        expected.push_back("RAW " + hex);
    }
    qvtest::PipePeer peer(steps);
    ASSERT_EQ(peer.Next(), "OPEN send");
    ASSERT_EQ(peer.Next(), "OPEN raw");
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Next(peer), expected[i]) << cases[i].what;
    EXPECT_EQ(Next(peer), "DONE");

    // Of all the CONNECT rows only the forced one made a session. The unknown name, the repeated
    // connect and the one beyond the maximum made none.
    ASSERT_EQ(sessions_.Count(), 1u);
    const auto* made = sessions_.WaitFor(1);
    EXPECT_EQ(made->name, "home");
    // The flag comes from the FORCE line of the command. keepConnect is false because the
    // connection was configured without it.
    EXPECT_TRUE(made->settings.force);
    EXPECT_FALSE(made->settings.keepConnect);
    EXPECT_EQ(made->settings.connection.GetUser(), "alice@example.com");
    // The LOG row and the short SETCONFUSER got no reply, so the log is where their handling
    // shows. SETCONFUSER had two values, which makes the third, connselect, the first one missing.
    std::string log = LogText();
    EXPECT_NE(log.find("SERVICE:{CZRService::OnRecvPipe} Log = TRUE"), std::string::npos);
    EXPECT_NE(log.find("SERVICE:{CZRService::OnRecvPipe} SETCONFUSER refused: connselect is missing"),
              std::string::npos)
        << log;
}

TEST_F(ServiceCoreTest, TwoConnectsInOneWriteStartOneSession) {
    StartService();
    // Both messages go out in a single write, so one read may bring the service both. It has to
    // split them by their length prefixes and neither lose the second nor take the two as one.
    std::string connect = FrameHex("CONNECT\r\nhome\r\n\r\n");
    qvtest::PipePeer peer({"open-recv=" + FullPipe(config_.pipeSvcToSc),
                           "raw-open=" + FullPipe(config_.pipeScToSvc), "raw=" + connect + connect, "recv"});
    // The connect that starts the session is silent, so the first message to arrive is the refusal
    // of the second.
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "1029", ""}));
    EXPECT_EQ(Next(peer), "DONE");
    EXPECT_EQ(sessions_.Count(), 1u);
}

// A user interface that starts while a session runs learns where it stands, whatever the
// session's status; what a status request replays is not logged a second time.
TEST_F(ServiceCoreTest, StatusAnswersEverySessionState) {
    // The session is moved through its states one step at a time. In each state the client first
    // receives what the change itself sends, then asks for the status and receives the replay.
    StartService();
    const std::string status = Send("STATUS\r\nhome\r\n\r\n");
    const std::string cert =
        "Subject: CN=tunnel.example\r\nIssuer: CN=Example CA\r\nValid: 2024 to 2034\r\nSHA1: ab:cd\r\n";
    const std::vector<std::string> certLines = {"Subject: CN=tunnel.example", "Issuer: CN=Example CA",
                                                "Valid: 2024 to 2034", "SHA1: ab:cd"};
    // The certificate text is one string with line breaks when the session hands it over, but each
    // of its lines is a line of its own in the QUERY message.
    auto query = [&] {
        std::vector<std::string> lines = {"home", "1010"};
        lines.insert(lines.end(), certLines.begin(), certLines.end());
        return Msg("QUERY", lines);
    };
    // Each "hold" reports HOLD and stops the client until Go. That gives the test a point at which
    // to push the next session step, and it keeps a STATUS from reaching the service in the wrong
    // state.
    auto peer = Client({Send("CONNECT\r\nhome\r\n\r\n"),
                        "hold",  // made, status 0
                        status,
                        "recv",
                        "hold",  // connecting
                        "recv",
                        "hold",  // its CONNECTING
                        "recv",
                        "recv",
                        status,
                        "recv",
                        "recv",
                        "hold",  // connected
                        "recv",
                        status,
                        "recv",
                        "recv",  // the question
                        Send("ANSWER\r\nhome\r\nYES\r\n\r\n"),
                        "recv",
                        "hold",  // answered
                        "recv",
                        "recv",
                        status,
                        "recv",
                        "recv",
                        "hold",  // disconnecting
                        "recv",
                        "recv",
                        status,
                        "recv",
                        "hold",  // disconnected
                        status,
                        "recv"});
    ASSERT_EQ(Next(peer), "HOLD");
    const auto* made = sessions_.WaitFor(1);
    ASSERT_NE(made, nullptr);
    auto script = made->script;
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("CONNECTING", {"home"})) << "status 0: still starting";
    ASSERT_EQ(Next(peer), "HOLD");
    // From here on the session reports states of its own. The answer before this came from a
    // session that had been made but had not yet reported one.
    script->Push(ZRStandInStep::Connecting());
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("CONNECTING", {"home"}));
    ASSERT_EQ(Next(peer), "HOLD");
    script->Push(ZRStandInStep::Connected("2001:db8::5"));
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "1003", "2001:db8::5"}));
    EXPECT_EQ(Next(peer), Msg("CONNECTED", {"home", "2001:db8::5"}));
    // This pair is the reply to STATUS: the replay repeats both the 1003 message with the address
    // and the CONNECTED message.
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "1003", "2001:db8::5"}));
    EXPECT_EQ(Next(peer), Msg("CONNECTED", {"home", "2001:db8::5"}));
    ASSERT_EQ(Next(peer), "HOLD");
    // The address message has gone out twice by now, once for the event and once for the replay,
    // yet it is logged once. The client is on hold, so no further message can change the count.
    EXPECT_EQ(CountOf(LogText(), "SendInformation} Connected to the virtual network. Address: 2001:db8::5"),
              1u);
    script->Push(ZRStandInStep::Query(1010, cert));
    peer.Go();
    EXPECT_EQ(Next(peer), query());
    EXPECT_EQ(Next(peer), Msg("CONNECTING", {"home"})) << "status 5: the question is asked again";
    EXPECT_EQ(Next(peer), query());
    EXPECT_EQ(Next(peer), Msg("CONNECTING", {"home"})) << "the answer lets it go on";
    ASSERT_EQ(Next(peer), "HOLD");
    script->HoldAt(ZRSESSION_STATUS_DISCONNECTING);
    script->HoldAt(ZRSESSION_STATUS_DISCONNECTED);
    script->Push(ZRStandInStep::End(ZRSESSION_NEXT_ERR_EXIT, ZRSESSION_REASON_LINK_DISC, 1011));
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "1004", ""}));
    EXPECT_EQ(Next(peer), Msg("DISCONNECTING", {"home"}));
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "1004", ""}));
    EXPECT_EQ(Next(peer), Msg("DISCONNECTING", {"home"}));
    ASSERT_EQ(Next(peer), "HOLD");
    // This lets the session go on from disconnecting to disconnected, where the second hold stops
    // it. The reason LINK_DISC is first sent there.
    script->Release();
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "1011", ""}));
    EXPECT_EQ(Next(peer), Msg("DISCONNECTED", {"home", "LINK_DISC"}));
    EXPECT_EQ(Next(peer), Msg("DISCONNECTED", {"home", "LINK_DISC"})) << "an ending session tells its reason";
    ASSERT_EQ(Next(peer), "HOLD");
    script->Release();
    // The last STATUS must find no session at all. While the ending one is still registered the
    // answer is LINK_DISC, and once it is gone the answer is NORMAL.
    ASSERT_TRUE(Eventually([&] { return service_->GetChildCount() == 0; }));
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("DISCONNECTED", {"home", "NORMAL"}));
    // The session does get the password. Comparing inside EXPECT_TRUE keeps a failed check from
    // printing both values, as EXPECT_EQ would.
    EXPECT_TRUE(made->script->GetSettings().connection.GetPassword() == "connection-secret-1");
    EXPECT_EQ(LogText().find("connection-secret-1"), std::string::npos);
}

// SETCONFUSER: every line is checked before any is stored, and a refused command leaves
// the file and what the next session gets as they were.
TEST_F(ServiceCoreTest, SetConfUserChangesFileAndMemoryOnlyWhenWhole) {
    StartService();
    // The file's raw bytes serve as the baseline, so even a save with unchanged values would show
    // if it altered them.
    const std::string before = ConfigFile("user.dat");
    // Each row breaks one rule: too few lines, a port above 65535, a lower-case flag, a value that
    // is not a number, a tab inside the password, and one line too many.
    const struct {
        const char* what;
        std::vector<std::string> lines;
    } refusedCases[] = {
        {"short", {"10", "20"}},
        {"port", {"10", "20", "1", "proxy.example", "70000", "ON", "bob", "short-pw-1"}},
        {"flag", {"10", "20", "1", "proxy.example", "8080", "on", "bob", "short-pw-2"}},
        {"number", {"10", "xx", "1", "proxy.example", "8080", "ON", "bob", "short-pw-3"}},
        {"control", {"10", "20", "1", "proxy.example", "8080", "ON", "bob", "short\tpw-4"}},
        {"too many", {"10", "20", "1", "proxy.example", "8080", "ON", "bob", "pw", "extra"}},
    };
    std::vector<std::string> refused;
    for (const auto& c : refusedCases) refused.push_back(Command("SETCONFUSER", c.lines));
    std::vector<std::string> steps;
    for (const auto& command : refused) steps.push_back(Send(command));
    // The refused commands are silent, so the sentinel marks the point where all of them are done.
    // The connect that follows gives the session whose settings show what the service holds in
    // memory.
    steps.insert(steps.end(), {Send(kSentinel), "recv", Send("CONNECT\r\nhome\r\n\r\n"),
                               Send("DISCONNECT\r\nhome\r\n\r\n"), Send(kSentinel), "recv", "recv", "recv",
                               "recv", "recv", "hold",
                               Send(Command("SETCONFUSER", {"-10", "20", "1", "proxy.example", "8080", "ON",
                                                            "bob", "proxy secret pw"})),
                               Send("CONNECT\r\nhome\r\n\r\n"), Send(kSentinel), "recv"});
    auto peer = Client(steps);
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    // Four messages come from the end of the session, 1004, DISCONNECTING, 1005 and DISCONNECTED,
    // and the fifth is the sentinel's reply.
    for (int i = 0; i < 5; ++i) Next(peer);
    EXPECT_EQ(ConfigFile("user.dat"), before);
    const auto* first = sessions_.WaitFor(1);
    ASSERT_NE(first, nullptr);
    // An empty host shows that no refused row got through in part, although most of them carried a
    // good host ahead of the bad line.
    EXPECT_EQ(first->settings.proxy.GetProxyHost(), "") << "memory unchanged";
    EXPECT_FALSE(first->settings.proxy.GetProxyAuth());

    ASSERT_EQ(Next(peer), "HOLD");
    peer.Go();
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    const auto* second = sessions_.WaitFor(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->settings.proxy.GetProxyHost(), "proxy.example");
    EXPECT_EQ(second->settings.proxy.GetProxyPassword(), "proxy secret pw");

    // The configuration classes in the test process must look into the service's folder before
    // Load, so that the values below come from the saved file and not from the service's memory.
    SetConfigFolder(configDir_.path());
    CConfigUser saved;
    ASSERT_TRUE(saved.Load());
    EXPECT_EQ(saved.GetSCInfo()->GetX(), -10);
    EXPECT_EQ(saved.GetSCInfo()->GetY(), 20);
    EXPECT_EQ(saved.GetProxyInfo()->GetConnSelect(), 1);
    EXPECT_EQ(saved.GetProxyInfo()->GetProxyPort(), 8080);
    EXPECT_TRUE(saved.GetProxyInfo()->GetProxyAuth());
    EXPECT_EQ(saved.GetProxyInfo()->GetProxyUser(), "bob");
    EXPECT_EQ(saved.GetProxyInfo()->GetProxyPassword(), "proxy secret pw");
    // SETCONFUSER carries no log settings, so saving must take over the ones already in the file.
    EXPECT_EQ(saved.GetLogInfo()->GetPathname(), "quvonet.log") << "the log settings stay";
    EXPECT_EQ(ConfigFile("user.dat").find("proxy secret pw"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(configDir_.Sub("user.dat").c_str(), &st), 0);
    // 077 masks the group's and the others' rights. If the control group exists on this machine
    // the group may read (040) and nothing more; otherwise neither has any right.
    EXPECT_EQ(st.st_mode & 077, qv::platform::FindGroupId(qv::platform::kControlGroup) ? 040u : 0u);

    std::string log = LogText();
    // "short-pw" covers the first three refused passwords by their common start. The one with the
    // tab does not contain it, which is why "pw-4" is searched for separately.
    for (const char* secret : {"proxy secret pw", "short-pw", "pw-4", "connection-secret-1"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ServiceCoreTest, SetConfConnRefusesUnknownNamesAndBadValues) {
    config_.connections = {{"home", false, "alice", "old-conn-pw"}};
    StartService();
    const std::string before = ConfigFile("connection.dat");
    // Apart from the unknown name, each row is for the existing connection and has one fault, so a
    // change to the file would point to a check that let it through.
    const struct {
        const char* what;
        std::vector<std::string> lines;
    } refusedCases[] = {
        {"unknown name", {"nobody", "carol", "new-conn-pw-1", "ON", "OFF", "ON", "3"}},
        {"broker 40", {"home", "carol", "new-conn-pw-2", "ON", "OFF", "ON", "40"}},
        {"flag", {"home", "carol", "new-conn-pw-3", "yes", "OFF", "ON", "3"}},
        {"short", {"home", "carol", "new-conn-pw-4", "ON", "OFF"}},
        {"control", {"home", "car\x7fol", "new-conn-pw-5", "ON", "OFF", "ON", "3"}},
        {"negative", {"home", "carol", "new-conn-pw-6", "ON", "OFF", "ON", "-1"}},
    };
    std::vector<std::string> refused;
    for (const auto& c : refusedCases) refused.push_back(Command("SETCONFCONN", c.lines));
    std::vector<std::string> steps;
    for (const auto& command : refused) steps.push_back(Send(command));
    // The hold after the first sentinel lets the test compare the file before the good command
    // changes it. That command uses 31, the highest broker number accepted.
    steps.insert(steps.end(),
                 {Send(kSentinel), "recv", "hold",
                  Send(Command("SETCONFCONN", {"home", "carol", "new conn secret", "ON", "ON", "OFF", "31"})),
                  Send("CONNECT\r\nhome\r\n\r\n"), Send(kSentinel), "recv"});
    auto peer = Client(steps);
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    EXPECT_EQ(ConfigFile("connection.dat"), before);
    ASSERT_EQ(Next(peer), "HOLD");
    peer.Go();
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    SetConfigFolder(configDir_.path());
    CConfigConnectionList saved;
    ASSERT_TRUE(saved.Load());
    ASSERT_EQ(saved.GetConnectionCount(), 1);
    const CConfigConnectionConInfo& item = *saved.GetConnectionItem(0);
    EXPECT_EQ(item.GetUser(), "carol");
    EXPECT_EQ(item.GetPassword(), "new conn secret");
    // The three flags were sent as ON, ON, OFF in the order keep-connect, IPv6, certificate check.
    // The mixed values help to show a flag stored in the wrong place.
    EXPECT_TRUE(item.GetKeepconnect());
    EXPECT_TRUE(item.GetV6Conn());
    EXPECT_FALSE(item.GetServerCertCheck());
    EXPECT_EQ(item.GetBrokerNumber(), 31u);
    // The CONNECT came right after the change with no CONFCHANGE between them, so the new user
    // shows that memory was updated along with the file.
    const auto* made = sessions_.WaitFor(1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->settings.connection.GetUser(), "carol");
    EXPECT_TRUE(made->settings.keepConnect) << "a connect of a keep-connect connection keeps it";

    // Refusals send nothing to the client, so the log is the only place where the reason can be
    // seen. The unknown name and the broker number leave different lines.
    std::string log = LogText();
    EXPECT_NE(log.find("LIB_SC:{CZRService::OnRecvPipe} CConfigConnectionConInfo pointer NULL"),
              std::string::npos);
    EXPECT_NE(log.find("SETCONFCONN refused: brokernumber is missing or not valid"), std::string::npos);
    // "new-conn-pw" is the common start of the passwords in all the refused rows. The accepted
    // password and the one it replaced are searched for as well.
    for (const char* secret : {"new-conn-pw", "new conn secret", "old-conn-pw"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ServiceCoreTest, ConfChangeReloadsTheNamedFileAndUserDatResetsTheLog) {
    StartService();
    // This is the state before the change: debug output goes to a file. The checks after the
    // reload are only meaningful against it.
    EXPECT_EQ(service_->GetLog().GetDebugLogOut(), LOG_OUT_FILE);
    EXPECT_EQ(service_->GetLog().GetLogPath(), folders_.documents() + "/Quvo/quvonet.log");

    // user.dat now names another file and only the normal channel.
    SetConfigFolder(configDir_.path());
    {
        CConfigUser user;
        ASSERT_TRUE(user.Load());
        user.GetLogInfo()->SetPathname("other.log");
        user.GetLogInfo()->SetDebugLog(0);
        user.GetLogInfo()->SetLevel(USER_LOG_LEVEL_WARN);
        ASSERT_TRUE(user.Save());
        // connection.dat is changed on disk too, but the service is not told. That makes it
        // possible to see whether the reload of user.dat also reads this file.
        CConfigConnectionList connections;
        ASSERT_TRUE(connections.Load());
        ASSERT_TRUE(connections.AddConnectionItem()->SetName("travel"));
        ASSERT_TRUE(connections.Save());
    }
    // The first CONFCHANGE names user.dat. The second has an empty name line, after which
    // connection.dat has been read as well and the same CONNECT succeeds.
    auto peer = Client({Send("CONFCHANGE\r\nuser.dat\r\n\r\n"), Send(kSentinel), "recv", "hold",
                        Send("CONNECT\r\ntravel\r\n\r\n"), "recv", Send("CONFCHANGE\r\n\r\n\r\n"),
                        Send("CONNECT\r\ntravel\r\n\r\n"), Send(kSentinel), "recv"});
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    EXPECT_EQ(service_->GetLog().GetLogPath(), folders_.documents() + "/Quvo/other.log");
    // Debug log 0 in the file turns the debug channel off, while the normal channel still writes
    // to the file.
    EXPECT_EQ(service_->GetLog().GetDebugLogOut(), LOG_OUT_NONE);
    EXPECT_EQ(service_->GetLog().GetLogOut(), LOG_OUT_FILE);
    EXPECT_EQ(service_->GetLog().GetLevel(), LOG_LEVEL_WARN);

    // Only user.dat was read: the new connection is not known until connection.dat is.
    ASSERT_EQ(Next(peer), "HOLD");
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"travel", "2208", "travel"}));
    // The second CONNECT is silent because it starts a session, so the sentinel's reply follows
    // straight after the refusal of the first one.
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    const auto* made = sessions_.WaitFor(1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "travel");
}

// A connection.dat of a newer version does not load: the connections loaded before stay,
// and no setting is saved over the newer file. An unreadable one is kept aside as .bad.
TEST_F(ServiceCoreTest, AFileTheServiceCannotReadIsNeverSavedOver) {
    StartService();
    SetConfigFolder(configDir_.path());
    const std::string newer =
        "<connections><version>2</version><connection><name>home</name></connection></connections>";
    {
        // The newer text is written through the configuration file class with the key text for
        // connection files, so it can be read back properly and only its version keeps it from
        // loading.
        CConfigFile file;
        file.SetFileName(CONNECTION_FILE_NAME);
        file.SetKeyText(GetConfigKeyText(CONF_KEY_VALUE_CONNECTION, CONF_KEY_DEFAULT_CONNECTION));
        ASSERT_TRUE(file.CreateFileW(CONF_OPEN_WRITE));
        ASSERT_TRUE(file.SetBuffer(newer.data(), static_cast<int32_t>(newer.size())));
        ASSERT_TRUE(file.WriteFile());
    }
    // The bytes as written. SETCONFCONN below would save over them if the service did not hold
    // back after the failed load.
    const std::string written = ConfigFile("connection.dat");
    auto peer =
        Client({Send("CONFCHANGE\r\nconnection.dat\r\n\r\n"),
                Send("SETCONFCONN\r\nhome\r\ncarol\r\npw\r\nON\r\nOFF\r\nON\r\n3\r\n\r\n"),
                Send("CONNECT\r\nhome\r\n\r\n"), Send(kSentinel), "recv", "hold",
                Send("DISCONNECT\r\nhome\r\n\r\n"), Send("CONFCHANGE\r\nconnection.dat\r\n\r\n"),
                Send(kSentinel), "recv", "recv", "recv", "recv", "recv", "hold",
                Send("CONFCHANGE\r\nconnection.dat\r\n\r\n"), Send("CONNECT\r\nhome\r\n\r\n"), "recv"});
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    // The CONNECT still works after the failed reload, because the list loaded at the start has
    // not been replaced.
    EXPECT_EQ(sessions_.Count(), 1u) << "home is still known";
    EXPECT_EQ(ConfigFile("connection.dat"), written);
    std::string log = LogText();
    EXPECT_NE(log.find("Load connection.dat error"), std::string::npos) << log;
    EXPECT_NE(log.find("is of a newer version, kept and not saved"), std::string::npos) << log;

    // A file that does not parse at all is moved aside before it is read as empty.
    {
        // A list that loads properly takes the place of the newer file, so that the next
        // CONFCHANGE succeeds and the damaged file is tried from a normal state.
        CConfigConnectionList list;
        ASSERT_TRUE(list.AddConnectionItem()->SetName("home"));
        ASSERT_TRUE(list.Save());
    }
    ASSERT_EQ(Next(peer), "HOLD");
    peer.Go();
    for (int i = 0; i < 4; ++i) Next(peer);  // the session's end
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    ASSERT_EQ(Next(peer), "HOLD");
    // The client is on hold here, so the file is damaged only after the good list was reloaded and
    // before the last CONFCHANGE is sent.
    qvtest::WriteFileBytes(configDir_.Sub("connection.dat"), "this is no configuration file");
    peer.Go();
    // The two failures end differently: a newer file leaves the old list in place, while an
    // unreadable one is taken as empty, so home is now unknown.
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "2208", "home"}));
    EXPECT_EQ(ConfigFile("connection.dat.bad"), "this is no configuration file");
}

TEST_F(ServiceCoreTest, AUsersDisconnectIsNeverRetried) {
    config_.connections = {{"home", true}};
    StartService();
    ASSERT_NE(sessions_.WaitFor(1), nullptr) << "the keep-connect connection starts on the first tick";
    auto script = sessions_.WaitFor(1)->script;
    // The link fails just as the user disconnects: the session's result asks for a retry.
    script->SetNextActionOnStop(ZRSESSION_NEXT_RETRY);
    // The connection is keep-connect and its session asks for a retry, and both speak for a new
    // session. The user's DISCONNECT must outweigh them.
    auto peer =
        Client({Send("DISCONNECT\r\nhome\r\n\r\n"), Send(kSentinel), "recv", "recv", "recv", "recv", "recv"});
    for (int i = 0; i < 4; ++i) Next(peer);
    EXPECT_EQ(Next(peer), "MSG " + qvtest::PeerEscape(kSentinelReply));
    // An hour is far beyond the delay of a waiting retry, and the ticks after it give the service
    // the chance to start one. The count must still be 1.
    clock_.Advance(std::chrono::hours(1));
    LetTicksPass();
    EXPECT_EQ(sessions_.Count(), 1u);
    StopService();
}

TEST_F(ServiceCoreTest, ShutdownEndsTheServiceThreadAfterTheSessionsLastMessages) {
    StartService();
    // The four recv steps after SHUTDOWN are for the messages of the session's end. They must
    // still reach the client although the service is already stopping.
    auto peer = Client({Send("CONNECT\r\nhome\r\n\r\n"), "hold", "recv", Send("SHUTDOWN\r\ndummy\r\n\r\n"),
                        "recv", "recv", "recv", "recv"});
    ASSERT_EQ(Next(peer), "HOLD");
    sessions_.WaitFor(1)->script->Push(ZRStandInStep::Connecting());
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("CONNECTING", {"home"}));
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "1004", ""}));
    EXPECT_EQ(Next(peer), Msg("DISCONNECTING", {"home"}));
    EXPECT_EQ(Next(peer), Msg("INFORMATION", {"home", "1005", ""}));
    EXPECT_EQ(Next(peer), Msg("DISCONNECTED", {"home", "NORMAL"}));
    // The thread has to end by itself. StopService is not called before this wait, so SHUTDOWN
    // alone must have brought the end about within 10 seconds.
    EXPECT_EQ(qv::platform::WaitForOne(service_->GetThreadEndItem(), 10s), 0);
    EXPECT_NE(LogText().find("Command = SHUTDOWN"), std::string::npos);
}

TEST(SetConfCommandTest, LinesAreCheckedAsAWhole) {
    const struct {
        std::vector<std::string> lines;
        // The parser's name for the first line that fails, or "line count" when there are too
        // many. Lines are checked in order, so an empty list fails at "x".
        const char* bad;  // "" when accepted
    } users[] = {
        {{"10", "-20", "1", "proxy", "8080", "ON", "bob", "pw"}, ""},
        {{"2147483647", "-2147483648", "0", "", "0", "OFF", "", ""}, ""},
        {{"2147483648", "0", "0", "", "0", "OFF", "", ""}, "x"},
        {{"10", "20", "1", "proxy", "65536", "ON", "bob", "pw"}, "proxyport"},
        {{"10", "20", "1", "proxy", "+80", "ON", "bob", "pw"}, "proxyport"},
        {{"10", "20", " 1", "proxy", "80", "ON", "bob", "pw"}, "connselect"},
        {{"10", "20", "1", "pro\x1bxy", "80", "ON", "bob", "pw"}, "proxyhost"},
        {{"10", "20", "1", "proxy", "80", "On", "bob", "pw"}, "proxyauth"},
        {{"10", "20", "1", "proxy", "80", "ON", "bob", "p\xc2\x85w"}, "proxypassword"},  // U+0085
        {{"10", "20", "1", "proxy", "80", "ON", "bob"}, "proxypassword"},
        {{"10", "20", "1", "proxy", "80", "ON", "bob", "pw", ""}, "line count"},
        {{}, "x"},
    };
    for (const auto& c : users) {
        // The start value differs from every expected one, so the parser must write the name
        // itself and must also clear it when the lines are accepted.
        std::string bad = "unset";
        auto values = ParseSetConfUser(c.lines, bad);
        EXPECT_EQ(values.has_value(), std::string(c.bad).empty()) << c.bad;
        EXPECT_EQ(bad, c.bad);
    }
    // Unlike SETCONFUSER, an extra eighth line is let through here. An empty password is accepted
    // but an empty name is not, and broker numbers run from 0 to 31.
    const struct {
        std::vector<std::string> lines;
        const char* bad;
    } connections[] = {
        {{"home", "alice", "pw", "ON", "OFF", "ON", "0"}, ""},
        {{"home", "alice", "", "OFF", "OFF", "OFF", "31", "ignored"}, ""},
        {{"home", "alice", "pw", "ON", "OFF", "ON", "32"}, "brokernumber"},
        {{"home", "alice", "pw", "ON", "OFF", "ON", "40"}, "brokernumber"},
        {{"home", "alice", "pw", "ON", "OFF", "ON", ""}, "brokernumber"},
        {{"home", "alice", "pw", "ON", "OFF", "ON"}, "brokernumber"},
        {{"", "alice", "pw", "ON", "OFF", "ON", "1"}, "name"},
        {{"home", "al\tice", "pw", "ON", "OFF", "ON", "1"}, "user"},
        {{"home", "alice", "pw", "ON", "OFF", "TRUE", "1"}, "servercertcheck"},
        {{"ho\x7fme", "alice", "pw", "ON", "OFF", "ON", "1"}, "name"},
    };
    for (const auto& c : connections) {
        std::string bad = "unset";
        auto values = ParseSetConfConn(c.lines, bad);
        // A result must be there exactly when no bad line is named, so a refusal never hands back
        // values that are only partly filled.
        EXPECT_EQ(values.has_value(), std::string(c.bad).empty()) << c.bad;
        EXPECT_EQ(bad, c.bad);
    }
    std::string bad;
    // The tables above check only acceptance. This call checks that each line lands in its own
    // field, with OFF between two ON flags to show a swap with a neighbour.
    auto values = ParseSetConfConn({"home", "alice", "pw", "ON", "OFF", "ON", "7"}, bad);
    // This has to be an ASSERT: the lines below dereference the result, which must not be done
    // when it is empty.
    ASSERT_TRUE(values);
    EXPECT_EQ(values->name, "home");
    EXPECT_EQ(values->password, "pw");
    EXPECT_TRUE(values->keepConnect);
    EXPECT_FALSE(values->v6Conn);
    EXPECT_TRUE(values->serverCertCheck);
    EXPECT_EQ(values->brokerNumber, 7u);
}

}  // namespace
}  // namespace svctest
