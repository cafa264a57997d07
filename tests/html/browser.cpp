#include "tests/html/browser.h"

#include <csignal>

#include "tests/support/build_paths.h"

namespace qvtest {

namespace {

// Bounds that only catch a browser that hangs: starting Chromium takes seconds on a
// loaded machine, a command well under one.
constexpr auto kStartTimeout = std::chrono::seconds(180);
constexpr auto kCommandTimeout = std::chrono::seconds(120);

}  // namespace

std::unique_ptr<Browser> Browser::Start(std::string* why, bool* missing) {
    *missing = false;
    auto driver = std::make_unique<InteractiveChild>(std::vector<std::string>{
        "/usr/bin/python3", std::string(qvtest::build::kHtmlTestSourceDir) + "/browser_driver.py"});
    if (!driver->Started()) {
        *missing = true;
        *why = "cannot run /usr/bin/python3";
        return nullptr;
    }
    std::unique_ptr<Browser> browser(new Browser(std::move(driver)));
    auto started = browser->ReadAnswer(kStartTimeout);
    if (!started) {
        *why = browser->error_;
        *missing = why->rfind("missing", 0) == 0;
        return nullptr;
    }
    return browser;
}

Browser::~Browser() {
    // Quit lets the driver end the browser; what does not end in time is killed by the
    // driver's own process id.
    driver_->WriteLine(R"({"op":"quit"})");
    driver_->CloseInput();
    if (!driver_->Wait(std::chrono::seconds(60))) {
        driver_->Kill(SIGTERM);
        driver_->Wait(std::chrono::seconds(30));
    }
}

std::optional<nlohmann::json> Browser::Do(const nlohmann::json& command) {
    if (!driver_->WriteLine(command.dump())) {
        error_ = "the browser driver has gone";
        return std::nullopt;
    }
    return ReadAnswer(kCommandTimeout);
}

std::optional<nlohmann::json> Browser::ReadAnswer(std::chrono::milliseconds timeout) {
    auto line = driver_->ReadLine(timeout);
    if (!line) {
        error_ = "no answer from the browser driver";
        return std::nullopt;
    }
    auto answer = nlohmann::json::parse(*line, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
        error_ = "unreadable answer: " + *line;
        return std::nullopt;
    }
    if (!answer.value("ok", false)) {
        error_ = answer.value("error", std::string("failed"));
        return std::nullopt;
    }
    error_.clear();
    return answer["value"];
}

std::optional<std::string> Browser::Text(const std::string& id) {
    auto value = Do({{"op", "text"}, {"id", id}});
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace qvtest
