#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/html/html_script.h"
#include "app/windows/window_place.h"
#include "platform/com/com_ptr.h"
#include "platform/html/html_dialog.h"
#include "sclib/zr32sc.h"

class CLogOutput;

// The status list (page 139): each connection's name, whether it is connected, and its
// last information text. It reads the connections again whenever "ScaStatusMessage"
// comes, which the tray sends after each change it sees.
class CZr32StatusDlg : public qv::platform::HtmlDialog, public CHtmlScript {
public:
    static constexpr int WIDTH = 480;
    static constexpr int HEIGHT = 200;

    struct Row {
        std::string name;
        bool connected = false;
        std::string information;
    };

    CZr32StatusDlg(std::shared_ptr<const qv::platform::PageSource> pages, IZr32ClientSC* client,
                   IZr32SCSystem* system, uint32_t maxConnections, CLogOutput* log,
                   qv::platform::HtmlDialogHost& host = qv::platform::HtmlDialogHost::Default());

    // Asks the open status window to refresh; false when none is open.
    static bool PostStatusMessage();

    // The rows of the connections as they are now.
    std::vector<Row> GetStatusRows();

protected:
    void OnInitDialog() override;
    void OnDocumentComplete() override;
    intptr_t OnMessage(const qv::platform::WindowMessage& message) override;
    void OnDestroy() override;

private:
    void MakeStatusList();
    Row GetStatusInfo(IZr32SCConnection* connection);

    qv::platform::com::ComPtr<IZr32ClientSC> m_pClSc;
    qv::platform::com::ComPtr<IZr32SCSystem> m_pSCSys;
    uint32_t m_maxConnections;
    CLogOutput* m_log;
    std::string m_lang;
    std::string m_nameColumn;
    std::string m_stateColumn;
    bool m_placed = false;
    std::optional<WindowPoint> m_lastPoint;
};
