/*
 * Looks up a message text by its number, scanning a fixed table from the top. Texts that end in a
 * colon are openings to which the caller appends an error code or detail.
 */
#include "updater/ui/update_messages.h"

#include <array>
#include <utility>

namespace Kvor::ZR::UpDate {
namespace {

// Keep the count equal to the number of rows: more rows do not compile, and fewer leave entries
// with number 0 and a null text, from which no string can be built.
constexpr std::array<std::pair<int, const char*>, 23> kMessages{{
    {102, "更新程序下载失败，错误号："},
    {103, "更新程序下载失败，下载地址错误！"},
    {104, "更新程序下载失败，更新文件操作失败！"},
    {105, "更新程序下载失败，代理认证错误！"},
    {106, "更新程序下载失败，IE浏览器组件错误！"},
    {107, "更新程序下载失败，发生不明错误！"},
    {108, "更新程序创建线程失败！错误号："},
    {109, "更新程序读取配置文件失败，不能打开qvupdateconfig.xml文件!"},
    {110, "更新程序读取配置文件失败，不能读取qvupdateconfig.xml文件,请确认该配置文件内容是否正确！"},
    {111, "读取qvupdateconfig.xml文件失败！错误信息："},
    {112, "更新程序结束运行中的进程失败！错误号："},
    {113, "更新程序创建备份文件夹失败！错误号："},
    {114, "更新程序备份安装文件夹失败！错误号："},
    {115, "更新程序解压缩失败，参数为空！"},
    {116, "更新程序解压缩失败，不能读取压缩文件！"},
    {117, "更新程序解压缩失败！"},
    {118, "更新程序解压缩失败，不能打开压缩文件！"},
    {119, "更新程序更新文件版本号失败，参数为空！"},
    {120, "更新程序更新文件版本号失败，不能打开VersionInfo文件！"},
    {121, "更新程序更新文件版本号失败，不能删除旧版本VersionInfo文件！"},
    {122, "自动重启应用程序失败，请手动启动。"},
    {123, "更新完成,是否现在启动Quvo?"},
    {124, "请通过Quvo执行此更新程序！"},
}};

}  // namespace

std::string UpdaterMessage(int id) {
    for (const auto& [number, text] : kMessages)
        if (number == id) return text;
    return {};
}

}  // namespace Kvor::ZR::UpDate
