#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// Where a page's files come from. Paths are relative and already checked to be plain
// (no "..", no hidden names).
class PageSource {
public:
    virtual ~PageSource() = default;
    virtual std::optional<std::string> Read(std::string_view path) const = 0;
};

// The files of a folder (a language library's folder): regular files only, none
// reached through a link that leaves the folder, none larger than the limit.
class FolderPageSource : public PageSource {
public:
    explicit FolderPageSource(std::string folder, size_t maxFileBytes = 16 << 20);
    std::optional<std::string> Read(std::string_view path) const override;

private:
    std::string folder_;
    size_t maxFileBytes_;
};

// Files held in memory (the platform's own pages).
class MemoryPageSource : public PageSource {
public:
    explicit MemoryPageSource(std::map<std::string, std::string, std::less<>> files)
        : files_(std::move(files)) {}
    std::optional<std::string> Read(std::string_view path) const override;

private:
    std::map<std::string, std::string, std::less<>> files_;
};

}  // namespace qv::platform
