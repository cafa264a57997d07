/*
 * Shows the connections as a list and refreshes it while the window is open. A refresh starts in
 * the static PostStatusMessage, which finds the window by the text in g_statusWindowText and posts
 * the registered message. OnMessage then has MakeStatusList read the connections again and hand
 * the rows to the page's script. The shared text is set in OnInitDialog and cleared in OnDestroy,
 * so it marks the time in which a refresh can be delivered.
 */
#include "app/windows/status_dlg.h"

#include <algorithm>

#include "app/windows/ui_language_code.h"
#include "app/windows/window_text.h"
#include "common/log_output.h"
#include "platform/com/bstr.h"
#include "platform/ui/event_loop.h"

using namespace qv::platform;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

namespace {

constexpr uint32_t IDS_APP_TITLE = 57344;
constexpr uint32_t IDS_NO_CONNECTION_NAME = 106;
constexpr uint32_t IDS_NOT_CONNECTED = 133;
constexpr uint32_t IDS_COLUMN_NAME = 165;
constexpr uint32_t IDS_COLUMN_STATE = 166;

// The open status window's text, by which the tray finds it (one user-interface thread).
std::string g_statusWindowText;

// The name is registered once, at the first use. Sender and receiver both take the number from
// here, so they can't differ.
uint32_t StatusMessage() {
    static const uint32_t message = RegisterMessageName("ScaStatusMessage");
    return message;
}

}  // namespace

CZr32StatusDlg::CZr32StatusDlg(std::shared_ptr<const PageSource> pages, IZr32ClientSC* client,
                               IZr32SCSystem* system, uint32_t maxConnections, CLogOutput* log,
                               HtmlDialogHost& host)
    : HtmlDialog(std::move(pages), "139.html", host),
      m_pClSc(client),
      m_pSCSys(system),
      m_maxConnections(maxConnections),
      m_log(log) {
    BindText("lang", &m_lang);
    BindText("colName", &m_nameColumn);
    BindText("colState", &m_stateColumn);
    OnClick("btnClose", [this] { EndDialog(kCancel); });
}

// True means that the message was posted, not that the list is already new. It is false when no
// text is kept, no window bears it or the post fails.
bool CZr32StatusDlg::PostStatusMessage() {
    if (g_statusWindowText.empty()) return false;
    WindowHandle window = FindWindowByText(g_statusWindowText);
    if (window == kNoWindow) return false;
    return static_cast<bool>(PostToWindow(window, StatusMessage()));
}

void CZr32StatusDlg::OnInitDialog() {
    // Ending here leaves g_statusWindowText empty, so no refresh is posted to a dialog that has no
    // client to ask.
    if (!m_pClSc) {
        EndDialog(kCancel);
        return;
    }
    m_lang = GetUILanguageCode();
    m_nameColumn = WindowString(IDS_COLUMN_NAME);
    m_stateColumn = WindowString(IDS_COLUMN_STATE);
    SetWindowText(WindowString(IDS_APP_TITLE) + " - " + m_stateColumn);
    // Read back from the window instead of kept from the line that composed it, so the search uses
    // the text the window really holds.
    g_statusWindowText = WindowText();
    SetWindowSize(WIDTH, HEIGHT);
}

void CZr32StatusDlg::OnDocumentComplete() {
    SetScriptObject(Page(), Window());
    MakeStatusList();
    // A page that completes again gets its rows again, but the window is not moved a second time
    // from where the user has put it.
    if (!m_placed) {
        m_placed = true;
        PlaceAtKeptPosition(
            Page().get(), m_pSCSys.Get(), m_log,
            "SCAPP:{CZr32StatusDlg::OnInitDialog} CZr32StatusDlg::OnInitDialog point invalid x=%d "
            "y=%d");
    }
}

intptr_t CZr32StatusDlg::OnMessage(const WindowMessage& message) {
    if (message.message == StatusMessage()) {
        MakeStatusList();
        return 0;
    }
    return HtmlDialog::OnMessage(message);
}

void CZr32StatusDlg::OnDestroy() {
    // Cleared first, so that PostStatusMessage stops looking for this window before the slower
    // page and system calls below.
    g_statusWindowText.clear();
    // If the page no longer answers, the point read at the last list update is stored instead.
    // With neither, the kept position stays as it was.
    if (auto point = ReadWindowPoint(Page().get())) m_lastPoint = point;
    if (!m_pSCSys || !m_lastPoint) return;
    HRESULT hr = m_pSCSys->SetSCPosition(tagPOINT{m_lastPoint->x, m_lastPoint->y});
    if (SUCCEEDED(hr))
        LogInfo(m_log, LOG_CAT_CLIENT,
                "SCAPP:{CZr32StatusDlg::OnDestroy} CZr32StatusDlg::OnDestroy SetSCPosition() success");
    else
        LogWarn(m_log, LOG_CAT_CLIENT,
                "SCAPP:{CZr32StatusDlg::OnDestroy} [W%08x]CZr32StatusDlg::OnDestroy SetSCPosition() failed",
                hr);
}

std::vector<CZr32StatusDlg::Row> CZr32StatusDlg::GetStatusRows() {
    std::vector<Row> rows;
    if (!m_pClSc) return rows;
    ComPtr<IZr32SCEnumConnections> list;
    if (FAILED(m_pClSc->EnumConnections(list.Out()))) return rows;
    for (;;) {
        // Tested before the next connection is fetched. With a limit of 1, the first pass reads
        // one row and the second logs 0x1 and stops, whether or not another connection exists. A
        // limit of 0 gives no rows.
        if (rows.size() >= m_maxConnections) {
            LogInfo(m_log, LOG_CAT_CLIENT,
                    "SCAPP:{CZr32StatusDlg::MakeStatusList} CZr32StatusDlg::MakeStatusList Reached "
                    "MaxConnections = "
                    "0x%x",
                    static_cast<uint32_t>(rows.size()));
            break;
        }
        ComPtr<IZr32SCConnection> connection;
        uint32_t fetched = 0;
        // The end of the list and a failure are treated alike: the rows read so far are returned.
        if (list->Next(1, connection.Out(), &fetched) != S_OK || fetched != 1) break;
        rows.push_back(GetStatusInfo(connection.Get()));
    }
    return rows;
}

CZr32StatusDlg::Row CZr32StatusDlg::GetStatusInfo(IZr32SCConnection* connection) {
    Row row;
    UniqueBstr name;
    row.name =
        SUCCEEDED(connection->get_Name(name.Out())) ? name.Utf8() : WindowString(IDS_NO_CONNECTION_NAME);
    row.connected = connection->GetStatus(nullptr) == ZR32SC_STATE_CONNECTED;
    UniqueBstr information;
    HRESULT hr = connection->GetLastInformation(information.Out());
    // Only S_OK counts, so another success code also takes the branch below. That branch overrides
    // the state read above: a connection without information text is listed as not connected.
    if (hr == S_OK) {
        row.information = information.Utf8();
        // Line breaks are dropped without a space in their place: "a\nb" becomes "ab".
        std::erase(row.information, '\n');
        LogInfo(m_log, LOG_CAT_CLIENT,
                "SCAPP:{CZr32StatusDlg::GetStatusInfo} CZr32StatusDlg::GetStatusInfo GetLastInformation() "
                "success");
    } else {
        row.information = WindowString(IDS_NOT_CONNECTED);
        row.connected = false;
        LogWarn(
            m_log, LOG_CAT_CLIENT,
            "SCAPP:{CZr32StatusDlg::GetStatusInfo} [W%08x]CZr32StatusDlg::GetStatusInfo GetLastInformation() "
            "failed",
            hr);
    }
    return row;
}

void CZr32StatusDlg::MakeStatusList() {
    // The script gets one flat list with three cells a row, so two connections make six cells. The
    // order here must match what setStatusRows reads.
    std::vector<std::string> cells;
    for (const Row& row : GetStatusRows()) {
        cells.push_back(row.name);
        cells.push_back(row.connected ? "1" : "0");
        cells.push_back(row.information);
    }
    CallJScript("setStatusRows", cells, nullptr);
    // Remembered at each update for OnDestroy, where the page may be gone.
    if (auto point = ReadWindowPoint(Page().get())) m_lastPoint = point;
}
