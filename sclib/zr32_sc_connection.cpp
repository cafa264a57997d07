/*
 * Gives COM callers one configured connection: its settings are read and written in an attached
 * configuration item, while status, connect, disconnect, answer and save go out as commands
 * through the client's pipe. Attach and SetClient must come first, since without an item the
 * settings calls fail and without a client no command is sent. Replies do not come back from the
 * send itself: the receive thread reports them through SetState and the client's event queue, and
 * GetStatus and SendAndWait sleep until then. m_lock guards the item pointer, the name, the
 * address, the last text and the change counter, and it is not held while a command is sent.
 */
#include "sclib/zr32_sc_connection.h"

#include <utility>

#include "common/config_connection_con_info.h"
#include "platform/base/format.h"
#include "sclib/sc_pipe_protocol.h"
#include "sclib/zr32_client_sc.h"
#include "sclib/zr32_sc_enum_connections.h"
#include "sclib/zr32_sc_event.h"
#include "sclib/zr32sc_module.h"

using qv::platform::com::BstrFromUtf8;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;
using qv::platform::com::Utf8FromBstr;

namespace {

// The longest time GetStatus blocks its caller when the service stays silent.
constexpr auto kStatusWait = std::chrono::milliseconds(1000);
constexpr const char* kSource = "Zr32SCConnection";

// VARIANT_TRUE is -1, so a bool cast straight to VARIANT_BOOL would give 1 and fail a comparison
// with it.
VARIANT_BOOL ToVariantBool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }
// Just the exact value -1 counts as on; a caller that passes 1 gets off.
bool FromVariantBool(VARIANT_BOOL value) { return value == VARIANT_TRUE; }
const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// A text that would end its line early in a command (or be cut at a zero).
bool BreaksLine(std::string_view text) {
    // The length 3 is given because a view made from the bare literal would end at the zero and
    // not search for it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

// The caller owns the string and frees it with SysFreeString. On failure the out value is null,
// not left as it was.
HRESULT CopyOut(BSTR* out, const std::string& text) {
    *out = BstrFromUtf8(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

CZr32SCConnection::CZr32SCConnection() : ComObject(&ScModule()) {}

// Both pointers are kept bare, without a reference, so they must stay valid until Detach. The name
// is copied so that commands can be addressed without the item; a null item leaves the earlier
// name in place.
void CZr32SCConnection::Attach(CConfigConnectionConInfo* item, CZr32SCEnumConnections* enumerator) {
    std::lock_guard lock(m_lock);
    m_pConInfo = item;
    m_pEnum = enumerator;
    if (item) m_name = item->GetName();
}

// Hands the item back and leaves the object without one. The name, the state and the client stay,
// so Connect or GetStatus still work by name, while the settings calls and Save fail from here on.
CConfigConnectionConInfo* CZr32SCConnection::Detach() {
    std::lock_guard lock(m_lock);
    m_pEnum = nullptr;
    return std::exchange(m_pConInfo, nullptr);
}

// The reference is weak, so a connection still held by a user does not keep the client alive. Each
// command locks it for its own duration and must expect null.
void CZr32SCConnection::SetClient(CZr32ClientSC* client) {
    std::lock_guard lock(m_lock);
    m_client = qv::platform::com::WeakPtr<CZr32ClientSC>(client);
}

// Compares byte for byte with the copied name, so case counts and no item is needed.
bool CZr32SCConnection::EqualName(std::string_view name) const {
    std::lock_guard lock(m_lock);
    return m_name == name;
}

// Returns a copy, so the caller can go on using the name after the lock is released, for example
// during a send.
std::string CZr32SCConnection::GetNameText() const {
    std::lock_guard lock(m_lock);
    return m_name;
}

std::string CZr32SCConnection::GetLastInformationText() const {
    std::lock_guard lock(m_lock);
    return m_lastInformation;
}

// Runs f on the item with m_lock held for the whole call, so Detach cannot take the item away in
// the middle. For the same reason f must not call methods here that lock again, nor send a
// command.
template <class F>
HRESULT CZr32SCConnection::WithItem(const char* method, F&& f) {
    std::lock_guard lock(m_lock);
    if (!m_pConInfo) {
        LogFatal(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32SCConnection::%s} m_pConInfo NULL", method);
        // The same code as CopyOut gives for a failed allocation; the log line above tells the two
        // cases apart.
        return E_OUTOFMEMORY;
    }
    return f(*m_pConInfo);
}

// Converts the text before taking the lock, then turns a refusal by the item (false from set) into
// E_INVALIDARG. set is a plain function pointer, so the lambdas passed in cannot capture anything.
HRESULT CZr32SCConnection::PutText(const char* method, BSTR value,
                                   bool (*set)(CConfigConnectionConInfo&, std::string_view)) {
    std::string text = Utf8FromBstr(value);
    return WithItem(method,
                    [&](CConfigConnectionConInfo& item) { return set(item, text) ? S_OK : E_INVALIDARG; });
}

// --- settings ---

HRESULT CZr32SCConnection::get_Name(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    // Reads the item and not the copied name, so this fails after Detach although GetNameText
    // still answers.
    return WithItem("get_Name",
                    [&](CConfigConnectionConInfo& item) { return CopyOut(pVal, item.GetName()); });
}

HRESULT CZr32SCConnection::put_Name(BSTR newVal) {
    std::string name = Utf8FromBstr(newVal);
    // The client keeps the enumerator (aggregated in it) alive meanwhile.
    ComPtr<CZr32ClientSC> client = m_client.Lock();
    CZr32SCEnumConnections* enumerator = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (!m_pConInfo) {
            LogFatal(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32SCConnection::put_Name} m_pConInfo NULL");
            return E_OUTOFMEMORY;
        }
        // The enumerator is used only while the client is held, because the client is what keeps
        // it alive. With the client gone the duplicate check is skipped.
        if (client) enumerator = m_pEnum;
    }
    // Asked with m_lock released, so no other object is called while this one is locked.
    if (enumerator && enumerator->HasOtherNamed(this, name))
        return ScError(IID_IZr32SCConnection, kSource, IDS_DUPLICATE_NAME, ZR32SC_E_DUPLICATE_NAME);
    // The item is looked up afresh, since Detach may have run while the lock was free.
    return WithItem("put_Name", [&](CConfigConnectionConInfo& item) {
        if (!item.SetName(name)) return E_INVALIDARG;
        // Follows only after the item has accepted the name, so a refused one leaves item and copy
        // in agreement. Later commands carry the new name.
        m_name = name;
        return S_OK;
    });
}

HRESULT CZr32SCConnection::get_BrokerUrl(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_BrokerUrl",
                    [&](CConfigConnectionConInfo& item) { return CopyOut(pVal, item.GetBroker()); });
}

HRESULT CZr32SCConnection::put_BrokerUrl(BSTR newVal) {
    return PutText("put_BrokerUrl", newVal, [](CConfigConnectionConInfo& item, std::string_view text) {
        return item.SetBroker(text);
    });
}

HRESULT CZr32SCConnection::get_BrokerUrlV6(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_BrokerUrlV6",
                    [&](CConfigConnectionConInfo& item) { return CopyOut(pVal, item.GetBrokerV6()); });
}

HRESULT CZr32SCConnection::put_BrokerUrlV6(BSTR newVal) {
    return PutText("put_BrokerUrlV6", newVal, [](CConfigConnectionConInfo& item, std::string_view text) {
        // This setter reports no refusal; the true below merely fits the signature that PutText
        // expects.
        item.SetBrokerV6(text);
        return true;
    });
}

HRESULT CZr32SCConnection::get_BrokerNumber(uint32_t* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_BrokerNumber", [&](CConfigConnectionConInfo& item) {
        *pVal = item.GetBrokerNumber();
        return S_OK;
    });
}

HRESULT CZr32SCConnection::put_BrokerNumber(uint32_t newVal) {
    return WithItem("put_BrokerNumber", [&](CConfigConnectionConInfo& item) {
        item.SetBrokerNumber(newVal);
        return S_OK;
    });
}

HRESULT CZr32SCConnection::get_NetworkLayer(uint32_t* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_NetworkLayer", [&](CConfigConnectionConInfo& item) {
        *pVal = static_cast<uint32_t>(item.GetLayer());
        return S_OK;
    });
}

HRESULT CZr32SCConnection::put_NetworkLayer(uint32_t newVal) {
    return WithItem("put_NetworkLayer", [&](CConfigConnectionConInfo& item) {
        // The number is kept signed and turned back by the getter's cast: 0xFFFFFFFF goes in as
        // -1. No range is checked here.
        item.SetLayer(static_cast<int32_t>(newVal));
        return S_OK;
    });
}

HRESULT CZr32SCConnection::get_Encryption(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_Encryption", [&](CConfigConnectionConInfo& item) {
        *pVal = ToVariantBool(item.GetEncryption());
        return S_OK;
    });
}

HRESULT CZr32SCConnection::put_Encryption(VARIANT_BOOL newVal) {
    return WithItem("put_Encryption", [&](CConfigConnectionConInfo& item) {
        item.SetEncryption(FromVariantBool(newVal));
        return S_OK;
    });
}

HRESULT CZr32SCConnection::get_KeepConnect(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_KeepConnect", [&](CConfigConnectionConInfo& item) {
        *pVal = ToVariantBool(item.GetKeepconnect());
        return S_OK;
    });
}

HRESULT CZr32SCConnection::put_KeepConnect(VARIANT_BOOL newVal) {
    return WithItem("put_KeepConnect", [&](CConfigConnectionConInfo& item) {
        item.SetKeepconnect(FromVariantBool(newVal));
        return S_OK;
    });
}

HRESULT CZr32SCConnection::get_ServerCertCheck(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_ServerCertCheck", [&](CConfigConnectionConInfo& item) {
        *pVal = ToVariantBool(item.GetServerCertCheck());
        return S_OK;
    });
}

HRESULT CZr32SCConnection::put_ServerCertCheck(VARIANT_BOOL newVal) {
    return WithItem("put_ServerCertCheck", [&](CConfigConnectionConInfo& item) {
        item.SetServerCertCheck(FromVariantBool(newVal));
        return S_OK;
    });
}

HRESULT CZr32SCConnection::get_V6Conn(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_V6Conn", [&](CConfigConnectionConInfo& item) {
        *pVal = ToVariantBool(item.GetV6Conn());
        return S_OK;
    });
}

HRESULT CZr32SCConnection::put_V6Conn(VARIANT_BOOL newVal) {
    return WithItem("put_V6Conn", [&](CConfigConnectionConInfo& item) {
        item.SetV6Conn(FromVariantBool(newVal));
        return S_OK;
    });
}

HRESULT CZr32SCConnection::get_UserName(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return WithItem("get_UserName", [&](CConfigConnectionConInfo& item) {
        std::string user = item.GetUser();
        // No user name is a success with a null BSTR, which COM treats as an empty string.
        if (user.empty()) {
            *pVal = nullptr;
            return S_OK;
        }
        return CopyOut(pVal, user);
    });
}

HRESULT CZr32SCConnection::put_UserName(BSTR newVal) {
    return PutText("put_UserName", newVal,
                   [](CConfigConnectionConInfo& item, std::string_view text) { return item.SetUser(text); });
}

// The password has no property getter; GetUser is the call that reads it back.
HRESULT CZr32SCConnection::put_Password(BSTR newVal) {
    return PutText("put_Password", newVal, [](CConfigConnectionConInfo& item, std::string_view text) {
        return item.SetPassword(text);
    });
}

HRESULT CZr32SCConnection::SetUser(BSTR bstrUser, BSTR bstrPassword) {
    std::string user = Utf8FromBstr(bstrUser);
    std::string password = Utf8FromBstr(bstrPassword);
    // Both or neither: a refused password must not leave the new user name behind.
    if (BreaksLine(user) || BreaksLine(password)) return E_INVALIDARG;
    return WithItem("SetUser", [&](CConfigConnectionConInfo& item) {
        return item.SetUser(user) && item.SetPassword(password) ? S_OK : E_INVALIDARG;
    });
}

HRESULT CZr32SCConnection::GetUser(BSTR* pbstrUser, BSTR* pbstrPassword) {
    if (!pbstrUser || !pbstrPassword) return E_POINTER;
    return WithItem("GetUser", [&](CConfigConnectionConInfo& item) {
        // Both strings are built in owning holders before either out value is written. If the
        // second allocation fails, the first string is freed and the caller's pointers are
        // untouched.
        UniqueBstr user, password;
        if (!item.GetUser().empty()) user = UniqueBstr::FromUtf8(item.GetUser());
        if (!item.GetPassword().empty()) password = UniqueBstr::FromUtf8(item.GetPassword());
        // Null is an error only where there was text to copy; for an empty user or password it is
        // the intended result.
        if ((!item.GetUser().empty() && user.IsNull()) || (!item.GetPassword().empty() && password.IsNull()))
            return E_OUTOFMEMORY;
        *pbstrUser = user.Release();
        *pbstrPassword = password.Release();
        return S_OK;
    });
}

// --- state ---

void CZr32SCConnection::SetState(uint32_t state, const std::string* address, bool wake) {
    {
        // Address and state change under one lock, so GetIPAddress, which reads both under it,
        // cannot pair the connected state with the previous address.
        std::lock_guard lock(m_lock);
        m_address = address ? *address : "0.0.0.0";
        m_state = state;
    }
    // Called after the lock is released because WakeStatusRequest takes it again. Without wake, a
    // waiting GetStatus sleeps on even though the state has changed.
    if (wake) WakeStatusRequest();
}

void CZr32SCConnection::WakeStatusRequest() {
    {
        std::lock_guard lock(m_lock);
        // A counter and not a flag: each waiter compares it with the value it noted itself, so
        // several can wait at once and nobody has to reset it. Raising it under the lock keeps a
        // waiter from missing the change between its test and its sleep.
        ++m_stateChanges;
    }
    m_stateChanged.notify_all();
}

// The first line is not used here, the second holds the message number and the rest are the
// arguments. Four lines, for instance, give a number and two arguments; with fewer than two lines
// the number is 0.
std::string CZr32SCConnection::FormatMessageText(std::span<const std::string> lines,
                                                 const CResourceModule* texts) {
    uint32_t number = lines.size() > 1 ? ParseMessageNumber(lines[1]) : 0;
    // Stored before the argument check, so GetLastInformationMsgId reports the number even when no
    // text can be made.
    m_lastMessageId = number;
    std::span<const std::string> arguments =
        lines.size() > 2 ? lines.subspan(2) : std::span<const std::string>();
    // More arguments than a text can take: the message is not one this library knows.
    if (arguments.size() > 4) return {};
    std::string format;
    // Without a resource library, or without a text for this number, the format stays empty.
    if (texts) format = texts->LoadString(number).value_or("");
    return FillMessageText(format, arguments);
}

void CZr32SCConnection::SetInformation(std::span<const std::string> lines, const CResourceModule* texts) {
    // The text is made before the lock is taken, so loading the resource does not hold up readers.
    // An empty result replaces the older text, and GetLastInformation then answers S_FALSE.
    std::string text = FormatMessageText(lines, texts);
    std::lock_guard lock(m_lock);
    m_lastInformation = std::move(text);
}

HRESULT CZr32SCConnection::GetLastInformation(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_lastInformation.empty()) {
        *pVal = nullptr;
        return S_FALSE;
    }
    return CopyOut(pVal, m_lastInformation);
}

HRESULT CZr32SCConnection::GetLastInformationMsgId(uint32_t* msgid) {
    if (!msgid) return E_POINTER;
    *msgid = m_lastMessageId.load();
    return S_OK;
}

HRESULT CZr32SCConnection::GetIPAddress(BSTR* pbstrIPAddress) {
    if (!pbstrIPAddress) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_state.load() != ZR32SC_STATE_CONNECTED) {
        *pbstrIPAddress = nullptr;
        return S_FALSE;
    }
    return CopyOut(pbstrIPAddress, m_address);
}

// Returns the state number itself as the HRESULT, so callers must look at the value and not just
// test for success. The service is asked only from the states new, status asked, service lost and
// no answer; any other state is answered from memory at once.
HRESULT CZr32SCConnection::GetStatus(BSTR* pbstrInfo) {
    ComPtr<CZr32ClientSC> client = m_client.Lock();
    std::string name = GetNameText();
    uint32_t asked = m_state.load();
    if (asked == ZR32SC_STATE_NEW) {
        if (!client || name.empty()) {
            LogFatal(ScLog(), LOG_CAT_CLIENT,
                     "LIB_SC:{CZr32SCConnection::Initialize} m_pClientSC or m_strName is empty");
            return E_FAIL;
        }
        uint32_t expected = ZR32SC_STATE_NEW;
        // Moves on only if the state is still new. If the receive thread has set a real state
        // since the load above, that one stands, and reading it again can make the question
        // unnecessary.
        m_state.compare_exchange_strong(expected, ZR32SC_STATE_STATUS_ASKED);
        asked = m_state.load();
    }
    if (asked == ZR32SC_STATE_STATUS_ASKED || asked == ZR32SC_STATE_SERVICE_LOST ||
        asked == ZR32SC_STATE_NO_ANSWER) {
        // The wake-up is counted from before the question, so an answer that comes at once is not missed.
        uint64_t before;
        {
            std::lock_guard lock(m_lock);
            before = m_stateChanges;
        }
        // A client that is gone counts as a failed send.
        HRESULT sent = client ? client->SendCommand(SC_CMD_STATUS, &name, false) : ZR32SC_E_SEND;
        if (FAILED(sent)) {
            LogWarn(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32SCConnection::GetStatus} [W%08x]SendMessage error",
                    sent);
            // The state is not changed by a failed send. A connection that was new stays at status
            // asked, so the next call tries again.
            return static_cast<HRESULT>(m_state.load());
        }
        std::unique_lock lock(m_lock);
        // With before at 5, an answer raises the counter to 6 and the wait ends at once, even if
        // the answer came before the wait began. A spurious wake-up finds 5 and sleeps on for the
        // time left.
        bool answered = m_stateChanged.wait_for(lock, kStatusWait, [&] { return m_stateChanges != before; });
        // An answer that came after the wait ended stands: only the state asked about becomes 48.
        if (!answered) m_state.compare_exchange_strong(asked, ZR32SC_STATE_NO_ANSWER);
    }
    uint32_t state = m_state.load();
    // pbstrInfo may be null, and it is written in the connected state only, so the caller should
    // set its variable to null beforehand.
    if (state == ZR32SC_STATE_CONNECTED && pbstrInfo) {
        std::lock_guard lock(m_lock);
        *pbstrInfo = BstrFromUtf8(m_address);
    }
    return static_cast<HRESULT>(state);
}

// --- commands ---

HRESULT CZr32SCConnection::SendAndWait(const char* method, uint32_t command, bool flag, uint32_t mask,
                                       uint32_t wait, uint32_t& code, std::string& context) {
    // This reference is held to the end because the event queue belongs to the client and must
    // outlive the wait.
    ComPtr<CZr32ClientSC> client = m_client.Lock();
    std::string name = GetNameText();
    if (!client || name.empty()) return E_FAIL;
    CZr32SCEvent* queue = client->GetEventQueue();
    if (!queue) {
        LogFatal(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32SCConnection::%s} CZr32SCEvent NULL", method);
        return E_FAIL;
    }
    // began is true only if this call switched the wait mode on, and only then is it switched off
    // again. With a wait of 0 the mode is not touched.
    bool began = wait != 0 && queue->SetWaitMode(true, ZR32SC_EVENT_ALL);
    // Ends the wait mode on every return path below. It is declared after client, so it is
    // destroyed first, while the queue still exists.
    struct EndWait {
        CZr32SCEvent* queue;
        bool began;
        ~EndWait() {
            if (began) queue->SetWaitMode(false, 0);
        }
    } endWait{queue, began};
    // The key of the drop and of the wait: this object's own interface, as the receive thread posts it.
    ComPtr<IZr32SCConnection> key;
    if (HRESULT hr = QueryInterface(IID_IZr32SCConnection, key.OutVoid()); FAILED(hr)) {
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32SCConnection::%s} [E%08x]_InternalQueryInterface error", method, hr);
        return hr;
    }
    // An old event of this connection, such as an earlier disconnect, would otherwise pass for the
    // answer to this command. It has to happen before the send, since afterwards it could throw
    // away the real answer.
    queue->DropEvents(ZR32SC_EVENT_ALL, key.Get());
    if (HRESULT hr = client->SendCommand(command, &name, flag); FAILED(hr)) return hr;
    // The caller wants no result: code and context keep the values it gave them, and the outcome
    // shows up later as an ordinary event.
    if (wait == 0) return S_OK;
    BSTR reason = nullptr;
    // Takes only an event of this connection whose kind is in mask, for at most wait milliseconds
    // or as the queue reads that value.
    HRESULT hr = queue->GetEventWithMask(mask, key.Get(), &code, &reason, wait);
    // Copied before the BSTR, which is this method's to free, is released.
    context = Utf8FromBstr(reason);
    SysFreeString(reason);
    return hr;
}

HRESULT CZr32SCConnection::Connect(uint32_t ulWaitTime, VARIANT_BOOL bForce, BSTR* pbstrIPAddress) {
    uint32_t code = 0;
    std::string reason;
    // Waits for both kinds of event because a failed attempt is announced as a disconnect, with
    // the cause as its text. Waiting for the connected event alone would turn each refusal into a
    // timeout.
    HRESULT hr = SendAndWait("Connect", SC_CMD_CONNECT, FromVariantBool(bForce),
                             ZR32SC_EVENT_CONNECTED | ZR32SC_EVENT_DISCONNECTED, ulWaitTime, code, reason);
    if (FAILED(hr) || ulWaitTime == 0) return hr;
    // The address depends on the state at this moment and not on the event received, so the out
    // value can stay unwritten.
    if (pbstrIPAddress && m_state.load() == ZR32SC_STATE_CONNECTED) {
        std::lock_guard lock(m_lock);
        *pbstrIPAddress = BstrFromUtf8(m_address);
    }
    if (code == ZR32SC_EVENT_CONNECTED) return S_OK;
    struct Outcome {
        const char* reason;
        uint32_t stringId;
        HRESULT code;
        const char* log;
    };
    // Searched from the top, and the row without a reason matches everything, so it must stay
    // last. "AUTHERROR" passes over the first row and gives ZR32SC_E_AUTHENTICATION; an unlisted
    // or empty reason ends at ZR32SC_E_CONNECTION.
    static constexpr Outcome kOutcomes[] = {
        {"DISABLE", IDS_DEVICE_DISABLED, ZR32SC_E_DEVICE_DISABLED,
         "LIB_SC:{CZr32SCConnection::Connect} [E%08x]DISCONNECTED Context is DISABLE"},
        {"AUTHERROR", IDS_AUTHENTICATION, ZR32SC_E_AUTHENTICATION,
         "LIB_SC:{CZr32SCConnection::Connect} [E%08x]DISCONNECTED Context is AUTHERROR"},
        {nullptr, IDS_CONNECTION, ZR32SC_E_CONNECTION,
         "LIB_SC:{CZr32SCConnection::Connect} [E%08x]DISCONNECTED Context is error"},
    };
    for (const Outcome& outcome : kOutcomes) {
        if (outcome.reason && reason != outcome.reason) continue;
        LogFatal(ScLog(), LOG_CAT_CLIENT, outcome.log, outcome.code);
        return ScError(IID_IZr32SCConnection, kSource, outcome.stringId, outcome.code);
    }
    // The last row catches what the others do not, so this only gives the function a result on its
    // closing path.
    return E_UNEXPECTED;
}

// The mask holds a single kind of event, so code and reason tell nothing more and are dropped; the
// result is that of the send or the wait.
HRESULT CZr32SCConnection::Disconnect(uint32_t ulWaitTime) {
    uint32_t code = 0;
    std::string reason;
    return SendAndWait("Disconnect", SC_CMD_DISCONNECT, false, ZR32SC_EVENT_DISCONNECTED, ulWaitTime, code,
                       reason);
}

HRESULT CZr32SCConnection::Answer(VARIANT_BOOL bYes) {
    ComPtr<CZr32ClientSC> client = m_client.Lock();
    std::string name = GetNameText();
    if (!client || name.empty()) return E_FAIL;
    HRESULT hr = client->SendCommand(SC_CMD_ANSWER, &name, FromVariantBool(bYes));
    // A sent answer gives S_FALSE: SUCCEEDED holds, but a comparison with S_OK does not. Nothing
    // is waited for.
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT CZr32SCConnection::Save() {
    std::string text;
    // The text is built under the lock and sent after it is released, since SendCommand may have
    // to wait for the send lock of the whole process.
    HRESULT hr = WithItem("Save", [&](CConfigConnectionConInfo& item) {
        std::string name = item.GetName(), user = item.GetUser(), password = item.GetPassword();
        // A line break would move every field after it.
        if (BreaksLine(name) || BreaksLine(user) || BreaksLine(password)) return E_INVALIDARG;
        // Seven lines told apart by position alone, so their order is fixed: name, user, password,
        // three switches, broker number, as in "office", "user1", "pw", "ON", "OFF", "ON", "2".
        // The broker addresses, network layer and encryption are not part of this command. The
        // broker number goes out signed, so 4294967295 is written as -1.
        text = *qv::platform::Format("%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%d", name, user, password,
                                     OnOff(item.GetKeepconnect()), OnOff(item.GetV6Conn()),
                                     OnOff(item.GetServerCertCheck()),
                                     static_cast<int32_t>(item.GetBrokerNumber()));
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    ComPtr<CZr32ClientSC> client = m_client.Lock();
    hr = client ? client->SendCommand(SC_CMD_SETCONFCONN, &text, false) : ZR32SC_E_SEND;
    if (FAILED(hr))
        LogFatal(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32SCConnection::Save} [E%08x]SendMessage error", hr);
    // Any success code of the send is reported as plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// --- late-bound calls ---

std::span<const DispEntry<IZr32SCConnection>> CZr32SCConnection::DispatchTable() const {
    using I = IZr32SCConnection;
    // A property's getter and setter share one id, and the call kind picks between them.
    // Late-bound callers may have stored these ids, so existing ones must not be renumbered. The
    // table is static because the returned span only points to it.
    static const DispEntry<I> kTable[] = {
        DispGet<&I::get_Name>(0x1, "Name"),
        DispPut<&I::put_Name>(0x1, "Name"),
        DispGet<&I::get_BrokerUrl>(0x2, "BrokerUrl"),
        DispPut<&I::put_BrokerUrl>(0x2, "BrokerUrl"),
        DispGet<&I::get_NetworkLayer>(0x3, "NetworkLayer"),
        DispPut<&I::put_NetworkLayer>(0x3, "NetworkLayer"),
        DispGet<&I::get_Encryption>(0x4, "Encryption"),
        DispPut<&I::put_Encryption>(0x4, "Encryption"),
        DispMethod<&I::SetUser>(0x5, "SetUser"),
        DispMethod<&I::GetUser>(0x6, "GetUser"),
        DispGet<&I::get_KeepConnect>(0x7, "KeepConnect"),
        DispPut<&I::put_KeepConnect>(0x7, "KeepConnect"),
        DispMethod<&I::Connect>(0x8, "Connect"),
        DispMethod<&I::Disconnect>(0x9, "Disconnect"),
        DispMethod<&I::GetStatus>(0xA, "GetStatus"),
        DispMethod<&I::Answer>(0xB, "Answer"),
        DispRetval<&I::GetLastInformation>(0xC, "GetLastInformation"),
        DispMethod<&I::GetIPAddress>(0xD, "GetIPAddress"),
        DispGet<&I::get_UserName>(0xE, "UserName"),
        DispPut<&I::put_UserName>(0xE, "UserName"),
        DispPut<&I::put_Password>(0xF, "Password"),
        DispMethod<&I::Save>(0x10, "Save"),
        DispGet<&I::get_ServerCertCheck>(0x11, "ServerCertCheck"),
        DispPut<&I::put_ServerCertCheck>(0x11, "ServerCertCheck"),
        DispGet<&I::get_V6Conn>(0x12, "V6Conn"),
        DispPut<&I::put_V6Conn>(0x12, "V6Conn"),
        DispMethod<&I::GetLastInformationMsgId>(0x13, "GetLastInformationMsgId"),
        DispGet<&I::get_BrokerUrlV6>(0x14, "BrokerUrlV6"),
        DispPut<&I::put_BrokerUrlV6>(0x14, "BrokerUrlV6"),
        DispGet<&I::get_BrokerNumber>(0x16, "BrokerNumber"),
        DispPut<&I::put_BrokerNumber>(0x16, "BrokerNumber"),
    };
    return kTable;
}
