// The update list and the version files' numbers over any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/version/simple_version_checker.h"
#include "app/version/version_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    SimpleVersionChecker checker;
    checker.Parse(SplitUpdateList(bytes));
    (void)checker.GetLatestVersion();
    (void)ParseVersionNumber(bytes);
    return 0;
}
