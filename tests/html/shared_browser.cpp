/*
 * Runs the precondition first and starts Chromium only when it gives no reason against it; such a
 * refusal leaves Missing() false, unlike a machine without a browser.
 */
#include "tests/html/shared_browser.h"

namespace qvtest {

SharedBrowser* SharedBrowser::Register(Precondition precondition) {
    auto* shared = new SharedBrowser(std::move(precondition));
    ::testing::AddGlobalTestEnvironment(shared);  // GoogleTest owns it from here
    return shared;
}

void SharedBrowser::SetUp() {
    if (precondition_) {
        if (auto why = precondition_()) {
            why_ = *why;
            return;
        }
    }
    browser_ = Browser::Start(&why_, &missing_);
}

void SharedBrowser::TearDown() { browser_.reset(); }

}  // namespace qvtest
