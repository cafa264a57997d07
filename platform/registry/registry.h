#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/registry/registry_file.h"

namespace qv::platform {

namespace win32 {
inline constexpr uint32_t kBadDb = 1009;       // the store file is damaged
inline constexpr uint32_t kKeyDeleted = 1018;  // the key went away while it was open
}  // namespace win32

class RegKey;

// The machine-wide key store (HKEY_LOCAL_MACHINE's part) in one file under the state
// folder. Readers read the file as it stands (it is only ever replaced whole, so they
// need no lock and no write access); each change reads, changes and replaces the file
// under an exclusive lock beside it, so writers of different processes lose nothing.
// A damaged file is refused with kBadDb and left as it is. Readers keep the last tree
// parsed together with the bytes it came from, so that reading many values (a watcher
// polling the adapters, say) reads the small file each time but parses it only after it
// changed.
class Registry {
public:
    explicit Registry(std::string storePath = DefaultStorePath());

    // QUVONET_STATE_DIR/registry.
    static std::string DefaultStorePath();

    // Opens the key with write access, creating it and its missing parents.
    // kAccessDenied when this process may not change the store.
    Result<RegKey> CreateKey(std::string_view path) const;
    // Opens an existing key; kFileNotFound when it is missing.
    Result<RegKey> OpenKey(std::string_view path, bool writable = false) const;
    // Removes the key with all its subkeys and values.
    Status DeleteKeyTree(std::string_view path) const;

    const std::string& storePath() const { return storePath_; }

private:
    friend class RegKey;

    // A copy of the store to change.
    Result<RegTree> Load() const;
    // The store as it stands now, to read: parsed again only when its bytes changed.
    Result<std::shared_ptr<const RegTree>> Read() const;
    template <class Change>
    Status Update(Change&& change) const;

    std::string storePath_;
};

// An open key: names are compared without regard to ASCII case. A read-only key
// reads; its changes fail with kAccessDenied.
class RegKey {
public:
    RegKey() = default;

    bool Valid() const { return !path_.empty(); }
    bool Writable() const { return writable_; }
    const std::string& path() const { return path_; }

    // kFileNotFound when the value is missing, kKeyDeleted when the key is.
    Result<RegValue> GetValue(std::string_view name) const;
    Status SetValue(std::string_view name, const RegValue& value) const;
    Status DeleteValue(std::string_view name) const;
    Result<std::vector<std::string>> ValueNames() const;
    Result<std::vector<std::string>> SubKeyNames() const;

private:
    friend class Registry;
    RegKey(Registry store, std::string path, bool writable)
        : store_(std::move(store)), path_(std::move(path)), writable_(writable) {}

    Result<const RegKeyData*> Find(const RegTree& tree) const;

    Registry store_{std::string()};
    std::string path_;
    bool writable_ = false;
};

}  // namespace qv::platform
