/*
 * Lists file versions and broker addresses in a page that is filled once its document is complete.
 * GetVersionRows reads the version records under the program folder first, then asks the first
 * connection for its broker text, which BrokerRows splits. The rows go to the page's script as
 * flat cells. The window's place is restored after the first fill and stored again in OnDestroy.
 */
#include "app/windows/version_dlg.h"

#include "app/windows/ui_language_code.h"
#include "app/windows/window_text.h"
#include "common/log_output.h"
#include "platform/base/paths.h"
#include "platform/com/bstr.h"
#include "platform/version/version_record.h"

using namespace qv::platform;
using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

namespace {

constexpr uint32_t IDS_PRODUCT_LINE = 136;
constexpr uint32_t IDS_COPYRIGHT_LINE = 139;
constexpr const char* kLanguageLibrary = "qvres.dll";

// The parts are joined with a comma and a space: {1, 2, 0, 15} gives "1, 2, 0, 15".
std::string VersionText(const std::array<uint16_t, 4>& v) {
    return std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
           std::to_string(v[3]);
}

}  // namespace

CVersionDlg::CVersionDlg(std::shared_ptr<const PageSource> pages, IZr32SCSystem* system,
                         IZr32ClientSC* client, std::string programFolder, uint16_t languageId,
                         CLogOutput* log, HtmlDialogHost& host)
    : HtmlDialog(std::move(pages), "133.html", host),
      m_pSCSys(system),
      m_pClSc(client),
      m_programFolder(std::move(programFolder)),
      m_languageId(languageId),
      m_log(log) {
    BindText("lang", &m_lang);
    BindText("product", &m_product);
    BindText("copyright", &m_copyright);
    OnClick("btnClose", [this] { EndDialog(kCancel); });
}

// The language library lies in a folder named by the language number, so 1041 gives
// "1041/qvres.dll".
std::vector<std::string> CVersionDlg::FileNames(uint16_t languageId) {
    return {
        "qvapp",     "qvservice", "qvsupport", "qvsc.so", std::to_string(languageId) + "/" + kLanguageLibrary,
        "qvdrvhost", "Nicflip"};
}

std::vector<CVersionDlg::Row> CVersionDlg::BrokerRows(const std::string& brokers) {
    // Only the first ";" splits: "a;b;c" gives "a" and "b;c". An empty text still gives one row,
    // with an empty address.
    auto split = brokers.find(';');
    if (split == std::string::npos) return {{"Broker URI", brokers}};
    return {{"Primary Broker URI", brokers.substr(0, split)},
            {"Secondary Broker URI", brokers.substr(split + 1)}};
}

std::vector<CVersionDlg::Row> CVersionDlg::GetVersionRows() {
    std::vector<Row> rows;
    for (const std::string& name : FileNames(m_languageId)) {
        // The files of this installation, wherever the program was started from.
        auto record = ReadVersionRecord(JoinPath(m_programFolder, name));
        // A file without a readable record is left out, so the list can be shorter than FileNames.
        if (record) rows.emplace_back(name, VersionText(record->productVersion));
    }
    // From here on a failure costs only the broker rows; the file rows already gathered are still
    // returned.
    if (!m_pClSc) return rows;
    ComPtr<IZr32SCEnumConnections> list;
    if (FAILED(m_pClSc->EnumConnections(list.Out()))) return rows;
    ComPtr<IZr32SCConnection> connection;
    uint32_t fetched = 0;
    if (list->Next(1, connection.Out(), &fetched) != S_OK || fetched != 1) return rows;
    UniqueBstr brokers;
    if (FAILED(connection->get_BrokerUrlV6(brokers.Out()))) return rows;
    for (auto& row : BrokerRows(brokers.Utf8())) rows.push_back(std::move(row));
    return rows;
}

void CVersionDlg::OnInitDialog() {
    // The same number picks the page's language and the library's folder in FileNames, so both
    // follow the constructor's argument.
    m_lang = GetUILanguageCode(m_languageId);
    m_product = WindowString(IDS_PRODUCT_LINE);
    m_copyright = WindowString(IDS_COPYRIGHT_LINE);
    SetWindowText(m_product);
    SetWindowSize(WIDTH, HEIGHT);
}

void CVersionDlg::OnDocumentComplete() {
    SetScriptObject(Page(), Window());
    // Two cells a row, name before version, in the order setVersionRows has to read them.
    std::vector<std::string> cells;
    for (const auto& [name, version] : GetVersionRows()) {
        cells.push_back(name);
        cells.push_back(version);
    }
    CallJScript("setVersionRows", cells, nullptr);
    // The flag keeps a document that completes again from moving the window back.
    if (!m_placed) {
        m_placed = true;
        PlaceAtKeptPosition(Page().get(), m_pSCSys.Get(), m_log,
                            "SCAPP:{CVersionDlg::OnInitDialog} point invalid x=%d y=%d");
    }
}

void CVersionDlg::OnDestroy() {
    // The place is read only now. If the page does not answer, nothing is stored and the earlier
    // position remains.
    auto point = ReadWindowPoint(Page().get());
    if (!m_pSCSys || !point) return;
    if (SUCCEEDED(m_pSCSys->SetSCPosition(tagPOINT{point->x, point->y})))
        LogInfo(m_log, LOG_CAT_CLIENT, "SCAPP:{CVersionDlg::OnDestroy} SetSCPosition() success");
}
