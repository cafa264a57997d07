// The client object's link to the service, against a scripted service on the server end
// of the pipes: what each status message does, the exact bytes of each command, the loss
// and return of the service, and the waits of GetStatus and Connect.
#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "platform/pipe/pipe_socket.h"
#include "sclib/sc_pipe_protocol.h"
#include "tests/sclib/client_fixture.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;
using qvtest::TakenEvent;

// Four lines, each ended by CRLF: issuer, subject, start and end of validity. The QUERY case below
// expects them in this order in its formatted text.
constexpr const char* kCertificate =
    "CN=Test Root, O=Example\r\nCN=tunnel.example, O=Example\r\n2024/01/01 00:00:00\r\n2034/01/01 "
    "00:00:00\r\n";

// --- status messages ---

struct ReceivedCase {
    const char* name;
    std::string message;
    uint32_t state;       // of the connection "home" afterwards
    std::string address;  // what GetIPAddress gives ("" for none)
    uint32_t event;       // 0: none posted
    // No value means that the event must come without a context; an empty string means that it
    // must come with an empty one. The test tells the two apart by hasContext.
    std::optional<std::string> context;
    std::string logLine;     // "" for none to look for
    uint32_t messageId = 0;  // GetLastInformationMsgId afterwards
};

// GoogleTest finds this overload by the argument's type and shows the case's name in a failure,
// not the bytes of the struct.
void PrintTo(const ReceivedCase& c, std::ostream* out) { *out << c.name; }

class ReceivedMessageTest : public qvtest::ClientFixture,
                            public ::testing::WithParamInterface<ReceivedCase> {};

// The message for office serves as a marker. When a case expects no event, the first event taken
// must already be the marker's, which shows that nothing was posted before it. Once the marker is
// taken, the case's own message has been handled too, so the state can be read without another
// wait.
TEST_P(ReceivedMessageTest, ChangesItsConnectionAndPostsItsEvent) {
    const ReceivedCase& c = GetParam();
    Link();
    ASSERT_TRUE(service_.Send(c.message));
    // A message for another connection follows; the events come in order.
    ASSERT_TRUE(service_.Send("CONNECTING\r\noffice\r\n\r\n"));
    TakenEvent first = Take();
    if (c.event != 0) {
        ASSERT_EQ(first.code, c.event);
        EXPECT_EQ(first.hasContext, c.context.has_value());
        if (c.context) {
            EXPECT_EQ(first.context, *c.context);
        }
        // The event carries an interface pointer, so the same interface is asked of the connection
        // before the two addresses are compared.
        ComPtr<IZr32SCConnection> home;
        ASSERT_EQ(Connection("home")->QueryInterface(IID_IZr32SCConnection, home.OutVoid()), S_OK);
        EXPECT_EQ(first.itf, home.Get());
        // Moves on to the marker, so that the check below holds with or without an event for the
        // case.
        first = Take();
    }
    EXPECT_EQ(first.code, ZR32SC_EVENT_CONNECTING);
    auto home = Connection("home");
    EXPECT_EQ(home->GetState(), c.state);
    UniqueBstr address;
    home->GetIPAddress(address.Out());
    EXPECT_EQ(address.Utf8(), c.address);
    // Zero is also what the cases without a message number expect, such as CONNECTED.
    uint32_t id = 0;
    home->GetLastInformationMsgId(&id);
    EXPECT_EQ(id, c.messageId);
    if (!c.logLine.empty()) EXPECT_TRUE(LogShows(c.logLine)) << LogText();
}

std::string Long300() {
    // Sized so that the whole message has 300 characters: the fixed parts take 21, which leaves
    // 279 for the address.
    std::string address(300 - std::string("CONNECTED\r\nhome\r\n\r\n\r\n").size(), 'a');
    return address;
}

// A well-formed message is a word, a connection name and its arguments, each ended by CRLF, then
// an empty line. Bad input falls into two groups. An unknown word, an unknown name or a missing
// name leaves the state at NEW and posts nothing. A CONNECTED or DISCONNECTED without its argument
// logs an error but still changes the state and posts its event, with an empty context. An
// INFORMATION number without a known text still posts and is still remembered, as 9999 shows.
const ReceivedCase kReceived[] = {
    {"Connecting", "CONNECTING\r\nhome\r\n\r\n", ZR32SC_STATE_CONNECTING, "", ZR32SC_EVENT_CONNECTING,
     std::nullopt, "LIB_SC:{CZr32ClientSC::ReceiveMessage} command = CONNECTING"},
    {"Connected", "CONNECTED\r\nhome\r\n2001:db8:1::1\r\n\r\n", ZR32SC_STATE_CONNECTED, "2001:db8:1::1",
     ZR32SC_EVENT_CONNECTED, "2001:db8:1::1", ""},
    {"ConnectedWithoutAddress", "CONNECTED\r\nhome\r\n\r\n", ZR32SC_STATE_CONNECTED, "0.0.0.0",
     ZR32SC_EVENT_CONNECTED, "", "LIB_SC:{CZr32ClientSC::ReceiveMessage} CONNECTED argment error"},
    {"Disconnecting", "DISCONNECTING\r\nhome\r\n\r\n", ZR32SC_STATE_DISCONNECTING, "",
     ZR32SC_EVENT_DISCONNECTING, std::nullopt, ""},
    {"Disconnected", "DISCONNECTED\r\nhome\r\nLINK_DISC\r\n\r\n", ZR32SC_STATE_DISCONNECTED, "",
     ZR32SC_EVENT_DISCONNECTED, "LINK_DISC", ""},
    {"DisconnectedWithAnEmptyReason", "DISCONNECTED\r\nhome\r\n\r\n\r\n", ZR32SC_STATE_DISCONNECTED, "",
     ZR32SC_EVENT_DISCONNECTED, "", "LIB_SC:{CZr32ClientSC::ReceiveMessage} DISCONNECTED argment error"},
    {"LowerCaseWord", "connected\r\nhome\r\n2001:db8:1::1\r\n\r\n", ZR32SC_STATE_NEW, "", 0, std::nullopt,
     "LIB_SC:{CZr32ClientSC::ReceiveMessage} COMMAND Message Unknown"},
    {"NameInAnotherCase", "CONNECTED\r\nHome\r\n2001:db8:1::1\r\n\r\n", ZR32SC_STATE_NEW, "", 0, std::nullopt,
     "LIB_SC:{CZr32ClientSC::ReceiveMessage} ComConnection same name not found"},
    {"NoWord", "\r\n\r\n", ZR32SC_STATE_NEW, "", 0, std::nullopt,
     "LIB_SC:{CZr32ClientSC::ReceiveMessage} [E87000001]command illigal message"},
    {"NoArgument", "CONNECTING\r\n\r\n", ZR32SC_STATE_NEW, "", 0, std::nullopt,
     "LIB_SC:{CZr32ClientSC::ReceiveMessage} [E87000001]argment illigal message"},
    {"InformationWithAnEmptyArgument", "INFORMATION\r\nhome\r\n1001\r\n\r\n\r\n", ZR32SC_STATE_NEW, "",
     ZR32SC_EVENT_INFORMATION, "Connecting to the virtual network...", "", 1001},
    {"InformationWithItsArgument", "INFORMATION\r\nhome\r\n1003\r\n2001:db8:1::1\r\n\r\n", ZR32SC_STATE_NEW,
     "", ZR32SC_EVENT_INFORMATION, "Connected to the virtual network. Address: 2001:db8:1::1", "", 1003},
    {"InformationOfAnUnknownNumber", "INFORMATION\r\nhome\r\n9999\r\n\r\n\r\n", ZR32SC_STATE_NEW, "",
     ZR32SC_EVENT_INFORMATION, std::nullopt, "", 9999},
    {"QueryWithFourCertificateLines", std::string("QUERY\r\nhome\r\n1010\r\n") + kCertificate + "\r\n",
     ZR32SC_STATE_NEW, "", ZR32SC_EVENT_QUERY,
     "Server certificate\n  Issuer: CN=Test Root, O=Example\n  Subject: CN=tunnel.example, O=Example\n"
     "  Valid from: 2024/01/01 00:00:00\n  Valid until: 2034/01/01 00:00:00\n\nis not issued by a trusted "
     "company.\nConnect anyway?",
     "", 1010},
    {"QueryWithFiveLines", std::string("QUERY\r\nhome\r\n1027\r\n") + kCertificate + "extra\r\n\r\n",
     ZR32SC_STATE_NEW, "", ZR32SC_EVENT_QUERY, "", "", 1027},
    {"ThreeHundredCharacters", "CONNECTED\r\nhome\r\n" + Long300() + "\r\n\r\n", ZR32SC_STATE_CONNECTED,
     Long300(), ZR32SC_EVENT_CONNECTED, Long300(), ""},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Messages, ReceivedMessageTest, ::testing::ValuesIn(kReceived),
                         [](const ::testing::TestParamInfo<ReceivedCase>& info) { return info.param.name; });

// --- commands ---

struct CommandCase {
    const char* name;
    uint32_t code;
    // No value passes a null pointer, which leaves the field out, as in LOG, ON. An empty string
    // sends an empty line in its place, as in ConfChangeAll.
    std::optional<std::string> text;
    // Sent as FORCE or nothing for CONNECT, as ON or OFF for LOG and as YES or NO for ANSWER.
    // DISCONNECT takes true here and sends nothing for it.
    bool flag;
    // The text alone, without the length prefix, which the scripted service has already taken off.
    std::u16string expected;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CommandBytesTest : public qvtest::ClientFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBytesTest, ArriveAsTheServiceReadsThem) {
    const CommandCase& c = GetParam();
    Link();
    ASSERT_EQ(client_->SendCommand(c.code, c.text ? &*c.text : nullptr, c.flag), S_OK);
    auto bytes = service_.NextCommandBytes();
    ASSERT_TRUE(bytes);
    // Compares raw bytes, two for each code unit, so the byte order and the characters outside
    // ASCII are checked as well. The STATUS command for 接続 has 14 units and so 28 bytes.
    std::string expected(reinterpret_cast<const char*>(c.expected.data()), c.expected.size() * 2);
    EXPECT_EQ(*bytes, expected) << "got: " << PipeMessageText(*bytes);
}

// The text goes out as it is given, so a caller that needs several fields joins them with CRLF
// itself, as SetConfUser and SetConfConn do. Each expected command ends with the CRLF of its last
// field and one more for the empty line.
const CommandCase kCommands[] = {
    {"Connect", SC_CMD_CONNECT, "home", false, u"CONNECT\r\nhome\r\n\r\n"},
    {"ConnectForced", SC_CMD_CONNECT, "home", true, u"CONNECT\r\nhome\r\nFORCE\r\n\r\n"},
    {"Disconnect", SC_CMD_DISCONNECT, "home", true, u"DISCONNECT\r\nhome\r\n\r\n"},
    {"Status", SC_CMD_STATUS, "接続", false, u"STATUS\r\n接続\r\n\r\n"},
    {"LogOn", SC_CMD_LOG, std::nullopt, true, u"LOG\r\nON\r\n\r\n"},
    {"LogOffWithText", SC_CMD_LOG, "x", false, u"LOG\r\nx\r\nOFF\r\n\r\n"},
    {"AnswerYes", SC_CMD_ANSWER, "home", true, u"ANSWER\r\nhome\r\nYES\r\n\r\n"},
    {"AnswerNo", SC_CMD_ANSWER, "home", false, u"ANSWER\r\nhome\r\nNO\r\n\r\n"},
    {"ConfChangeAll", SC_CMD_CONFCHANGE, "", false, u"CONFCHANGE\r\n\r\n\r\n"},
    {"ConfChangeOne", SC_CMD_CONFCHANGE, "user.dat", false, u"CONFCHANGE\r\nuser.dat\r\n\r\n"},
    {"SetConfUser", SC_CMD_SETCONFUSER, "1\r\n2\r\n1\r\nproxy\r\n8080\r\nON\r\nu\r\np", false,
     u"SETCONFUSER\r\n1\r\n2\r\n1\r\nproxy\r\n8080\r\nON\r\nu\r\np\r\n\r\n"},
    {"SetConfConn", SC_CMD_SETCONFCONN, "home\r\nu\r\np\r\nON\r\nOFF\r\nON\r\n0", false,
     u"SETCONFCONN\r\nhome\r\nu\r\np\r\nON\r\nOFF\r\nON\r\n0\r\n\r\n"},
    {"Shutdown", SC_CMD_SHUTDOWN, "dummy", false, u"SHUTDOWN\r\ndummy\r\n\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Codes, CommandBytesTest, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

class ServiceLinkTest : public qvtest::ClientFixture {};

TEST_F(ServiceLinkTest, AnUnknownCodeAndAClosedLinkSendNothing) {
    std::string name = "home";
    // Nothing is linked yet, so a valid code fails at sending.
    EXPECT_EQ(client_->SendCommand(SC_CMD_STATUS, &name, false), ZR32SC_E_SEND);
    Link();
    EXPECT_EQ(client_->SendCommand(3, &name, false), E_INVALIDARG);
    EXPECT_EQ(client_->SendCommand(SC_CMD_STATUS, &name, false), S_OK);
    // The rejected code was tried before this STATUS, so if it had sent anything, that would
    // arrive here first. The empty queue afterwards shows that nothing followed either.
    EXPECT_EQ(service_.NextCommand(), "STATUS\r\nhome\r\n\r\n");
    EXPECT_EQ(service_.PendingCommands(), 0u);
}

// Two threads that send at once: every command arrives whole, each thread's in its order.
TEST_F(ServiceLinkTest, TwoThreadsSendingAtOnceDeliverWholeCommands) {
    Link();
    constexpr int kEach = 1000;
    auto sender = [&](std::string name) {
        for (int i = 0; i < kEach; ++i) {
            std::string text = name + "\r\n" + std::to_string(i);
            // A failed assertion leaves just this lambda, so the thread stops sending and the loop
            // below reports the missing command.
            ASSERT_EQ(client_->SendCommand(SC_CMD_CONFCHANGE, &text, false), S_OK);
        }
    };
    std::thread first(sender, "first"), second(sender, "second");
    first.join();
    second.join();
    // The number expected next from each sender; the order between the two threads is left open.
    int next[2] = {0, 0};
    for (int i = 0; i < 2 * kEach; ++i) {
        auto command = service_.NextCommand();
        ASSERT_TRUE(command) << "command " << i << " missing";
        // Whatever does not begin as the first thread's command is taken for the second's. A frame
        // with both mixed up then fails the exact comparison below.
        int who = command->rfind("CONFCHANGE\r\nfirst\r\n", 0) == 0 ? 0 : 1;
        std::string expected = std::string("CONFCHANGE\r\n") + (who ? "second" : "first") + "\r\n" +
                               std::to_string(next[who]++) + "\r\n\r\n";
        ASSERT_EQ(*command, expected);
    }
    EXPECT_EQ(next[0], kEach);
    EXPECT_EQ(next[1], kEach);
}

// --- the service going and coming back ---

// What the process holds open: descriptor and target.
std::set<std::string> OpenDescriptors() {
    // The listing includes the descriptor that opendir itself holds. Linux hands out the lowest
    // free number, so this entry is the same in two calls as long as the other descriptors are.
    std::set<std::string> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Zero-filled and read one byte short, because readlink does not terminate what it
            // writes.
            char target[256] = {};
            ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof(target) - 1);
            // Sockets and event descriptors are numbered anew each time: the kind is what counts.
            std::string kind = target;
            // For example, socket:[4711] becomes socket.
            if (kind.rfind("socket:", 0) == 0) kind = "socket";
            // Cuts after the closing bracket, so that anon_inode:[eventfd] keeps its kind.
            if (kind.rfind("anon_inode:", 0) == 0) kind = kind.substr(0, kind.find(']') + 1);
            // The number stays in the entry, since a set would otherwise merge two open sockets
            // into one and hide a leak.
            open.insert(name + " " + kind);
        }
        ::closedir(dir);
    }
    return open;
}

std::chrono::microseconds CpuTime() {
    // RUSAGE_SELF adds up all threads of the process, so a client thread that spins in the
    // background is counted too.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The microsecond fields hold just the part below a second. User time of 1 s and 200000 us
    // with system time of 0 s and 100000 us gives 1.3 s.
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

TEST_F(ServiceLinkTest, ALostServiceIsToldOnceAndTheLinkComesBack) {
    Link();
    ASSERT_TRUE(service_.Send("CONNECTED\r\nhome\r\n2001:db8:1::1\r\n\r\n"));
    ASSERT_EQ(Take().code, ZR32SC_EVENT_CONNECTED);

    service_.Stop();
    TakenEvent lost = Take();
    ASSERT_EQ(lost.code, ZR32SC_EVENT_SERVICE_LOST);
    // The event names the client object and not a connection. The cast by way of IZr32ClientSC
    // settles which IUnknown address is compared.
    EXPECT_EQ(lost.itf, static_cast<IUnknown*>(static_cast<IZr32ClientSC*>(client_.Get())));
    // The loss reaches connections that had no message in this test, not just the connected one.
    for (const char* name : {"home", "office", "接続"})
        EXPECT_EQ(Connection(name)->GetState(), ZR32SC_STATE_SERVICE_LOST);
    EXPECT_TRUE(LogShows("LIB_SC:{CZr32ClientSC::ReceiveMessage} [E87000006]ReceiveMessage read byte = 0"));

    // Nothing more is told, and nothing turns meanwhile.
    auto cpu = CpuTime();
    // A code of 0 means that no event came within the 500 ms.
    EXPECT_EQ(Take(500).code, 0u);
    // A thread that kept reading the dead pipe in a loop would use close to the full 500 ms; half
    // of that is the limit.
    EXPECT_LT(CpuTime() - cpu, 250ms);

    ComPtr<IZr32SCConnection> home;
    ASSERT_EQ(Connection("home")->QueryInterface(IID_IZr32SCConnection, home.OutVoid()), S_OK);
    // With a time of 0 the call does not wait for an answer, so the error comes from the sending
    // itself. The same object is used again below and works once the link is back.
    EXPECT_EQ(home->Connect(0, VARIANT_FALSE, nullptr), ZR32SC_E_SEND);

    ASSERT_TRUE(service_.Start());
    // The service must listen before this call; without a pipe it ends with
    // ZR32SC_E_SERVICE_STOPPED, as NoPipeIsAStoppedService shows.
    ASSERT_EQ(client_->ConnectService(), S_OK);
    ASSERT_TRUE(service_.WaitConnected());
    EXPECT_EQ(home->Connect(0, VARIANT_TRUE, nullptr), S_OK);
    EXPECT_EQ(service_.NextCommand(), "CONNECT\r\nhome\r\nFORCE\r\n\r\n");
    ASSERT_TRUE(service_.Send("CONNECTING\r\nhome\r\n\r\n"));
    EXPECT_EQ(Take().code, ZR32SC_EVENT_CONNECTING);
}

// The service goes and comes back, again and again: nothing is left open behind.
TEST_F(ServiceLinkTest, LossesAndReturnsLeaveNoDescriptorBehind) {
    std::vector<std::set<std::string>> after;
    for (int round = 0; round < 3; ++round) {
        Link();
        service_.Stop();
        // Taking the event makes sure that the client has noticed the loss before it is asked to
        // connect again.
        ASSERT_EQ(Take().code, ZR32SC_EVENT_SERVICE_LOST);
        ASSERT_TRUE(service_.Start());
        ASSERT_EQ(client_->ConnectService(), S_OK);
        ASSERT_TRUE(service_.WaitConnected());
        ASSERT_EQ(client_->Uninitialize(), S_OK);
        // The scripted service lives in this process, so its own pipes must be closed before the
        // descriptors are listed.
        service_.Stop();
        after.push_back(OpenDescriptors());
    }
    // The first round is the measure, not the state before it, so whatever the first use opens for
    // good does not count as a leak.
    EXPECT_EQ(after[1], after[0]);
    EXPECT_EQ(after[2], after[0]);
}

TEST_F(ServiceLinkTest, ConnectingTwiceKeepsTheOpenLink) {
    Link();
    EXPECT_EQ(client_->ConnectService(), S_OK);
    std::string name = "home";
    // The service serves one client at a time, so a command that arrives now came over the first
    // link.
    EXPECT_EQ(client_->SendCommand(SC_CMD_STATUS, &name, false), S_OK);
    EXPECT_EQ(service_.NextCommand(), "STATUS\r\nhome\r\n\r\n");
}

TEST_F(ServiceLinkTest, NoPipeIsAStoppedService) {
    // Error information is kept from earlier calls, so it is cleared to make sure that what is
    // read below comes from this one.
    qv::platform::com::ClearErrorInfo();
    EXPECT_EQ(client_->ConnectService(), ZR32SC_E_SERVICE_STOPPED);
    auto info = qv::platform::com::GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "ZR service is stopped");
    EXPECT_EQ(info->source, "Zr32ClientSC");
    EXPECT_TRUE(info->iid == IID_IZr32ClientSC);
    EXPECT_TRUE(
        LogShows("LIB_SC:{CZr32ClientSC::ConnectService} [W87000006]Send Pipe Name = \\\\.\\pipe\\qvsctosvc "
                 "is error"));
}

// The service serves one client: a second one finds its pipe there but busy, and is told
// so once the pipe's wait (ten seconds) has run out.
TEST_F(ServiceLinkTest, APipeHeldByAnotherClientIsATimeOut) {
    Link();
    ComPtr<CZr32ClientSC> second;
    ASSERT_EQ(qv::platform::com::MakeObject(second), S_OK);
    // Initialized from the same installation as the first client, so both go for the same pipes.
    ASSERT_EQ(second->Initialize(Text(install_)), S_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second->ConnectService(), ZR32SC_E_TIMEOUT);
    // Set a second below the ten, this shows that the call waited for the busy pipe and did not
    // give up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
}

// --- status requests ---

class StatusTest : public qvtest::ClientFixture {
protected:
    ComPtr<IZr32SCConnection> Home() {
        ComPtr<IZr32SCConnection> home;
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(Connection("home")->QueryInterface(IID_IZr32SCConnection, home.OutVoid()), S_OK);
        return home;
    }
};

TEST_F(StatusTest, AnAnswerAtOnceIsTheState) {
    Link();
    // The INFORMATION comes first and must not end the wait; the state is taken from the CONNECTED
    // after it. The exact comparison leaves any other command unanswered.
    service_.SetResponder([](const std::string& command) -> std::vector<std::string> {
        if (command == "STATUS\r\nhome\r\n\r\n")
            return {"INFORMATION\r\nhome\r\n1003\r\n2001:db8:1::1\r\n\r\n",
                    "CONNECTED\r\nhome\r\n2001:db8:1::1\r\n\r\n"};
        return {};
    });
    UniqueBstr address;
    EXPECT_EQ(Home()->GetStatus(address.Out()), ZR32SC_STATE_CONNECTED);
    // Already connected: no question is sent again.
    UniqueBstr again;
    EXPECT_EQ(Home()->GetStatus(again.Out()), ZR32SC_STATE_CONNECTED);
    EXPECT_EQ(again.Utf8(), "2001:db8:1::1");
    EXPECT_EQ(service_.NextCommand(), "STATUS\r\nhome\r\n\r\n");
    // The one STATUS was taken above, so a second question from the repeated GetStatus would show
    // up here.
    EXPECT_FALSE(service_.NextCommand(200ms));
}

TEST_F(StatusTest, AnAnswerWithinTheSecondIsTheState) {
    Link();
    std::promise<void> asked;
    std::atomic<bool> once{false};
    service_.SetResponder([&](const std::string&) -> std::vector<std::string> {
        // A promise can be set once and throws the second time, while the responder runs for every
        // command. The exchange lets the first call through alone.
        if (!once.exchange(true)) asked.set_value();
        return {};
    });
    // The answer comes from a thread of its own, 200 ms after the question, because GetStatus
    // holds the test's thread until it ends. The responder returns nothing, so no answer goes out
    // before that.
    std::thread answer([&, question = asked.get_future()] {
        question.wait();
        std::this_thread::sleep_for(200ms);
        service_.Send("DISCONNECTED\r\nhome\r\nNORMAL\r\n\r\n");
    });
    EXPECT_EQ(Home()->GetStatus(nullptr), ZR32SC_STATE_DISCONNECTED);
    answer.join();
}

TEST_F(StatusTest, ASilentServiceIsNoAnswerAfterASecond) {
    Link();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Home()->GetStatus(nullptr), ZR32SC_STATE_NO_ANSWER);
    auto waited = std::chrono::steady_clock::now() - start;
    // Slightly under the second, to leave room for timer rounding. The upper limit is wide, so a
    // slow machine does not fail the test.
    EXPECT_GE(waited, 990ms);
    EXPECT_LT(waited, 10s);
    // Asked again, it asks again.
    EXPECT_EQ(Home()->GetStatus(nullptr), ZR32SC_STATE_NO_ANSWER);
    // Both requests were recorded, which shows that NO_ANSWER is not kept as a known state the way
    // CONNECTED is.
    EXPECT_EQ(service_.NextCommand(), "STATUS\r\nhome\r\n\r\n");
    EXPECT_EQ(service_.NextCommand(), "STATUS\r\nhome\r\n\r\n");
}

TEST_F(StatusTest, WithoutTheServiceTheRequestEndsAtOnce) {
    // Without a link there is nothing to wait for, and the state says so: STATUS_ASKED, not the
    // NO_ANSWER of a wait that ran out.
    EXPECT_EQ(Home()->GetStatus(nullptr), ZR32SC_STATE_STATUS_ASKED);
}

// --- connect and disconnect ---

struct ConnectCase {
    const char* name;
    // The last message the service sends, and the one that must end the wait.
    std::string answer;
    HRESULT result;
    // The text of the error information; empty when the call must leave none.
    std::string description;
    std::string address;
};

void PrintTo(const ConnectCase& c, std::ostream* out) { *out << c.name; }

class ConnectTest : public StatusTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTest, EndsAsTheServiceAnswers) {
    const ConnectCase& c = GetParam();
    Link();
    service_.SetResponder([&](const std::string& command) -> std::vector<std::string> {
        // Compares the beginning alone, so a CONNECT with more fields, such as FORCE, would be
        // answered too.
        if (command.rfind("CONNECT\r\nhome\r\n", 0) != 0) return {};
        // Another connection's answer first: it does not end this wait.
        return {"CONNECTED\r\noffice\r\n2001:db8:2::1\r\n\r\n", "DISCONNECTED\r\noffice\r\nNORMAL\r\n\r\n",
                "CONNECTING\r\nhome\r\n\r\n", c.answer};
    });
    qv::platform::com::ClearErrorInfo();
    UniqueBstr address;
    // The 30 seconds are a limit and not a delay: the answer for home ends the call as soon as it
    // is handled.
    EXPECT_EQ(Home()->Connect(30000, VARIANT_FALSE, address.Out()), c.result);
    EXPECT_EQ(address.Utf8(), c.address);
    auto info = qv::platform::com::GetErrorInfo();
    // No error information counts as an empty description, which is what the successful case
    // expects.
    EXPECT_EQ(info ? info->description : "", c.description);
    // The other connection's events and this one's CONNECTING wait for the user interface.
    std::vector<uint32_t> codes;
    // Take(0) does not wait, so this empties the queue and stops at the first code of 0.
    for (TakenEvent e = Take(0); e.code != 0; e = Take(0)) codes.push_back(e.code);
    // In the order sent: 2 is office's CONNECTED, 8 its DISCONNECTED and 1 the CONNECTING of home.
    // The answer that ended the wait is not among them, since Connect took it itself.
    EXPECT_EQ(codes, (std::vector<uint32_t>{2, 8, 1}));
}

// The reason in DISCONNECTED chooses the error: DISABLE and AUTHERROR have their own, while
// CONNECTERR and an empty reason both give the connection error.
const ConnectCase kConnects[] = {
    {"Connected", "CONNECTED\r\nhome\r\n2001:db8:1::1\r\n\r\n", S_OK, "", "2001:db8:1::1"},
    {"Disabled", "DISCONNECTED\r\nhome\r\nDISABLE\r\n\r\n", ZR32SC_E_DEVICE_DISABLED,
     "Virtual device is disable", ""},
    {"AuthError", "DISCONNECTED\r\nhome\r\nAUTHERROR\r\n\r\n", ZR32SC_E_AUTHENTICATION,
     "Authentication error", ""},
    {"ConnectError", "DISCONNECTED\r\nhome\r\nCONNECTERR\r\n\r\n", ZR32SC_E_CONNECTION, "Connection error",
     ""},
    {"EmptyReason", "DISCONNECTED\r\nhome\r\n\r\n\r\n", ZR32SC_E_CONNECTION, "Connection error", ""},
};

INSTANTIATE_TEST_SUITE_P(Answers, ConnectTest, ::testing::ValuesIn(kConnects),
                         [](const ::testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

TEST_F(StatusTest, ConnectDropsWhatWaitsForItsConnectionAndWaitsNotWithoutATime) {
    Link();
    ASSERT_TRUE(service_.Send("INFORMATION\r\nhome\r\n1001\r\n\r\n\r\n"));
    ASSERT_TRUE(service_.Send("CONNECTING\r\noffice\r\n\r\n"));
    ASSERT_TRUE(service_.Send("DISCONNECTED\r\nhome\r\nNORMAL\r\n\r\n"));
    // All three are queued before the connect.
    while (client_->GetEventQueue()->QueuedCount() < 3) std::this_thread::sleep_for(5ms);
    // Must run after all three events are queued. One that came later would not be dropped and
    // would upset the count below.
    EXPECT_EQ(Home()->Connect(0, VARIANT_FALSE, nullptr), S_OK);
    EXPECT_EQ(service_.NextCommand(), "CONNECT\r\nhome\r\n\r\n");
    // Of the three queued events the two for home are gone, and office's is left.
    EXPECT_EQ(Take(0).code, ZR32SC_EVENT_CONNECTING);
    EXPECT_EQ(Take(0).code, 0u);
}

TEST_F(StatusTest, AConnectWaitEndsByItsTimeOutAndRestoresTheMask) {
    Link();
    // The answer is a DISCONNECTED, but for office, so it must not end the wait for home; the 300
    // ms have to run out.
    service_.SetResponder([](const std::string&) -> std::vector<std::string> {
        return {"DISCONNECTED\r\noffice\r\nNORMAL\r\n\r\n"};
    });
    EXPECT_EQ(Home()->Connect(300, VARIANT_FALSE, nullptr), ZR32SC_E_TIMEOUT);
    // The wait must put the mask back on the time-out path as well, or the client would go on
    // missing events.
    EXPECT_EQ(client_->GetEventQueue()->GetEventMask(), ZR32SC_EVENT_ALL);
    // The event that came during the wait was held for the test and not lost.
    EXPECT_EQ(Take(0).code, ZR32SC_EVENT_DISCONNECTED);
}

TEST_F(StatusTest, DisconnectWaitsForItsDisconnectedWhateverTheReason) {
    Link();
    service_.SetResponder([](const std::string& command) -> std::vector<std::string> {
        if (command != "DISCONNECT\r\nhome\r\n\r\n") return {};
        // SERVER is not a reason the client asked for, and still the result is S_OK: for
        // Disconnect the end of the connection is what counts.
        return {"DISCONNECTING\r\nhome\r\n\r\n", "DISCONNECTED\r\nhome\r\nSERVER\r\n\r\n"};
    });
    EXPECT_EQ(Home()->Disconnect(30000), S_OK);
    EXPECT_EQ(Connection("home")->GetState(), ZR32SC_STATE_DISCONNECTED);
}

TEST_F(StatusTest, AnswerSaysYesOrNo) {
    Link();
    EXPECT_EQ(Home()->Answer(VARIANT_TRUE), S_FALSE);
    // VARIANT_TRUE is -1, so a plain 1 is not equal to it and goes out as NO.
    EXPECT_EQ(Home()->Answer(1), S_FALSE);
    EXPECT_EQ(service_.NextCommand(), "ANSWER\r\nhome\r\nYES\r\n\r\n");
    EXPECT_EQ(service_.NextCommand(), "ANSWER\r\nhome\r\nNO\r\n\r\n");
}

// --- settings sent to the service ---

TEST_F(StatusTest, SaveSendsTheConnectionsSettings) {
    Link();
    ComPtr<IZr32SCConnection> office;
    ASSERT_EQ(Connection("office")->QueryInterface(IID_IZr32SCConnection, office.OutVoid()), S_OK);
    // The setters change the client's copy; the first command the service sees is the one from
    // Save, with the whole set of fields.
    ASSERT_EQ(office->put_V6Conn(VARIANT_TRUE), S_OK);
    ASSERT_EQ(office->put_ServerCertCheck(VARIANT_FALSE), S_OK);
    ASSERT_EQ(office->put_BrokerNumber(3), S_OK);
    ASSERT_EQ(office->Save(), S_OK);
    EXPECT_EQ(service_.NextCommand(),
              "SETCONFCONN\r\noffice\r\nbob@example.com\r\noffice-secret\r\nON\r\nON\r\nOFF\r\n3\r\n\r\n");
    // A line break in a text would move the fields after it.
    EXPECT_EQ(office->put_Password(Text("pass\r\nOFF")), E_INVALIDARG);
    // The length is given because the literal would otherwise end at its zero character, and the
    // text would be a harmless "a".
    EXPECT_EQ(office->SetUser(Text("carol"), Text(std::string("a\0b", 3))), E_INVALIDARG);
    UniqueBstr user, password;
    // A refused call changes nothing: the user name carol was valid by itself, yet the old name
    // stays along with the old password.
    ASSERT_EQ(office->GetUser(user.Out(), password.Out()), S_OK);
    EXPECT_EQ(user.Utf8(), "bob@example.com");
    EXPECT_EQ(password.Utf8(), "office-secret");
}

TEST_F(StatusTest, SaveConfigurationSendsTheUsersSettings) {
    Link();
    ComPtr<IZr32SCSystem> system;
    ASSERT_EQ(client_->QueryInterface(IID_IZr32SCSystem, system.OutVoid()), S_OK);
    // A negative coordinate checks that the sign reaches the command, as -10.
    ASSERT_EQ(system->SetSCPosition(tagPOINT{-10, 20}), S_OK);
    ASSERT_EQ(system->put_ConnSelect(1), S_OK);
    ASSERT_EQ(system->put_LocalProxyHost(Text("proxy.example")), S_OK);
    ASSERT_EQ(system->put_LocalProxyPort(3128), S_OK);
    ASSERT_EQ(system->put_LocalProxyUser(Text("pu")), S_OK);
    ASSERT_EQ(system->put_LocalProxyPassword(Text("pp w")), S_OK);
    ASSERT_EQ(system->SaveConfiguration(), S_OK);
    // The proxy user and password are sent even while the field before them is OFF.
    EXPECT_EQ(service_.NextCommand(),
              "SETCONFUSER\r\n-10\r\n20\r\n1\r\nproxy.example\r\n3128\r\nOFF\r\npu\r\npp w\r\n\r\n");
    // Changes one field, from OFF to ON; the others are sent again with the values set before.
    ASSERT_EQ(system->put_UseProxyAuth(VARIANT_TRUE), S_OK);
    ASSERT_EQ(system->SaveConfiguration(), S_OK);
    EXPECT_EQ(service_.NextCommand(),
              "SETCONFUSER\r\n-10\r\n20\r\n1\r\nproxy.example\r\n3128\r\nON\r\npu\r\npp w\r\n\r\n");
    // A line feed alone is refused too, not just the full CRLF.
    EXPECT_EQ(system->put_LocalProxyUser(Text("pu\nx")), E_INVALIDARG);
    EXPECT_EQ(system->Shutdown(), S_FALSE);
    // Shutdown has no argument of its own, and the command carries the word dummy in the place of
    // one.
    EXPECT_EQ(service_.NextCommand(), "SHUTDOWN\r\ndummy\r\n\r\n");
    // The password is sent, never logged.
    EXPECT_EQ(LogText().find("pp w"), std::string::npos);
}

}  // namespace
