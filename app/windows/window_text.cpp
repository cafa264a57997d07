/*
 * Finds the windows' texts by number, with a built-in table behind the loaded resources.
 */
#include "app/windows/window_text.h"

#include <utility>

#include "common/resource_module.h"

namespace {

constexpr std::pair<uint32_t, const char*> kOwnStrings[] = {
    {106, "接続先名不明"},  {133, "仮想ネットワークに接続されていません。"},
    {136, "Quvonet"},       {139, "Copyright (C) Quvonet"},
    {165, "接続先"},        {166, "接続状況"},
    {191, "Quvonet 情報"},  {192, "Quvonet セキュリティ情報"},
    {197, "バージョン %s"},
};

}  // namespace

std::string WindowString(uint32_t id) {
    if (auto text = LoadResString(id)) return *text;
    for (const auto& [own, text] : kOwnStrings)
        if (own == id) return text;
    // A number found in neither place gives an empty text, not an error.
    return {};
}

std::string FormatWithText(const std::string& format, const std::string& text) {
    std::string out = format;
    // A format without "%s" comes back unchanged, and the text is not added.
    if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, text);
    return out;
}
