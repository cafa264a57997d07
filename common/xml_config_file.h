#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/config_file.h"
#include "common/xml_element.h"

class CConfigFileVersion;

// A configuration document: an XML tree with its root element, loaded from and saved to
// its file through the layers of CConfigFile. A document class names its root and
// converts between the tree and its members in SetParam and GetParam.
//
// On disk the text is the declaration and the root element's XML, in the ANSI code page,
// followed by one zero byte. Characters the code page cannot hold are written as numeric
// character references. Elements and attributes that the document does not know survive
// a load and a save.
class CXMLConfigFile : public CConfigFile {
public:
    CXMLConfigFile();
    ~CXMLConfigFile() override;

    // A file that cannot be opened or read fails with CConfigFile's error code. A file that
    // does not parse still loads (every member keeps its value), but is first moved aside
    // as NAME.bad (or NAME.1.bad, ...) so that no save can destroy it.
    virtual bool Load();
    virtual bool Save();

    // Makes the tree from an XML text (empty for a new tree). A text that does not parse
    // gives a new tree with the document's root.
    bool CreateXMLDocument(std::string_view text);
    CXMLElement* GetRoot() { return root_.get(); }

protected:
    // Tree into members, members into tree, and the root's tag: each document's own.
    virtual bool SetParam() { return true; }
    virtual bool GetParam() { return true; }
    virtual std::string GetRootTagName() const { return {}; }

    // The version rule: a tree whose version is above the highest this document reads is
    // refused (the comparison is unsigned, so a negative number is refused too), with the
    // warning CONF_MSG_VERSION_ERROR naming setParamName (for example
    // "CConfigZRClient::SetParam"), the file name and the version found. Until the next
    // load, Save then refuses too: it would write this version's view over the newer file.
    bool CheckFileVersion(const CConfigFileVersion& version, uint32_t highest,
                          std::string_view setParamName) const;

private:
    bool MakeDocument(std::string_view text, bool& parsed);
    bool MoveUnreadableAside();

    std::unique_ptr<CXMLElement> root_;
    // Set while an unreadable file could not be moved aside: saving would destroy it.
    HRESULT keptUnreadable_ = S_OK;
    // Set while the file on disk is of a newer version than this document reads.
    mutable bool keptNewer_ = false;
};
