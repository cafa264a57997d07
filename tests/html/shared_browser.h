#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/html/browser.h"

namespace qvtest {

// One browser for a whole test program, since starting Chromium takes seconds. The
// program registers it once at namespace scope; it starts before the first test and ends
// after the last.
class SharedBrowser : public ::testing::Environment {
public:
    // What must hold before the browser starts, checked first: the reason it does not, or
    // nothing.
    using Precondition = std::function<std::optional<std::string>()>;

    static SharedBrowser* Register(Precondition precondition = {});

    void SetUp() override;
    void TearDown() override;

    // The browser; null when it did not start, with the reason in Why().
    Browser* Get() const { return browser_.get(); }
    const std::string& Why() const { return why_; }
    // Whether the machine lacks Chromium, its driver or Selenium.
    bool Missing() const { return missing_; }

private:
    explicit SharedBrowser(Precondition precondition) : precondition_(std::move(precondition)) {}

    Precondition precondition_;
    std::unique_ptr<Browser> browser_;
    std::string why_;
    bool missing_ = false;
};

}  // namespace qvtest
