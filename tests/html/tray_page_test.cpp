#include "platform/html/tray_page.h"

#include <gtest/gtest.h>

// The tray page's checks that need no browser; the page itself is tested in Chromium.
namespace {

using qv::platform::TrayImage;
using qv::platform::TrayImageRgbaBase64;
using qv::platform::TrayOperation;

TEST(TrayPageImage, PixelsGoToThePageAsRgbaBytes) {
    EXPECT_EQ(TrayImageRgbaBase64({0, "", 1, 1, {0xFF102030}}), "ECAw/w==");  // 10 20 30 FF
    EXPECT_EQ(TrayImageRgbaBase64({0, "", 2, 1, {0x80FFFFFF, 0x00000000}}), "////gAAAAAA=");
    EXPECT_EQ(TrayImageRgbaBase64({0, "", 2, 2, {1, 2, 3}}), "");  // fewer pixels than the size says
    EXPECT_EQ(TrayImageRgbaBase64({0, "themed", 0, 0, {}}), "");
}

TEST(TrayPageIcon, RefusesWhatIsNotThereAndAnIconItCannotShow) {
    qv::platform::EventLoop loop;
    int opened = 0;
    qv::platform::HtmlDialogHost host({.opener = [&](const std::string&, const auto&) {
        ++opened;
        return qv::platform::Status(qv::platform::Error{qv::platform::win32::kFileNotFound});
    }});
    qv::platform::TrayPage tray(loop, host);
    EXPECT_EQ(tray.Notify(TrayOperation::kModify, {.id = 100}).error().win32,
              qv::platform::win32::kInvalidParameter);
    EXPECT_EQ(tray.Notify(TrayOperation::kDelete, {.id = 100}).error().win32,
              qv::platform::win32::kInvalidParameter);
    EXPECT_EQ(tray.ShowMenu(qv::platform::kNoWindow, 100, {}).error().win32,
              qv::platform::win32::kInvalidParameter);
    // No browser to show the page in: the icon is not added, and a later try starts over.
    EXPECT_EQ(tray.Notify(TrayOperation::kAdd, {.id = 100}).error().win32,
              qv::platform::win32::kFileNotFound);
    EXPECT_EQ(tray.Notify(TrayOperation::kModify, {.id = 100}).error().win32,
              qv::platform::win32::kInvalidParameter);
    EXPECT_EQ(tray.Notify(TrayOperation::kAdd, {.id = 100}).error().win32,
              qv::platform::win32::kFileNotFound);
    EXPECT_EQ(opened, 2);
}

}  // namespace
