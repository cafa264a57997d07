// The tray controller's part of the main window: the tray icon routine, the state the
// icon shows, the client library's events and the two timers.
#include "app/sca_log.h"
#include "app/sca_messages.h"
#include "app/sca_resources.h"
#include "app/zr32_sca_app.h"
#include "app/zr32_sca_dlg.h"
#include "common/resource_module.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/user_prompt.h"

using namespace qv::platform;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

namespace {

// What the notification area holds, in UTF-16 units: longer texts are cut and end in "...".
constexpr size_t kTooltipMax = 127;
// Each limit is one less than the Windows field, which holds 128, 64 or 256 units, because the
// terminating null needs a place.
constexpr size_t kBalloonTitleMax = 63;
constexpr size_t kBalloonTextMax = 255;
constexpr std::u16string_view kEllipsis = u"...";

// Measures in UTF-16 units because the limits are given in them; a UTF-8 byte count would cut
// non-ASCII texts too early. The limit must be at least the three units of the ellipsis, or the
// subtraction below would wrap around.
std::string Cut(const std::string& text, size_t most) {
    std::u16string units = Utf8ToUtf16(text);
    if (units.size() <= most) return text;
    // With a limit of 127, a text of 130 units keeps 124 and gains three dots, which makes exactly
    // 127. If unit 124 were the first half of a surrogate pair, 123 would be kept and the result
    // would have 126.
    size_t keep = most - kEllipsis.size();
    // Never half a surrogate pair.
    if (keep > 0 && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
    units.resize(keep);
    units += kEllipsis;
    return Utf16ToUtf8(units);
}

// The first connection of a fresh enumeration, or none.
ComPtr<IZr32SCConnection> NextConnection(IZr32SCEnumConnections* list) {
    // Next moves the enumerator on, so repeated calls with one list walk through the connections
    // in turn. An empty pointer marks the end, and also a failed read.
    ComPtr<IZr32SCConnection> connection;
    uint32_t fetched = 0;
    if (list->Next(1, connection.Out(), &fetched) != S_OK || fetched != 1) connection.Reset();
    return connection;
}

// A null connection gives E_POINTER and an empty name. Callers that must tell a failure from an
// empty name pass result; the others just use the text.
std::string NameOf(IZr32SCConnection* connection, HRESULT* result = nullptr) {
    UniqueBstr name;
    HRESULT hr = connection ? connection->get_Name(name.Out()) : E_POINTER;
    if (result) *result = hr;
    return name.Utf8();
}

}  // namespace

Status CZr32ScaDlg::NotifyTrayIcon(TrayOperation operation, uint32_t iconId, const TrayImage* icon,
                                   const std::string& tooltip, const TrayBalloon* balloon) {
    // This error is not a timeout, so AddTrayIcon gives up at once instead of repeating when there
    // is no tray.
    if (!environment_.tray) return Error{win32::kInvalidHandle};
    TrayIconData data;
    data.id = iconId;
    data.window = window_;
    data.callbackMessage = g_uTaskbarIconMessage;
    // A null icon or an empty tooltip leaves its field unset. The callers use this to change one
    // part of the icon without supplying the others.
    if (icon) data.icon = *icon;
    if (!tooltip.empty()) data.tooltip = Cut(tooltip, kTooltipMax);
    // Without a balloon one notification is sent. With one there are two, first an empty balloon
    // and then the new one, and the result is that of the second.
    if (!balloon) return environment_.tray->Notify(operation, data);
    // A balloon still on screen goes first, so the new one is seen as new.
    data.balloon = TrayBalloon{};
    (void)environment_.tray->Notify(operation, data);
    data.balloon = TrayBalloon{Cut(balloon->title, kBalloonTitleMax), Cut(balloon->text, kBalloonTextMax)};
    return environment_.tray->Notify(operation, data);
}

// Walks the connections, gathers one icon and one tooltip from them and sends both in a single
// update, so the icon does not flicker through the states in between. The result is 1 only when
// there was no connection; it stays S_OK when a connection's state could not be read.
HRESULT CZr32ScaDlg::Zr32CheckConnectionStatus() {
    // The walk starts from not connected, and one connected entry is enough to change the icon; a
    // later entry does not change it back.
    const TrayImage* icon = NotConnectedIcon();
    std::string tooltip;
    uint32_t informationId = 0;
    HRESULT result = S_OK;
    if (!m_pClSc) return E_FAIL;
    ComPtr<IZr32SCEnumConnections> list;
    HRESULT hr = m_pClSc->EnumConnections(list.Out());
    if (FAILED(hr)) {
        LogFatalId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_ENUM_FAILED, hr);
        return hr;
    }
    uint32_t walked = 0;
    for (;;) {
        // Tested before the next read: with a maximum of 1, the second pass ends here without
        // fetching anything.
        if (walked >= app_.GetMaxConnections()) {
            LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_MAX_CONNECTIONS, static_cast<int>(walked));
            break;
        }
        ComPtr<IZr32SCConnection> connection = NextConnection(list.Get());
        if (!connection) break;
        ++walked;
        HRESULT state = connection->GetStatus(nullptr);
        // Such a connection has already been counted but adds no text, so a list holding only this
        // one does not turn into the no-connection message below.
        if (FAILED(state)) {
            LogWarn(g_pScaLog, LOG_CAT_CLIENT,
                    "SCAPP:{CZr32ScaDlg::Zr32CheckConnectionStatus} "
                    "[W%08x]CZr32ScaDlg::Zr32CheckConnectionStatus "
                    "GetStatus() failed",
                    state);
            continue;
        }
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_STATUS, state);
        // When the service does not answer, the waiting text replaces what earlier connections
        // contributed, and the rest of the list is not read.
        if (state == ZR32SC_STATE_SERVICE_LOST || state == ZR32SC_STATE_NO_ANSWER) {
            tooltip = LoadText(IDS_SERVICE_WAITING);
            break;
        }
        if (state == ZR32SC_STATE_CONNECTED && connectedIcon_) icon = &*connectedIcon_;
        UniqueBstr information;
        hr = connection->GetLastInformation(information.Out());
        if (hr == S_OK) {
            tooltip += information.Utf8();
            LogInfo(g_pScaLog, LOG_CAT_CLIENT,
                    "SCAPP:{CZr32ScaDlg::Zr32CheckConnectionStatus} CZr32ScaDlg::Zr32CheckConnectionStatus "
                    "GetLastInformation() success");
        } else {
            // No information yet (S_FALSE) shows as not connected, as a failure does.
            tooltip += LoadText(IDS_NOT_CONNECTED);
            LogWarn(g_pScaLog, LOG_CAT_CLIENT,
                    "SCAPP:{CZr32ScaDlg::Zr32CheckConnectionStatus} "
                    "[W%08x]CZr32ScaDlg::Zr32CheckConnectionStatus "
                    "GetLastInformation() failed",
                    hr);
        }
        // One variable serves the whole walk, so a later connection's id replaces an earlier one
        // before the test for the network error.
        connection->GetLastInformationMsgId(&informationId);
    }
    if (walked == 0 && tooltip.empty()) {
        tooltip = LoadText(IDS_NO_CONNECTION);
        // As an HRESULT, 1 is a success code, so a caller has to compare for it; FAILED does not
        // catch it.
        result = 1;
    }
    // The notice path makes its own tray update with the not-connected icon. Once the person has
    // dismissed the notice, a network error takes the ordinary path.
    if (informationId == SCA_INFO_NETWORK_ERROR && !networkNoticeDismissed_) {
        ShowNetworkErrorNotice(tooltip);
    } else {
        NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, icon, tooltip, nullptr);
    }
    // A status window that is open follows the icon here. The answer matters only to OnStatus.
    Windows().RefreshStatus();
    return result;
}

void CZr32ScaDlg::ShowNetworkErrorNotice(const std::string& tooltip) {
    // The icon shows the connection as down while the notice waits for the person.
    NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, NotConnectedIcon(), tooltip, nullptr);
    // Tested after the icon's update, so a further network error while the notice is open still
    // refreshes icon and tooltip but opens no second notice.
    if (networkNoticeOpen_) return;
    networkNoticeOpen_ = true;
    bool dontShow =
        Windows().ShowNotice(CScaWindows::NOTICE_MODE_CONNECTION_ERROR, 0, LoadText(IDS_NETWORK_ERROR));
    // Set here and not cleared again, so it holds until the program ends.
    if (dontShow) networkNoticeDismissed_ = true;
    networkNoticeOpen_ = false;
}

const TrayImage* CZr32ScaDlg::NotConnectedIcon() const {
    return notConnectedIcon_ ? &*notConnectedIcon_ : nullptr;
}

// Does more than count: it stores the first connection's user name and password and the IPv6 flag,
// which the account check and the choice of control server address use later. When it fails, count
// is left untouched, so callers set it beforehand.
HRESULT CZr32ScaDlg::Zr32GetConnectionsCount(int32_t& count) {
    if (!m_pClSc) return E_FAIL;
    ComPtr<IZr32SCEnumConnections> list;
    HRESULT hr = m_pClSc->EnumConnections(list.Out());
    if (FAILED(hr)) {
        LogFatalId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_COUNT_ENUM_FAILED, hr);
        // Callers get a plain E_FAIL; the enumeration's own code is only in the log.
        return E_FAIL;
    }
    int32_t walked = 0;
    bool any = false;
    while (static_cast<uint32_t>(walked) < app_.GetMaxConnections()) {
        ComPtr<IZr32SCConnection> connection = NextConnection(list.Get());
        if (!connection) break;
        any = true;
        VARIANT_BOOL v6 = VARIANT_FALSE;
        // Written for each connection that answers, so the last one read decides which control
        // server address is used.
        if (SUCCEEDED(connection->get_V6Conn(&v6))) v6Connections_ = v6 == VARIANT_TRUE;
        // Only the first connection must have an account. A failed GetUser, an empty name or an
        // empty password stops the walk before anything is counted; later connections are counted
        // without that test.
        if (walked == 0) {
            UniqueBstr user, password;
            hr = connection->GetUser(user.Out(), password.Out());
            if (FAILED(hr)) {
                LogFatalId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_GET_USER_FAILED, hr);
                break;
            }
            userName_ = user.Utf8();
            password_ = password.Utf8();
            if (userName_.empty() || password_.empty()) break;
        }
        ++walked;
    }
    // Two connections, the first with its account, give 2. A first connection without a password
    // gives 0, because one was seen but none counted. An empty list gives -1.
    count = any ? walked : -1;
    return S_OK;
}

// Sends the request and returns the connection's own answer; the outcome of connecting arrives
// later through the library's events.
HRESULT CZr32ScaDlg::Zr32IndexConnect(uint32_t index, bool connect) {
    if (!m_pClSc) return E_FAIL;
    ComPtr<IZr32SCEnumConnections> list;
    HRESULT hr = m_pClSc->EnumConnections(list.Out());
    if (FAILED(hr)) return hr;
    // The result of Skip is not needed: an index beyond the end shows in the next read, which
    // finds nothing and leads to the return of 1.
    list->Skip(index);
    ComPtr<IZr32SCConnection> connection = NextConnection(list.Get());
    if (!connection) return 1;
    HRESULT state = connection->GetStatus(nullptr);
    if (FAILED(state)) {
        LogWarn(g_pScaLog, LOG_CAT_CLIENT, "SCAPP:{CZr32ScaDlg::Zr32IndexConnect} [W%08x]GetStatus() failed",
                state);
        return state;
    }
    LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_INDEX_CONNECT_STATUS, state);
    switch (state) {
        case ZR32SC_STATE_CONNECTING:
        case ZR32SC_STATE_CONNECTED:
        case ZR32SC_STATE_DISCONNECTING:
        case ZR32SC_STATE_DISCONNECTED:
            // In these four states the request is passed on even if it seems pointless, such as
            // connecting while connected; the connection itself answers for that. Other states are
            // logged and reported as S_OK, with nothing done.
            return connect ? connection->Connect(0, VARIANT_FALSE, nullptr) : connection->Disconnect(0);
        default:
            LogWarn(g_pScaLog, LOG_CAT_CLIENT,
                    "SCAPP:{CZr32ScaDlg::Zr32IndexConnect} [W%08x]GetStatus() invalid", state);
            return S_OK;
    }
}

// Looks at the first connection only, as the menu does, whereas the icon shows connected when any
// connection in the walk is. Failures on the way count as not connected.
bool CZr32ScaDlg::IsConnected() {
    if (!m_pClSc) return false;
    ComPtr<IZr32SCEnumConnections> list;
    if (FAILED(m_pClSc->EnumConnections(list.Out()))) return false;
    ComPtr<IZr32SCConnection> connection = NextConnection(list.Get());
    return connection && connection->GetStatus(nullptr) == ZR32SC_STATE_CONNECTED;
}

void CZr32ScaDlg::OnScalibMsg(uintptr_t, intptr_t lParam) {
    // The value must be the one given to SetNotifyWindow. The interface is gone after
    // ReleaseInterfaces, and a message still under way is then ignored.
    if (lParam != SCA_LIBRARY_LPARAM || !m_pEvent) return;
    // The message says only that something is waiting, so the queue is emptied until GetEvent
    // fails; several events can be handled for one message.
    for (;;) {
        uint32_t code = 0;
        uintptr_t context = 0, itf = 0;
        if (FAILED(m_pEvent->GetEvent(&code, &context, &itf, 0))) break;
        // The event's text and interface are ours now.
        UniqueBstr text(reinterpret_cast<BSTR>(context));
        auto* unknown = reinterpret_cast<IUnknown*>(itf);
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_GET_EVENT, code);
        // Text and interface are lent for this call only: the reference is released right after it
        // and the text is freed at the end of the pass. A handler that wants to keep either needs
        // its own copy or reference.
        OnScalibEvent(code, text.Get(), unknown);
        if (unknown) unknown->Release();
    }
    // Done once after the whole batch, so the icon shows the final state and not each step on the
    // way.
    Zr32CheckConnectionStatus();
}

void CZr32ScaDlg::OnScalibEvent(uint32_t code, BSTR text, IUnknown* unknown) {
    // The connection's events carry its IZr32SCConnection; event 48 the client's interface.
    auto* connection = reinterpret_cast<IZr32SCConnection*>(unknown);
    switch (code) {
        case ZR32SC_EVENT_CONNECTING:
        case ZR32SC_EVENT_DISCONNECTING:
            // The animation runs until a connected, disconnected or service-lost event stops it.
            if (unknown) StartAnimation();
            break;
        case ZR32SC_EVENT_CONNECTED:
            OnConnectedEvent(text);
            break;
        case ZR32SC_EVENT_DISCONNECTED:
            OnDisconnectedEvent(connection, text);
            break;
        case ZR32SC_EVENT_INFORMATION:
            OnInformationEvent(connection, text);
            break;
        case ZR32SC_EVENT_SERVICE_LOST:
            if (!unknown) break;
            StopAnimation();
            LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_ANIMATION_STOP);
            NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, NotConnectedIcon(), {}, nullptr);
            // The timer may already run from start-up, and a second start would be pointless.
            // OnTimer or the tray handler stops it once the service answers.
            if (!serviceCheckTimer_) {
                StartServiceCheckTimer();
                LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_CHECKTIMER_START);
            }
            break;
        case ZR32SC_EVENT_QUERY:
            OnQueryEvent(connection, text);
            break;
        default:
            LogWarnId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_UNKNOWN_EVENT, code);
            break;
    }
}

void CZr32ScaDlg::OnConnectedEvent(BSTR context) {
    // Stored before the message is posted, since the connected page and the account balloon read
    // the address from this member.
    ipAddress_ = qv::platform::com::Utf8FromBstr(context);
    (void)PostToWindow(window_, ui_message::kUser + 1);
    StopAnimation();
}

void CZr32ScaDlg::OnDisconnectedEvent(IZr32SCConnection* connection, BSTR reason) {
    // Stopped before the questions below, or the icon would go on moving while a box waits for an
    // answer.
    StopAnimation();
    HRESULT named = S_OK;
    std::string name = NameOf(connection, &named);
    // A null connection makes NameOf fail, so Zr32CheckDisconnected can rely on a valid pointer.
    // The settings window is told of the disconnection in either case.
    if (SUCCEEDED(named)) Zr32CheckDisconnected(name, qv::platform::com::Utf8FromBstr(reason), connection);
    Windows().NotifySettingsDisconnected();
}

// Maps the reason, compared exactly and with its case, to a reaction. Two reasons lead to a
// question; the others, including an empty or unknown text, are only logged.
void CZr32ScaDlg::Zr32CheckDisconnected(const std::string& name, const std::string& reason,
                                        IZr32SCConnection* connection) {
    if (reason == "DISABLE") {
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_DISCONNECTED_DISABLE);
        if (Question(LoadText(IDS_DISABLE_QUESTION), name, BoxButtons::kYesNo, BoxIcon::kExclamation) ==
            BoxResult::kYes)
            connection->Connect(0, VARIANT_TRUE, nullptr);
    } else if (reason == "AUTHERROR") {
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_DISCONNECTED_AUTHERROR);
        // Yes connects again and ends the matter. After a no, a second question offers to switch
        // off KeepConnect, but only if it is on.
        if (Question(LoadText(IDS_AUTHERROR_QUESTION), name, BoxButtons::kYesNo, BoxIcon::kExclamation) ==
            BoxResult::kYes) {
            connection->Connect(0, VARIANT_FALSE, nullptr);
            return;
        }
        VARIANT_BOOL keep = VARIANT_FALSE;
        // A setting that cannot be read is treated like one that is off, so the second question is
        // skipped.
        if (FAILED(connection->get_KeepConnect(&keep)) || keep != VARIANT_TRUE) return;
        if (Question(LoadText(IDS_KEEPCONNECT_QUESTION), name, BoxButtons::kYesNo, BoxIcon::kQuestion) !=
            BoxResult::kYes)
            return;
        connection->put_KeepConnect(VARIANT_FALSE);
        // The property is changed first and then saved; if saving fails, the person is not told
        // and the log has the code.
        HRESULT hr = connection->Save();
        if (FAILED(hr))
            LogFatal(
                g_pScaLog, LOG_CAT_CLIENT,
                "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} [E%08x]CZr32ScaDlg::Zr32CheckDisconnected Save() "
                "failed",
                hr);
    } else if (reason == "CONNECTERR") {
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_DISCONNECTED_CONNECTERR);
    } else if (reason == "SERVER") {
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_DISCONNECTED_SERVER);
    } else if (reason == "LINK_DISC") {
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_DISCONNECTED_LINK_DISC);
    } else {
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_DISCONNECTED_NORMAL);
    }
}

BoxResult CZr32ScaDlg::Question(const std::string& text, const std::string& caption, BoxButtons buttons,
                                BoxIcon icon) {
    // The former value is put back instead of false: when a question is answered while another is
    // still open, the flag stays true until the outer one closes too.
    bool outer = questionBox_;
    questionBox_ = true;
    BoxResult answer = CurrentUserPrompt()->ShowBox(BoxRequest{text, caption, buttons, icon, window_});
    questionBox_ = outer;
    return answer;
}

void CZr32ScaDlg::OnInformationEvent(IZr32SCConnection* connection, BSTR text) {
    HRESULT named = S_OK;
    std::string name = NameOf(connection, &named);
    if (FAILED(named)) return;
    TrayBalloon balloon{name, qv::platform::com::Utf8FromBstr(text)};
    // Neither icon nor tooltip is given, so this update carries just the balloon, titled with the
    // connection's name.
    NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, nullptr, {}, &balloon);
}

void CZr32ScaDlg::OnQueryEvent(IZr32SCConnection* connection, BSTR text) {
    // A failed name is ignored here, unlike in the information event: the question is still put,
    // with an empty caption, because the connection waits for an answer.
    std::string name = NameOf(connection);
    BoxResult answer =
        Question(qv::platform::com::Utf8FromBstr(text), name, BoxButtons::kYesNo, BoxIcon::kExclamation);
    // Anything but yes, such as a box closed without a choice, is answered as no.
    if (connection) connection->Answer(answer == BoxResult::kYes ? VARIANT_TRUE : VARIANT_FALSE);
}

void CZr32ScaDlg::OnTimer(uint32_t id) {
    if (id == SCA_TIMER_SERVICE_CHECK) {
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_CHECKTIMER_CALLED);
        if (!m_pClSc) {
            // Without a client object no tick can succeed, so the timer ends itself.
            StopServiceCheckTimer();
            return;
        }
        {
            std::lock_guard lock(serviceLock_);
            HRESULT hr = m_pClSc->ConnectService();
            // The timer is left running, so the next tick is the next try.
            if (FAILED(hr)) {
                LogWarn(g_pScaLog, LOG_CAT_CLIENT,
                        "SCAPP:{CZr32ScaDlg::OnTimer} [W%08x]CZr32ScaDlg::OnTimer ConnectService() failed",
                        hr);
                return;
            }
            StopServiceCheckTimer();
            Zr32CheckConnectionStatus();
            LogInfo(g_pScaLog, LOG_CAT_CLIENT,
                    "SCAPP:{CZr32ScaDlg::OnTimer} CZr32ScaDlg::OnTimer ConnectService() success");
        }
        // Placed after the inner block, so serviceLock_ is no longer held while the sign-up dialog
        // is open.
        SignUpWhenAccountMissing();
        return;
    }
    if (id == SCA_TIMER_ANIMATION) {
        LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_ANIMATION_CALLED);
        if (animationIcons_.empty()) return;
        // The counter only grows and the remainder picks the frame: with four frames, a counter of
        // 5 shows frame 1. The icons must not be empty, which the line above ensures.
        const TrayImage& frame = animationIcons_[animationFrame_ % animationIcons_.size()];
        NotifyTrayIcon(TrayOperation::kModify, SCA_TRAY_ICON_ID, &frame, {}, nullptr);
        ++animationFrame_;
    }
}

void CZr32ScaDlg::StartAnimation() {
    // Without animation icons the icon simply stays as it is.
    if (animationTimer_ || animationIcons_.empty() || window_ == kNoWindow) return;
    // A repeated connecting event returns above, so a running animation is not thrown back to its
    // first frame.
    animationFrame_ = 0;
    if (!app_.GetLoop().StartTimer(window_, SCA_TIMER_ANIMATION, std::chrono::milliseconds(SCA_ANIMATION_MS)))
        return;
    // Set only after the loop has accepted the timer, so a nonzero value means that it really
    // runs.
    animationTimer_ = SCA_TIMER_ANIMATION;
    LogInfoId(g_pScaLog, LOG_CAT_CLIENT, MSG_SCAPP_ANIMATION_START);
}

// Leaves the last frame on the icon. The proper one comes from Zr32CheckConnectionStatus at the
// end of OnScalibMsg; the service-lost branch sets the not-connected icon itself.
void CZr32ScaDlg::StopAnimation() {
    if (!animationTimer_) return;
    app_.GetLoop().StopTimer(window_, SCA_TIMER_ANIMATION);
    animationTimer_ = 0;
}
