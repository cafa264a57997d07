#pragma once

// Shared by the configuration file tests: a log that captures every line of the modules,
// the independent layer implementation (Python) and the XML checker (xmllint).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_output.h"
#include "common/resource_module.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace conftest {

inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kXmlLint = "/usr/bin/xmllint";
inline const std::string kLayersScript = std::string(qvtest::build::kTestSourceDir) + "/config_layers.py";

// Every line of every module, both channels, into a log file of the isolated folders;
// the version warning's text comes from a resource module as the language library gives it.
class LogCapture {
public:
    LogCapture() {
        log_.SetLogFile("conf.log");
        log_.SetLogOut(LOG_OUT_FILE);
        log_.SetDebugLogOut(LOG_OUT_FILE);
        log_.SetLevel(LOG_LEVEL_INFO);
        log_.SetDebugLevel(LOG_LEVEL_INFO);
        log_.SetCategory(0xFFFFFFFF);
        log_.SetDebugCategory(0xFFFFFFFF);
        SetModuleLoggers(&log_);
        auto module = std::make_shared<CResourceModule>();
        module->SetString(4570, "LIB_CONF:{%s} %s version error(%d)");
        SetResourceModule(module);
    }
    ~LogCapture() {
        SetModuleLoggers(nullptr);
        SetResourceModule(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines without their time stamp: "<WD>,<001000>,LIB_CONF:...".
    std::vector<std::string> Lines() const {
        auto text = qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(log_.GetLogPath()));
        std::vector<std::string> lines;
        size_t start = 0;
        while (text && start < text->size()) {
            size_t end = text->find("\r\n", start);
            if (end == std::string::npos) break;
            lines.push_back(text->substr(start + 22, end - start - 22));
            start = end + 2;
        }
        return lines;
    }
    bool Has(const std::string& line) const {
        for (const auto& l : Lines())
            if (l == line) return true;
        return false;
    }
    std::string All() const {
        std::string all;
        for (const auto& l : Lines()) all += l + "\n";
        return all;
    }

private:
    qvtest::IsolatedFolders folders_;
    CLogOutput log_;
};

struct Layers {
    bool base64;
    bool blowFish;
};

inline std::vector<std::string> LayerFlags(Layers layers) {
    std::vector<std::string> flags;
    if (!layers.base64) flags.push_back("--no-base64");
    if (!layers.blowFish) flags.push_back("--no-blowfish");
    return flags;
}

// The plain bytes of a file, as the independent implementation decodes them.
inline std::string PythonDecode(const std::string& file, const std::string& key, Layers layers) {
    qvtest::TempDir dir;
    std::vector<std::string> argv = {kPython, kLayersScript, "decode", key, file, dir.Sub("plain")};
    for (auto& f : LayerFlags(layers)) argv.push_back(f);
    EXPECT_EQ(qvtest::RunProgram(argv), 0) << "decoding " << file;
    return qvtest::ReadFileBytes(dir.Sub("plain"));
}

// Makes a file from plain bytes with the independent implementation.
inline void PythonEncode(const std::string& plain, const std::string& key, Layers layers,
                         const std::string& file) {
    qvtest::TempDir dir;
    qvtest::WriteFileBytes(dir.Sub("plain"), plain);
    std::vector<std::string> argv = {kPython, kLayersScript, "encode", key, dir.Sub("plain"), file};
    for (auto& f : LayerFlags(layers)) argv.push_back(f);
    EXPECT_EQ(qvtest::RunProgram(argv), 0) << "encoding " << file;
}

// Whether xmllint takes the document text (the plain bytes up to their zero byte) as
// well-formed XML, without touching the network.
inline bool XmlLintAccepts(const std::string& plain) {
    qvtest::TempDir dir;
    qvtest::WriteFileBytes(dir.Sub("doc.xml"), plain.substr(0, plain.find('\0')));
    return qvtest::RunProgram({kXmlLint, "--noout", "--nonet", dir.Sub("doc.xml")}) == 0;
}

}  // namespace conftest
