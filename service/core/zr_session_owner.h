#pragma once

#include <cstdint>
#include <string>

class CZRThread;

// What identifies an accepted certificate: its fingerprint, or where the TLS layer gives
// none, its shown text (issuer, subject and validity).
using ZRCertKey = std::string;

// What a session asks of the object that owns it: the thread it runs under, the status
// messages for the user interface and the certificates the user accepted. CZRService is
// the owner; a session never sees more of it. Every operation but GetSessionParent is
// for any thread.
class CZRSessionOwner {
public:
    virtual ~CZRSessionOwner() = default;

    // The thread whose children the sessions are.
    virtual CZRThread* GetSessionParent() = 0;

    // Status messages for the user interface; 1 when queued.
    virtual int SendConnecting(const std::string& name) = 0;
    virtual int SendConnected(const std::string& name, const std::string& address) = 0;
    virtual int SendDisConnecting(const std::string& name) = 0;
    virtual int SendDisconnected(const std::string& name, uint32_t reasonIndex) = 0;
    virtual int SendInformation(const std::string& name, uint32_t messageId, const std::string& text) = 0;
    // certificateText: its lines, each ended by "\r\n".
    virtual int SendQuery(const std::string& name, uint32_t messageId,
                          const std::string& certificateText) = 0;

    // The broker and server certificates the user accepted, each for one connection:
    // another certificate for the same connection is asked about again.
    virtual void AddAcceptedBrokerCert(const std::string& name, const ZRCertKey& certificate) = 0;
    virtual bool IsAcceptedBrokerCert(const std::string& name, const ZRCertKey& certificate) const = 0;
    virtual void AddAcceptedServerCert(const std::string& name, const ZRCertKey& certificate) = 0;
    virtual bool IsAcceptedServerCert(const std::string& name, const ZRCertKey& certificate) const = 0;

protected:
    CZRSessionOwner() = default;
    CZRSessionOwner(const CZRSessionOwner&) = delete;
    CZRSessionOwner& operator=(const CZRSessionOwner&) = delete;
};
