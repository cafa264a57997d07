#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/config_connection_con_info.h"
#include "common/config_file_version.h"
#include "common/xml_config_file.h"

inline constexpr const char* CONNECTION_FILE_NAME = "connection.dat";
inline constexpr const char* CONNECTION_ROOT_TAG = "connections";
inline constexpr uint32_t CONNECTION_FILE_VERSION = 1;  // the highest read, and the one written

// connection.dat: the user's connections, in file order. Base64 text of the
// Blowfish-encrypted XML, keyed by the ConnectionFileKey setting (see config_key_text.h).
// The file holds account passwords, and the Blowfish key is no secret, so the file is
// written as a private file (readable by its owner and the control group only).
class CConfigConnectionList : public CXMLConfigFile {
public:
    CConfigConnectionList();
    ~CConfigConnectionList() override;

    int32_t GetConnectionCount() const { return static_cast<int32_t>(list_.size()); }
    // The item (owned by the list), or null with a warning for an index outside the list.
    // A load replaces every item, so pointers taken before it are no longer valid.
    CConfigConnectionConInfo* GetConnectionItem(int32_t index);
    // Appends an item with the defaults; null when memory runs out.
    CConfigConnectionConInfo* AddConnectionItem();
    // Removes and deletes the item; false, and nothing changed, when it is not in this list.
    bool DeleteConnectionItem(const CConfigConnectionConInfo* item);

    uint32_t GetFileVersion() const { return version_.GetFileVersion(); }

protected:
    // A tree that is refused or does not convert leaves the list as it was.
    bool SetParam() override;
    bool GetParam() override;
    std::string GetRootTagName() const override { return CONNECTION_ROOT_TAG; }

private:
    CConfigFileVersion version_;
    std::vector<std::unique_ptr<CConfigConnectionConInfo>> list_;
};
