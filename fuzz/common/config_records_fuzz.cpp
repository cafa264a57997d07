// The text of qvclient.dat or connection.dat after the layers: the tree converted into the
// documents' members and back. Whatever converts must settle into a tree that converts
// again to the same text, so repeated loads and saves change nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/config_connection_list.h"
#include "common/config_zr_client.h"
#include "platform/base/text.h"

namespace {

template <class Document>
class Exposed : public Document {
public:
    using Document::GetParam;
    using Document::SetParam;
};

// The tree's text after one conversion both ways, or nothing when the tree is refused.
template <class Document>
bool Convert(std::string_view text, std::string& out) {
    Exposed<Document> doc;
    if (!doc.CreateXMLDocument(text) || !doc.SetParam()) return false;
    if (!doc.GetParam()) std::abort();
    out = doc.GetRoot()->GetXML();
    return true;
}

// One round may still change a value: a layer of 0 is written as an empty element, which
// the next load reads as the default layer. From the second round on nothing changes.
template <class Document>
void CheckStable(std::string_view text) {
    std::string once;
    if (!Convert<Document>(text, once)) return;
    std::string twice;
    std::string thrice;
    if (!Convert<Document>(once, twice) || !Convert<Document>(twice, thrice) || thrice != twice) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = qv::platform::AnsiToUtf8(input.substr(0, input.find('\0')));
    CheckStable<CConfigZRClient>(text);
    CheckStable<CConfigConnectionList>(text);
    return 0;
}
