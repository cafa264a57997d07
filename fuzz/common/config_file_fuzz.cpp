// A configuration file's bytes read from the disk through the file layer, with the
// Base64 and Blowfish layers each on or off: the read either fails cleanly or hands out a
// buffer no longer than the file and followed by a zero, and what it hands out, written
// back with the same layers, reads back as the declaration and that buffer.
//
// Input: byte 0 picks the layers (bit 0 Base64, bit 1 Blowfish) and the key (bit 2); the
// rest is the file.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/config_file.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// A folder of its own on tmpfs where there is one (the write path syncs every file),
// removed at exit.
char g_folder[64];

void RemoveFolder() {
    for (const char* name : {"/fuzz.dat", "/again.dat"}) unlink((std::string(g_folder) + name).c_str());
    rmdir(g_folder);
}

std::string Folder() {
    if (g_folder[0] == '\0') {
        std::snprintf(g_folder, sizeof g_folder, "%s/qv_config_file_fuzz.XXXXXX",
                      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        Check(mkdtemp(g_folder) != nullptr);
        SetConfigFolder(g_folder);
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

void WriteRaw(const std::string& name, std::string_view bytes) {
    int fd = open((Folder() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0);
    Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(fd);
}

void Configure(CConfigFile& file, const char* name, uint8_t layers) {
    file.SetFileName(name);
    file.SetBase64(layers & 1);
    file.SetBlowFish(layers & 2);
    file.SetKeyText(layers & 4 ? "Wxlorpadumbeqny" : "");
}

std::optional<std::string> ReadBack(const char* name, uint8_t layers, size_t fileSize) {
    CConfigFile file;
    Configure(file, name, layers);
    if (!file.CreateFileW(CONF_OPEN_READ)) return std::nullopt;
    bool read = file.ReadFile();
    int32_t size = -1;
    const char* buffer = file.GetBuffer(size);
    file.Close();
    if (!read) {
        Check(file.GetErrorCode() != S_OK);
        return std::nullopt;
    }
    Check(buffer != nullptr && size >= 0 && static_cast<size_t>(size) <= fileSize && buffer[size] == '\0');
    return std::string(buffer, static_cast<size_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const uint8_t layers = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    WriteRaw("fuzz.dat", bytes);
    std::optional<std::string> plain = ReadBack("fuzz.dat", layers, bytes.size());
    if (!plain) return 0;

    CConfigFile writer;
    Configure(writer, "again.dat", layers);
    Check(writer.CreateFileW(CONF_OPEN_WRITE));
    Check(writer.SetBuffer(plain->data(), static_cast<int32_t>(plain->size())));
    Check(writer.WriteFile());
    writer.Close();
    std::string expected = std::string(CONF_XML_DECLARATION) + *plain;
    std::optional<std::string> again = ReadBack("again.dat", layers, (expected.size() + 2) / 3 * 4);
    Check(again == expected);
    return 0;
}
