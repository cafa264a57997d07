/*
 * Carries out the PPP variant of the handshake on top of CZRClient. The banner settles
 * protocolVersion_, which from then on decides the UA line, the shape of the PASS reply and the
 * frame headers. Version 1 goes from PASS straight to ROUTE; otherwise the PASS reply leads to a
 * second connection and a SESSION exchange first, and both paths meet again at MakeRouteLine. Each
 * later handler lets the base class take its reply in before it makes the next request line.
 */
#include "net/protocol/zr_ppp_client.h"

#include "net/protocol/ppp_broker_client.h"
#include "net/protocol/zr_frame_header.h"
#include "net/socket/socket_exception.h"
#include "net/util/util.h"

namespace Kvor::ZR::Protocol {

CZRPppClient::CZRPppClient() : CZRClient(FRAME_HEADER_SIZE) {
    brokerCipher_ = DEFAULT_BROKER_CIPHER;
    BuildControlFrames();
}

CZRPppClient::~CZRPppClient() {
    try {
        disconnect();
    } catch (...) {
        // a destructor throws nothing
    }
}

ZRReplyShape CZRPppClient::ExpectedReplyShape() const {
    // Must test the version as OnPassReply does: that method reads three values from the reply,
    // and this shape ends the reply after the third.
    if (State() == STATE_LOGIN && SubState() == SUB_PASS && protocolVersion_ != 1)
        return ZRReplyShape::kSessionList;
    return CZRClient::ExpectedReplyShape();
}

void CZRPppClient::CheckBanner(const std::string& reply) {
    ZRPppBanner banner = ParsePppBanner(reply);
    if (banner.status && *banner.status != 200)
        ProtocolError("ZR Server Banner Response Error", *banner.status);
    SetState(STATE_UA);
    // The lower of the two versions is used: a banner with 3 gives 2, one with 1 gives 1.
    protocolVersion_ = banner.version < PROTOCOL_VERSION_MAX ? banner.version : PROTOCOL_VERSION_MAX;
    // Has to follow the assignment above, since EncodeFrameHeader puts protocolVersion_ into the
    // header.
    BuildControlFrames();
    MakeUALine();
}

void CZRPppClient::MakeUALine() {
    line_ = "UA " + ClientName() + "/" + ClientVersion() + "/" + Util::CUtil::GetOSName() + "/PPP/" +
            std::to_string(protocolVersion_) + "\r\n";
    SetSubState(SUB_UA);
}

void CZRPppClient::OnPassReply(const std::string& reply) {
    if (protocolVersion_ == 1) {
        CZRClient::OnPassReply(reply);
        MakeRouteLine();
        return;
    }
    // The values are the challenge, the address and the port list, each in angle brackets. The
    // code below relies on ProtocolError not returning: address is dereferenced and values[0] read
    // without a further check.
    std::vector<std::string> values = ParseReply(reply);
    SetState(STATE_SESSION);
    std::optional<std::string> address = values.size() > 1 ? BracketText(values[1]) : std::nullopt;
    if (!address) ProtocolError("analysis password response ipaddr string error");
    std::optional<std::string> portText = values.size() > 2 ? BracketText(values[2]) : std::nullopt;
    std::optional<std::vector<uint16_t>> ports = portText ? ParsePortList(*portText) : std::nullopt;
    // ParsePortList drops ports out of range, so a well-formed text such as "0" still gives an
    // empty list.
    if (!ports || ports->empty()) ProtocolError("analysis password response port no string error");
    std::optional<std::string> challenge = BracketText(values[0]);
    if (!challenge) ProtocolError("analysis password response challenge string error");
    challenge_ = std::move(*challenge);
    OpenSessionConnection(*address, *ports);
    MakeSessionLine();
}

void CZRPppClient::OpenSessionConnection(const std::string& address, const std::vector<uint16_t>& ports) {
    // Ports are tried in the order listed. A proxy refusal or a TCP failure moves on to the next
    // port; an exception of another kind leaves the loop at once.
    bool sawTcpFailure = false;
    for (uint16_t port : ports) {
        try {
            UseSessionConnection(CreateServerSocket(address, port));
            return;
        } catch (const Net::CProxyReturnCodeException&) {
        } catch (const Net::CNonSSLSocketException&) {
            sawTcpFailure = true;
        }
    }
    // One TCP failure among the ports decides the exception, even when the last port failed at the
    // proxy.
    if (sawTcpFailure) throw Net::CNonSSLSocketException("tcp session error occerred(retry out)");
    throw Net::CProxyReturnCodeException("proxy return code error occerred(retry out)");
}

void CZRPppClient::MakeSessionLine() {
    // The digest depends on this order of password, account and challenge. challenge_ must already
    // hold the text from the PASS reply, without its brackets.
    line_ = "SESSION <" + Util::CUtil::MD5Hex(Password() + Account() + challenge_) + ">\r\n";
    SetSubState(SUB_SESSION);
}

void CZRPppClient::OnSessionReply(const std::string& reply) {
    ParseReply(reply);
    SetState(STATE_INFO);
    // The same next step that version 1 takes directly after PASS.
    MakeRouteLine();
}

void CZRPppClient::OnRouteReply(const std::string& reply) {
    CZRClient::OnRouteReply(reply);
    MakeIpAddrLine();
}

void CZRPppClient::OnIpAddrReply(const std::string& reply) {
    CZRClient::OnIpAddrReply(reply);
    MakeDnsAddrLine();
}

void CZRPppClient::OnDnsAddrReply(const std::string& reply) {
    CZRClient::OnDnsAddrReply(reply);
    MakeLinkLine();
}

std::unique_ptr<CBrokerClient> CZRPppClient::CreateBrokerClient(const std::string& host, uint16_t port,
                                                                bool useSSL, const std::string& path) {
    auto broker = std::make_unique<CPppBrokerClient>(host, port, useSSL, path, Account(), Password());
    broker->SetClientName(CPppBrokerClient::CLIENT_NAME);
    broker->SetClientProductVersion(CPppBrokerClient::CLIENT_PRODUCT_VERSION);
    broker->SetClientProtocolVersion(CPppBrokerClient::CLIENT_PROTOCOL_VERSION);
    broker->SetClientOSType(Util::CUtil::GetOSName());
    return broker;
}

void CZRPppClient::EncodeFrameHeader(uint16_t type, uint16_t length, uint8_t* out) const {
    EncodePppFrameHeader(protocolVersion_, type, length, out);
}

void CZRPppClient::WriteFrameHeader(ZRFrameBuffer* frame) {
    EncodePppFrameHeader(protocolVersion_, ZRFrameBuffer::TYPE_DATA, frame->length, frame->header);
}

uint8_t* CZRPppClient::ReadFrameHeader(ZRFrameBuffer* frame, size_t& progress) {
    // The type and length are set only once CollectFrameHeader reports the header as collected;
    // until then the caller gets null.
    if (!CollectFrameHeader(frame, progress)) return nullptr;
    // The version and bits 15 to 12 are not read.
    ZRFrameHeader header = DecodePppFrameHeader(frame->header);
    frame->type = header.type;
    frame->length = header.length;
    return frame->payload;
}

}  // namespace Kvor::ZR::Protocol
