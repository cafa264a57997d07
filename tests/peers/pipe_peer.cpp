// A pipe client (or server) for tests, in a process of its own, run step by step from
// its arguments and, at each "hold", from a line on its standard input. Each step
// prints one line: what it did or "FAIL <step> <code>".
//
//   as=USER          drop to that user (only when started as root)
//   wait=MS          the connect wait of the opens that follow
//   open-send=NAME   the client end that writes (synchronous), as the client library opens it
//   open-recv=NAME   the client end that reads (overlapped, with a receive event)
//   send=TEXT        one message on the writing end (\r, \n, \\ and \xHH escapes)
//   recv             the next message on the reading end: "MSG <text>" (escaped)
//   recv-size=N      one read with an N-byte buffer: "READ <bytes> <code> <size>"
//   raw-open=NAME    a bare connection of the pipe layer
//   raw=HEX          bytes on the bare connection
//   raw-read=N       exactly N bytes from the bare connection: "RAW <hex>"
//   listen=NAME      a listening server end of the pipe layer
//   close-send, close-recv, sleep=MS, hold
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/named_pipe.h"
#include "platform/pipe/pipe_signal.h"
#include "platform/pipe/pipe_socket.h"

using namespace std::chrono_literals;
using qv::platform::PipeConnection;

namespace {

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

void Say(const std::string& line) { std::cout << line << std::endl; }

std::string Code(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", code);
    return text;
}

bool DropTo(const std::string& user) {
    passwd* pw = ::getpwnam(user.c_str());
    if (!pw || ::getuid() != 0) return false;
    return ::setgroups(0, nullptr) == 0 && ::setgid(pw->pw_gid) == 0 && ::setuid(pw->pw_uid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    CNamedPipe sendPipe;
    CNamedPipe recvPipe;
    auto recvEvent = qv::platform::PipeSignal::Create();
    std::optional<PipeConnection> raw;
    std::optional<qv::platform::PipeListener> listener;
    auto wait = PIPE_DEFAULT_TIMEOUT;

    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        auto eq = step.find('=');
        std::string op = step.substr(0, eq);
        std::string arg = eq == std::string::npos ? "" : step.substr(eq + 1);
        if (op == "as") {
            if (!DropTo(arg)) {
                Say("FAIL as");
                return 3;
            }
            Say("AS " + arg);
        } else if (op == "wait") {
            wait = std::chrono::milliseconds(std::stoi(arg));
        } else if (op == "open-send" || op == "open-recv") {
            bool reading = op == "open-recv";
            CNamedPipe& pipe = reading ? recvPipe : sendPipe;
            pipe.SetWaitTimeout(wait);
            bool opened = pipe.PipeOpenNamedPipe(arg, reading ? PIPE_DIRECTION_READ : PIPE_DIRECTION_WRITE,
                                                 false, reading ? &recvEvent.value() : nullptr, nullptr);
            Say(opened ? "OPEN " + op.substr(5) : "FAIL " + op + " " + Code(pipe.GetErrorCode()));
        } else if (op == "send") {
            uint32_t n = sendPipe.PipeWriteFile(Unescape(arg));
            Say(n ? "SENT " + std::to_string(n) : "FAIL send " + Code(sendPipe.GetErrorCode()));
        } else if (op == "recv") {
            if (qv::platform::WaitForOne(recvEvent->AsWaitItem(), 10s) != 0) {
                Say("FAIL recv timeout");
                continue;
            }
            std::vector<char> buffer(512);
            uint32_t size = static_cast<uint32_t>(buffer.size());
            uint32_t n = recvPipe.PipeReadFile(buffer.data(), size);
            if (n == 0 && recvPipe.GetErrorCode() == PIPE_E_MOREDATA) {
                buffer.resize(size);
                n = recvPipe.PipeReadFile(buffer.data(), size);
            }
            Say(n ? "MSG " + Escape(PipeMessageText(std::string_view(buffer.data(), n)))
                  : "FAIL recv " + Code(recvPipe.GetErrorCode()));
        } else if (op == "recv-size") {
            if (qv::platform::WaitForOne(recvEvent->AsWaitItem(), 10s) != 0) {
                Say("FAIL recv-size timeout");
                continue;
            }
            std::vector<char> buffer(1024 * 1024);
            uint32_t size = static_cast<uint32_t>(std::stoul(arg));
            uint32_t n = recvPipe.PipeReadFile(buffer.data(), size);
            Say("READ " + std::to_string(n) + " " + Code(recvPipe.GetErrorCode()) + " " +
                std::to_string(size));
        } else if (op == "raw-open") {
            auto connection = PipeConnection::Connect(arg, wait);
            if (connection) raw.emplace(std::move(connection).value());
            Say(connection ? "OPEN raw"
                           : "FAIL raw-open " + Code(qv::platform::FoldWin32(connection.error().win32)));
        } else if (op == "raw") {
            std::string bytes = FromHex(arg);
            auto written = raw->WriteAll(bytes, std::chrono::steady_clock::now() + 5s);
            Say(written ? "SENT " + std::to_string(bytes.size()) : "FAIL raw");
        } else if (op == "raw-read") {
            std::string bytes(std::stoul(arg), '\0');
            auto read = raw->ReadExact(bytes, std::chrono::steady_clock::now() + 5s);
            Say(read ? "RAW " + Hex(bytes)
                     : "FAIL raw-read " + Code(qv::platform::FoldWin32(read.error().win32)));
        } else if (op == "listen") {
            auto made = qv::platform::PipeListener::Create(arg, qv::platform::PipeAccessPolicy::ForService());
            if (made) listener.emplace(std::move(made).value());
            Say(made ? "LISTENING" : "FAIL listen " + Code(qv::platform::FoldWin32(made.error().win32)));
        } else if (op == "close-send") {
            sendPipe.PipeCloseHandle();
            Say("CLOSED send");
        } else if (op == "close-recv") {
            recvPipe.PipeCloseHandle();
            Say("CLOSED recv");
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
            Say("SLEPT");
        } else if (op == "hold") {
            Say("HOLD");
            std::string line;
            std::getline(std::cin, line);
        } else {
            Say("FAIL unknown " + op);
            return 2;
        }
    }
    Say("DONE");
    return 0;
}
