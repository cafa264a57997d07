/*
 * Keeps a tree of registry keys and values in one file. Readers take no lock: they read the file,
 * and reuse the tree parsed last in this process when the bytes are still the same. Writers go
 * through Update, which locks, loads a fresh tree, lets a callback change it and replaces the file
 * as a whole. A RegKey holds a path and not a place in a tree, so each of its calls looks the key
 * up again and notices when it has been deleted meanwhile. Tree entries are found by lower-case
 * path and carry the spelling they were created with.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/base/debug_output.h"
#include "platform/base/file.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace qv::platform {

namespace {

// "/var/lib/registry" gives "/var/lib", "/registry" gives "/" and a bare "registry" gives ".".
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The writers' lock: a file beside the store (the store itself is replaced by rename,
// so it cannot carry the lock). Opening it for writing doubles as the check that this
// process may change the store at all.
Result<UniqueFd> LockStore(const std::string& storePath) {
    if (auto made = CreateDirectories(FolderOf(storePath)); !made) return made.error();
    std::string lockPath = storePath + ".lock";
    // O_CLOEXEC matters for the lock itself: a flock belongs to the open file, so a child that
    // inherited the descriptor could keep the store locked after this process let go.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return ErrorFromErrno(errno);
    UniqueFd lock(fd);
    // Waits without a time limit for another writer; a signal only restarts the wait.
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return ErrorFromErrno(errno);
    }
    return lock;
}

void ReportDamage(const std::string& path, const RegParseError& error) {
    std::string where = error.line ? *Format(" line %zu", error.line) : std::string();
    WriteDebugOutput("registry: " + path + where + ": " + error.reason + "; the store is left as it is\n");
}

// The store's bytes; nothing for a store that does not exist yet.
Result<std::optional<std::string>> ReadStore(const std::string& path) {
    auto bytes = ReadWholeFile(path, kRegistryFileMaxBytes);
    if (bytes) return std::optional<std::string>(std::move(bytes).value());
    // A missing store is a success without bytes, which differs from an existing file of length
    // zero.
    if (bytes.error().win32 == win32::kFileNotFound) return std::optional<std::string>();
    if (bytes.error().win32 == win32::kInsufficientBuffer) {
        ReportDamage(path, RegParseError{0, "the store is larger than its limit"});
        return Error{win32::kBadDb};
    }
    return bytes.error();
}

// An unreadable store is an error and not an empty tree; otherwise the next Update would write its
// one change over everything the file still holds.
Result<RegTree> ParseStore(const std::string& path, const std::optional<std::string>& bytes) {
    RegTree tree;
    if (!bytes) return tree;
    RegParseError error;
    if (!ParseRegistryFile(*bytes, tree, error)) {
        ReportDamage(path, error);
        return Error{win32::kBadDb};
    }
    return tree;
}

// The last store read in this process: the tree is valid for exactly these bytes.
struct ReadCache {
    // Guards the three fields below, which are valid only together.
    std::mutex lock;
    std::string path;
    // Without a value for a store that does not exist, so only a set tree tells that the cache is
    // filled.
    std::optional<std::string> bytes;
    // Shared and const: a reader goes on using its tree while another thread puts a newer one
    // here.
    std::shared_ptr<const RegTree> tree;
};

ReadCache& TheReadCache() {
    // One cache for all Registry objects of the process; reading a second store path displaces the
    // first.
    static ReadCache cache;
    return cache;
}

}  // namespace

Registry::Registry(std::string storePath) : storePath_(std::move(storePath)) {}

std::string Registry::DefaultStorePath() { return JoinPath(StateDir(), "registry"); }

// Update needs a tree of its own to change, so this one bypasses the cache, whose tree other
// threads may be reading.
Result<RegTree> Registry::Load() const {
    auto bytes = ReadStore(storePath_);
    if (!bytes) return bytes.error();
    return ParseStore(storePath_, *bytes);
}

// The cache saves the parsing, not the reading. Comparing the bytes themselves makes a change by
// another process show at the next call, with no reliance on file times.
Result<std::shared_ptr<const RegTree>> Registry::Read() const {
    auto bytes = ReadStore(storePath_);
    if (!bytes) return bytes.error();
    ReadCache& cache = TheReadCache();
    {
        std::lock_guard lock(cache.lock);
        if (cache.tree && cache.path == storePath_ && cache.bytes == *bytes) return cache.tree;
    }
    // Parsed outside the lock, so a long parse does not hold up other readers. Two threads may
    // parse the same bytes; the later one's tree stays in the cache and both results are right.
    auto tree = ParseStore(storePath_, *bytes);
    if (!tree) return tree.error();
    auto shared = std::make_shared<const RegTree>(std::move(tree).value());
    std::lock_guard lock(cache.lock);
    cache.path = storePath_;
    cache.bytes = std::move(bytes).value();
    cache.tree = shared;
    return shared;
}

// The lock is held from before the load until the new file is in place, so two writers cannot both
// start from the same old tree and lose one change. When the callback fails or leaves changed
// false, the tree is dropped and the file stays untouched. The cache needs no notice, because the
// next Read finds other bytes.
template <class Change>
Status Registry::Update(Change&& change) const {
    auto lock = LockStore(storePath_);
    if (!lock) return lock.error();
    auto tree = Load();
    if (!tree) return tree.error();
    bool changed = false;
    if (auto done = change(*tree, changed); !done) return done;
    if (!changed) return {};
    // Readers hold no lock, so the file must change in one step: they see the old store or the new
    // one, never a part.
    return ReplaceFileAtomically(storePath_, SerializeRegistryFile(*tree), 0644);
}

Result<RegKey> Registry::CreateKey(std::string_view path) const {
    std::string folded = FoldKeyPath(path);
    if (folded.empty()) return Error{win32::kInvalidParameter};
    std::string stored;
    auto done = Update([&](RegTree& tree, bool& changed) -> Status {
        // Creates each missing parent on the way: for "Software\App\View" the prefixes are
        // "Software", "Software\App" and the whole path, where find returns npos and the loop
        // ends. The ++pos steps over the separator just found.
        for (size_t pos = 0;; ++pos) {
            pos = path.find('\\', pos);
            std::string_view prefix = path.substr(0, pos);
            // An existing key keeps its values and its first spelling, and that spelling goes into
            // the returned RegKey. If all the prefixes exist, changed stays false and nothing is
            // written.
            auto [it, added] = tree.try_emplace(ToLowerAscii(prefix));
            if (added) {
                it->second.path = std::string(prefix);
                changed = true;
            }
            if (pos == std::string_view::npos) {
                stored = it->second.path;
                return {};
            }
        }
    });
    if (!done) return done.error();
    return RegKey(*this, stored, true);
}

Result<RegKey> Registry::OpenKey(std::string_view path, bool writable) const {
    std::string folded = FoldKeyPath(path);
    if (folded.empty()) return Error{win32::kInvalidParameter};
    auto tree = Read();
    if (!tree) return tree.error();
    auto it = (*tree)->find(folded);
    if (it == (*tree)->end()) return Error{win32::kFileNotFound};
    // The flag is only passed on to the key; whether this process may change the store shows when
    // a write opens the lock file.
    return RegKey(*this, it->second.path, writable);
}

Status Registry::DeleteKeyTree(std::string_view path) const {
    std::string folded = FoldKeyPath(path);
    if (folded.empty()) return Error{win32::kInvalidParameter};
    return Update([&](RegTree& tree, bool& changed) -> Status {
        auto first = tree.find(folded);
        if (first == tree.end()) return Error{win32::kFileNotFound};
        std::string below = folded + '\\';
        // The scan runs to the end of the tree because the subtree need not directly follow its
        // root: "app 2" sorts between "app" and "app\x", as a space comes before a backslash.
        // Comparing with the separator included spares such neighbours.
        for (auto it = first; it != tree.end();) {
            bool inside = it->first == folded || it->first.compare(0, below.size(), below) == 0;
            it = inside ? tree.erase(it) : std::next(it);
        }
        changed = true;
        return {};
    });
}

// The pointer leads into the given tree, so callers hold on to that tree while they use it.
Result<const RegKeyData*> RegKey::Find(const RegTree& tree) const {
    auto it = tree.find(ToLowerAscii(path_));
    if (it == tree.end()) return Error{win32::kKeyDeleted};
    return &it->second;
}

Result<RegValue> RegKey::GetValue(std::string_view name) const {
    if (!Valid()) return Error{win32::kInvalidHandle};
    auto tree = store_.Read();
    if (!tree) return tree.error();
    auto key = Find(**tree);
    if (!key) return key.error();
    for (const auto& [existing, value] : (*key)->values) {
        if (EqualsNoCase(existing, name)) return value;
    }
    return Error{win32::kFileNotFound};
}

Status RegKey::SetValue(std::string_view name, const RegValue& value) const {
    if (!Valid()) return Error{win32::kInvalidHandle};
    if (!writable_) return Error{win32::kAccessDenied};
    // Refused before the lock is taken, so a value that does not pass these checks never reaches
    // the file.
    if (!IsValidValueName(name) || !IsValidValue(value)) return Error{win32::kInvalidParameter};
    return store_.Update([&](RegTree& tree, bool& changed) -> Status {
        auto it = tree.find(ToLowerAscii(path_));
        if (it == tree.end()) return Error{win32::kKeyDeleted};
        changed = true;
        for (auto& [existing, old] : it->second.values) {
            if (EqualsNoCase(existing, name)) {
                // Only the value is replaced; the name keeps the spelling it was first stored
                // with.
                old = value;
                return {};
            }
        }
        it->second.values.emplace_back(std::string(name), value);
        return {};
    });
}

Status RegKey::DeleteValue(std::string_view name) const {
    if (!Valid()) return Error{win32::kInvalidHandle};
    if (!writable_) return Error{win32::kAccessDenied};
    return store_.Update([&](RegTree& tree, bool& changed) -> Status {
        auto it = tree.find(ToLowerAscii(path_));
        if (it == tree.end()) return Error{win32::kKeyDeleted};
        auto& values = it->second.values;
        for (auto v = values.begin(); v != values.end(); ++v) {
            if (EqualsNoCase(v->first, name)) {
                // The erase invalidates v, so the loop is left at once.
                values.erase(v);
                changed = true;
                return {};
            }
        }
        return Error{win32::kFileNotFound};
    });
}

Result<std::vector<std::string>> RegKey::ValueNames() const {
    if (!Valid()) return Error{win32::kInvalidHandle};
    auto tree = store_.Read();
    if (!tree) return tree.error();
    auto key = Find(**tree);
    if (!key) return key.error();
    std::vector<std::string> names;
    for (const auto& [name, _] : (*key)->values) names.push_back(name);
    return names;
}

Result<std::vector<std::string>> RegKey::SubKeyNames() const {
    if (!Valid()) return Error{win32::kInvalidHandle};
    auto tree = store_.Read();
    if (!tree) return tree.error();
    auto key = Find(**tree);
    if (!key) return key.error();
    std::string below = ToLowerAscii(path_) + '\\';
    std::vector<std::string> names;
    // Paths that share the prefix "software\" stand next to each other in the ordered tree, so the
    // first one without it ends the search.
    for (auto it = (*tree)->lower_bound(below); it != (*tree)->end(); ++it) {
        if (it->first.compare(0, below.size(), below) != 0) break;
        // Lower-casing ASCII keeps the length, so the prefix measured on the folded path also fits
        // the stored spelling. Below "Software", "Software\App" leaves "App" and is listed;
        // "Software\App\View" leaves "App\View" and is not a direct child.
        std::string_view rest = std::string_view(it->second.path).substr(below.size());
        if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
    }
    return names;
}

}  // namespace qv::platform
