#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/html/html_script.h"
#include "app/windows/window_place.h"
#include "platform/com/com_ptr.h"
#include "platform/html/html_dialog.h"
#include "sclib/zr32sc.h"

class CLogOutput;

// The version list (page 133): the product versions of the installed files that carry
// a version record, and the first connection's broker addresses.
class CVersionDlg : public qv::platform::HtmlDialog, public CHtmlScript {
public:
    static constexpr int WIDTH = 420;
    static constexpr int HEIGHT = 360;

    using Row = std::pair<std::string, std::string>;

    CVersionDlg(std::shared_ptr<const qv::platform::PageSource> pages, IZr32SCSystem* system,
                IZr32ClientSC* client, std::string programFolder, uint16_t languageId, CLogOutput* log,
                qv::platform::HtmlDialogHost& host = qv::platform::HtmlDialogHost::Default());

    // The installed files, in the list's order, as names relative to the program folder.
    static std::vector<std::string> FileNames(uint16_t languageId);
    // The rows: each file that has a version record, then the broker addresses.
    std::vector<Row> GetVersionRows();
    // The rows of a broker text: two when it holds ";", else one.
    static std::vector<Row> BrokerRows(const std::string& brokers);

protected:
    void OnInitDialog() override;
    void OnDocumentComplete() override;
    void OnDestroy() override;

private:
    qv::platform::com::ComPtr<IZr32SCSystem> m_pSCSys;
    qv::platform::com::ComPtr<IZr32ClientSC> m_pClSc;
    std::string m_programFolder;
    uint16_t m_languageId;
    CLogOutput* m_log;
    std::string m_lang;
    std::string m_product;
    std::string m_copyright;
    bool m_placed = false;
};
