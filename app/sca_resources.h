#pragma once

#include <cstdint>

// The tray program's resource numbers: the language resource library's strings (the
// program's own table stands in when none is loaded), the icons, the tray icon, the
// timers and the log messages.

// The hidden main window: its text is the caption of dialog template 102, which the
// language resource library gives as "QVApplication" and the program's own copy as
// "Zr32SCApplication". Other programs find the user interface by the first.
inline constexpr uint32_t IDD_ZR32SCAPP_DIALOG = 102;
inline constexpr const char* SCA_WINDOW_NAME = "QVApplication";
inline constexpr const char* SCA_OWN_WINDOW_TEXT = "Zr32SCApplication";
// The program's name until string 57344 of the resource module replaces it.
inline constexpr const char* SCA_PROGRAM_NAME = "qvapp";

// User-facing strings.
inline constexpr uint32_t IDS_SERVICE_WAITING = 103;       // tooltip while the service cannot be reached
inline constexpr uint32_t IDS_NO_CONNECTION = 105;         // tooltip: no connection registered
inline constexpr uint32_t IDS_START_FAILED = 116;          // the client library or the tray icon failed
inline constexpr uint32_t IDS_SERVICE_START_FAILED = 131;  // the service could not be reached
inline constexpr uint32_t IDS_SERVICE_IN_USE = 132;        // another user's client holds the service
inline constexpr uint32_t IDS_NOT_CONNECTED = 133;         // tooltip without an information text
inline constexpr uint32_t AFX_IDS_APP_TITLE = 57344;       // the program's name in message boxes

// Icons.
inline constexpr uint32_t IDI_NOT_CONNECTED = 134;
inline constexpr uint32_t IDI_CONNECTED = 135;
inline constexpr uint32_t IDI_ANIMATION_FIRST = 149;
inline constexpr uint32_t SCA_MAX_ANIMATION_ICONS = 16;  // 149 to 164

// The tray icon and the two timers of the main window.
inline constexpr uint32_t SCA_TRAY_ICON_ID = 100;
inline constexpr uint32_t SCA_TIMER_SERVICE_CHECK = 110;
inline constexpr uint32_t SCA_TIMER_ANIMATION = 111;
inline constexpr uint32_t SCA_SERVICE_CHECK_MS = 10000;
inline constexpr uint32_t SCA_ANIMATION_MS = 200;
// The lParam the client library's notification carries to the main window.
inline constexpr intptr_t SCA_LIBRARY_LPARAM = 200;

// What the main dialog ends with when its start-up fails.
inline constexpr int SCA_DIALOG_FAILED = 2;

// Log messages (texts in the string tables).
inline constexpr uint32_t MSG_SCAPP_SCINIT_ERROR = 5001;
inline constexpr uint32_t MSG_SCAPP_CO_CREATE_ERROR = 5029;
inline constexpr uint32_t MSG_SCAPP_INITIALIZE_FAILED = 5030;
inline constexpr uint32_t MSG_SCAPP_SYSTEM_INTERFACE_FAILED = 5032;
inline constexpr uint32_t MSG_SCAPP_UPDATE_INTERFACE_FAILED = 5033;
inline constexpr uint32_t MSG_SCAPP_EVENT_INTERFACE_FAILED = 5034;
inline constexpr uint32_t MSG_SCAPP_SET_EVENT_MASK_FAILED = 5035;
inline constexpr uint32_t MSG_SCAPP_SET_NOTIFY_WINDOW_FAILED = 5036;
inline constexpr uint32_t MSG_SCAPP_CONNECT_SERVICE_ERROR = 5039;
inline constexpr uint32_t MSG_SCAPP_SERVICE_START_ERROR = 5072;
inline constexpr uint32_t MSG_SCAPP_SERVICE_STOPPED = 5074;
inline constexpr uint32_t MSG_SCAPP_ON_APP_EXIT = 5082;
inline constexpr uint32_t MSG_SCAPP_EXIT_INSTANCE = 5083;
inline constexpr uint32_t MSG_SCAPP_ON_DESTROY = 5084;
inline constexpr uint32_t MSG_SCAPP_SERVICE_START_SUCCESS = 5085;
inline constexpr uint32_t MSG_SCAPP_ADD_ICON_FAILED = 5086;
inline constexpr uint32_t MSG_SCAPP_EDITION = 5090;
inline constexpr uint32_t MSG_SCAPP_UI_LANGUAGE = 5091;

// Log messages of the tray controller.
inline constexpr uint32_t MSG_SCAPP_GET_EVENT = 5024;
inline constexpr uint32_t MSG_SCAPP_ANIMATION_START = 5025;
inline constexpr uint32_t MSG_SCAPP_ANIMATION_STOP = 5026;
inline constexpr uint32_t MSG_SCAPP_CHECKTIMER_START = 5027;
inline constexpr uint32_t MSG_SCAPP_UNKNOWN_EVENT = 5028;
inline constexpr uint32_t MSG_SCAPP_ENUM_FAILED = 5040;
inline constexpr uint32_t MSG_SCAPP_STATUS = 5041;
inline constexpr uint32_t MSG_SCAPP_MAX_CONNECTIONS = 5042;
inline constexpr uint32_t MSG_SCAPP_CHECKTIMER_CALLED = 5043;
inline constexpr uint32_t MSG_SCAPP_ANIMATION_CALLED = 5044;
inline constexpr uint32_t MSG_SCAPP_DISCONNECTED_DISABLE = 5045;
inline constexpr uint32_t MSG_SCAPP_DISCONNECTED_AUTHERROR = 5046;
inline constexpr uint32_t MSG_SCAPP_DISCONNECTED_CONNECTERR = 5047;
inline constexpr uint32_t MSG_SCAPP_DISCONNECTED_SERVER = 5048;
inline constexpr uint32_t MSG_SCAPP_DISCONNECTED_LINK_DISC = 5049;
inline constexpr uint32_t MSG_SCAPP_DISCONNECTED_NORMAL = 5050;
inline constexpr uint32_t MSG_SCAPP_INDEX_CONNECT_STATUS = 5052;
inline constexpr uint32_t MSG_SCAPP_COUNT_ENUM_FAILED = 5057;
inline constexpr uint32_t MSG_SCAPP_GET_USER_FAILED = 5058;

// The tray controller's boxes, notes and tooltips.
inline constexpr uint32_t IDS_NO_CONNECTION_NAME = 106;     // the status list's name of an unnamed connection
inline constexpr uint32_t IDS_DISABLE_QUESTION = 109;       // DISABLE: connect anyway?
inline constexpr uint32_t IDS_AUTHERROR_QUESTION = 110;     // AUTHERROR: connect again?
inline constexpr uint32_t IDS_KEEPCONNECT_QUESTION = 111;   // AUTHERROR, not again: keep-connect off?
inline constexpr uint32_t IDS_SETTINGS_NEXT_CONNECT = 130;  // settings while connected
inline constexpr uint32_t IDS_ACCOUNT_PENDING = 155;        // the account is not verified yet
inline constexpr uint32_t IDS_SETTINGS_REFUSED = 173;       // settings while the service is away
inline constexpr uint32_t IDS_CONNECTED_ADDRESS = 1003;     // connected, with the address
inline constexpr uint32_t IDS_NETWORK_ERROR = 1011;         // the network-error notice's text
inline constexpr uint32_t SCA_INFO_NETWORK_ERROR = 1011;    // the information number of a network error

// The context menu (its texts are the strings of the commands' numbers).
inline constexpr uint32_t IDR_MENU_CONTEXT = 129;
inline constexpr uint32_t ID_MENU_CONNECT = 32773;
inline constexpr uint32_t ID_MENU_DISCONNECT = 32784;
inline constexpr uint32_t ID_MENU_SETTING = 32777;
inline constexpr uint32_t ID_MENU_STATUS = 32788;
inline constexpr uint32_t ID_MENU_VERSION = 32786;
inline constexpr uint32_t ID_APP_EXIT = 32797;

// Posted to the main window: the connected page, and the notice of a control server that
// does not answer (wParam the error code).
inline constexpr uint32_t WM_SCA_CONNECTED_INFO = 0x0400 + 1;
inline constexpr uint32_t WM_SCA_NOTICE = 0x0400 + 2;

// Log messages of the menu and the disconnect reasons.
inline constexpr uint32_t MSG_SCAPP_MENU_STATUS_FAILED = 5008;
inline constexpr uint32_t MSG_SCAPP_MENU_STATUS = 5009;
inline constexpr uint32_t MSG_SCAPP_MENU_CURSOR_FAILED = 5011;
inline constexpr uint32_t MSG_SCAPP_MENU_LOAD_FAILED = 5012;
inline constexpr uint32_t MSG_SCAPP_MENU_SUBMENU_FAILED = 5015;
