/*
 * Holds the program's built-in string table and hands it out as a resource module. The table is
 * compiled in, so these texts need no file on disk. The first call of ScaOwnResources copies the
 * pairs into a new module; later calls return the same one, which callers share and cannot change
 * through the const pointer. Numbers that sca_resources.h also names must stay equal in both
 * places.
 */
#include "app/sca_own_resources.h"

#include <cstdint>
#include <utility>

namespace {

// Numbers are unique and ascending. Those from 5001 to 5091 are log messages, those from 32773 up
// are menu texts under their command numbers, and the rest are shown to the user. The placeholders
// are a contract with the code that formats a text: 1003 takes one string, 5090 takes two, and
// %08x takes a 32-bit number padded to eight digits, so 5 reads 00000005. Changing their count,
// order or type would no longer match the arguments passed.
constexpr std::pair<uint32_t, const char*> kStrings[] = {
    {103, "サービスが開始するのを待っています"},
    {105, "接続先の登録がありません"},
    {106, "接続先名不明"},
    {109, "仮想デバイスが無効化されています。\n接続を続行しますか？"},
    {110, "ユーザー認証に失敗しました。再接続を実行しますか？"},
    {111, "常時接続を解除しますか？"},
    {116, "起動に失敗しました。\nアプリケーションを再インストールして下さい。"},
    {130, "この設定は、次回接続時に反映されます。"},
    {131, "サービスを起動出来ませんでした。"},
    {132, "既に別のユーザが使用中ですので、ZRクライアントを起動出来ません。"},
    {133, "仮想ネットワークに接続されていません。"},
    {155, "本人認証を行ってください。"},
    {173, "サービスが停止中なので設定できません"},
    {1003, "仮想ネットワークに接続しました。\nIPアドレス : %s"},
    {1011, "ネットワークエラー。"},
    {5001, "SCAPP:{CZr32ScaDlg::OnInitDialog}[E%08x] Zr32ScInit() error"},
    {5008, "SCAPP:{CZr32ScaDlg::MakeSubMenuContext} GetStatus() failed"},
    {5009, "SCAPP:{CZr32ScaDlg::MakeSubMenuContext} GetStatus() status=0x%x"},
    {5011, "SCAPP:{CZr32ScaDlg::MakeMenuContext} MakeMenuContext() err=0x%x"},
    {5012, "SCAPP:{CZr32ScaDlg::MakeMenuContext} LoadMenu() err=0x%x"},
    {5015, "SCAPP:{CZr32ScaDlg::MakeMenuContext} GetSubMenu() err=0x%x"},
    {5024, "SCAPP:{CZr32ScaDlg::OnScalibMsg} GetEvent() event=0x%x"},
    {5025, "SCAPP:{CZr32ScaDlg::OnScalibMsg} Animation timer start"},
    {5026, "SCAPP:{CZr32ScaDlg::OnScalibMsg} Animation timer stop"},
    {5027, "SCAPP:{CZr32ScaDlg::OnScalibMsg} service checktimer start"},
    {5028, "SCAPP:{CZr32ScaDlg::OnScalibMsg} UnKnown event=0x%x"},
    {5029, "SCAPP:{CZr32ScaDlg::Zr32ScInit}[E%08x] CoCreateInstance() error"},
    {5030, "SCAPP:{CZr32ScaDlg::Zr32ScInit}[E%08x] Initialize() failed"},
    {5032, "SCAPP:{CZr32ScaDlg::Zr32ScInit}[E%08x] IID_IZr32SCSystem Interface failed"},
    {5033, "SCAPP:{CZr32ScaDlg::Zr32ScInit}[E%08x] GetUpdateInterface() failed"},
    {5034, "SCAPP:{CZr32ScaDlg::Zr32ScInit}[E%08x] IID_IZr32SCEvent Interface failed"},
    {5035, "SCAPP:{CZr32ScaDlg::Zr32ScInit}[E%08x] SetEventMask() failed"},
    {5036, "SCAPP:{CZr32ScaDlg::Zr32ScInit}[E%08x] SetNotifyWindow() failed"},
    {5039, "SCAPP:{CZr32ScaDlg::Zr32ConnectService}[E%08x] ConnectService() error"},
    {5040, "SCAPP:{CZr32ScaDlg::Zr32CheckConnectionStatus}[E%08x] EnumConnections() failed"},
    {5041, "SCAPP:{CZr32ScaDlg::Zr32CheckConnectionStatus} GetStatus() status=0x%x"},
    {5042, "SCAPP:{CZr32ScaDlg::Zr32CheckConnectionStatus} Reached MaxConnections=%d"},
    {5043, "SCAPP:{CZr32ScaDlg::OnTimer} service checktimer is called"},
    {5044, "SCAPP:{CZr32ScaDlg::OnTimer} animationtimer is called"},
    {5045, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} DISABLE"},
    {5046, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} AUTHERROR"},
    {5047, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} CONNECTERR"},
    {5048, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} SERVER"},
    {5049, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} LINK_DISC"},
    {5050, "SCAPP:{CZr32ScaDlg::Zr32CheckDisconnected} NORMAL success"},
    {5052, "SCAPP:{CZr32ScaDlg::Zr32IndexConnect} GetStatus() status=0x%x"},
    {5057, "SCAPP:{CZr32ScaDlg::Zr32GetConnectionsCount}[E%08x] EnumConnections() failed"},
    {5058, "SCAPP:{CZr32ScaDlg::Zr32GetConnectionsCount}[E%08x] GetUser() failed"},
    {5072, "SCAPP:{CZr32ScaDlg::OnInitDialog}[E%08x] Service start error"},
    {5074, "SCAPP:{CZr32ScaDlg::OnInitDialog}[W%08x] Service stopped"},
    {5082, "SCAPP:{CZr32ScaApp::OnAppExit} OnAppExit() is called"},
    {5083, "SCAPP:{CZr32ScaApp::ExitInstance} ExitInstance() is called"},
    {5084, "SCAPP:{CZr32ScaDlg::OnDestory} OnDestroy() is called"},
    {5085, "SCAPP:{CZr32ScaDlg::OnInitDialog}[E%08x] Service start success"},
    {5086, "SCAPP:{CZr32ScaDlg::OnInitDialog}[E%08x] Zr32ScInit() AddIcon failed"},
    {5090, "SCAPP:{CZr32ScaApp::InitInstance} %s Edition %s"},
    {5091, "SCAPP:{CZr32ScaDlg::OnInitDialog} GetDefaultUILanguage(%d)"},
    {32773, "接続"},
    {32777, "設定..."},
    {32784, "切断"},
    {32786, "バージョン情報..."},
    {32787, "環境チェック"},
    {32789, "ログファイル保存..."},
    {32790, "サポート情報保存..."},
    {32797, "終了"},
};

}  // namespace

std::shared_ptr<const CResourceModule> ScaOwnResources() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together; should building it throw, the next call tries again.
    static const std::shared_ptr<const CResourceModule> table = [] {
        auto module = std::make_shared<CResourceModule>();
        for (const auto& [id, text] : kStrings) module->SetString(id, text);
        // Filled while still private to this lambda; it becomes const on return, so no reader sees
        // a half-filled table.
        return module;
    }();
    return table;
}
