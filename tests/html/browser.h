#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/interactive_child.h"

namespace qvtest {

// Debian's headless Chromium, driven through Selenium by browser_driver.py: open a
// page, click and type as a person would, read the page, take screenshots. The browser
// has a fresh profile; it and its driver end by process id with the object.
class Browser {
public:
    // The browser, or nothing with the reason in *why; *missing tells that the machine
    // lacks Chromium, its driver or Selenium (scripts/setup.sh installs them).
    static std::unique_ptr<Browser> Start(std::string* why, bool* missing);
    ~Browser();

    // One command of browser_driver.py; the answer's value, or nothing on failure
    // (the reason in LastError()).
    std::optional<nlohmann::json> Do(const nlohmann::json& command);
    const std::string& LastError() const { return error_; }

    bool Open(const std::string& url) { return Do({{"op", "open"}, {"url", url}}).has_value(); }
    bool Click(const std::string& id) { return Do({{"op", "click"}, {"id", id}}).has_value(); }
    bool Type(const std::string& id, const std::string& text) {
        return Do({{"op", "type"}, {"id", id}, {"text", text}}).has_value();
    }
    std::optional<std::string> Text(const std::string& id);
    std::optional<nlohmann::json> Eval(const std::string& script) {
        return Do({{"op", "eval"}, {"js", script}});
    }
    // Waits until the script expression is true in the page.
    bool WaitFor(const std::string& expression, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return Do({{"op", "wait"}, {"js", expression}, {"timeout", timeout.count()}}).has_value();
    }
    bool Screenshot(const std::string& path) {
        return Do({{"op", "screenshot"}, {"path", path}}).has_value();
    }
    bool Reload() { return Do({{"op", "reload"}}).has_value(); }
    // Closes the page's tab (the browser goes on in a fresh one).
    bool Leave() { return Do({{"op", "leave"}}).has_value(); }

private:
    explicit Browser(std::unique_ptr<InteractiveChild> driver) : driver_(std::move(driver)) {}
    std::optional<nlohmann::json> ReadAnswer(std::chrono::milliseconds timeout);

    std::unique_ptr<InteractiveChild> driver_;
    std::string error_;
};

}  // namespace qvtest
