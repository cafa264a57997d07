// The setting commands' lines as the service checks them before storing any: whatever
// the lines hold, a command is accepted only with every value in range and no control
// character in its texts, and a refusal always names the line that failed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_connection_con_info.h"
#include "service/pipe_channel/pipe_protocol.h"
#include "service/pipe_channel/setconf_command.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckUser(const std::vector<std::string>& lines) {
    std::string bad;
    auto values = ParseSetConfUser(lines, bad);
    Check(values.has_value() == bad.empty());
    if (!values) return;
    Check(lines.size() == SETCONFUSER_LINES);
    for (const std::string* text : {&values->proxyHost, &values->proxyUser, &values->proxyPassword})
        Check(IsCleanSettingText(*text) && text->find_first_of("\r\n") == std::string::npos);
}

void CheckConnection(const std::vector<std::string>& lines) {
    std::string bad;
    auto values = ParseSetConfConn(lines, bad);
    Check(values.has_value() == bad.empty());
    if (!values) return;
    Check(lines.size() >= SETCONFCONN_LINES);
    Check(values->brokerNumber < CONN_BROKER_COUNT);
    Check(!values->name.empty());
    // What the service stores must be what the connection record takes.
    CConfigConnectionConInfo item;
    Check(item.SetName(values->name) && item.SetUser(values->user) && item.SetPassword(values->password));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The input as argument lines, split as the pipe command parser splits them.
    PipeCommand command;
    std::string message = "SETCONFUSER\r\n" + std::string(input) + "\r\n\r\n";
    if (ParsePipeCommand(message, command) == PipeCommandStatus::kOk) {
        CheckUser(command.lines);
        CheckConnection(command.lines);
    }
    return 0;
}
