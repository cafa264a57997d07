#pragma once

#include <deque>
#include <memory>
#include <string>
#include <xercesc/dom/DOM.hpp>

#include "updater/config/simple_error_handler.h"
#include "updater/config/xml_parse_exception.h"

namespace Kvor::Util {

// A small XML reader on Xerces-C's LS parser: one document held in memory, values of
// the root element's direct children. External DTDs and entities are never loaded.
class CXMLParserBaseImpl {
public:
    // Throws XercesLibErrorXMLException when Xerces-C cannot be set up.
    CXMLParserBaseImpl();
    ~CXMLParserBaseImpl();
    CXMLParserBaseImpl(const CXMLParserBaseImpl&) = delete;
    CXMLParserBaseImpl& operator=(const CXMLParserBaseImpl&) = delete;

    // Parses the whole document; true when parsed, otherwise one of the XML exceptions.
    bool setDocument(const char* text, size_t length);
    // The text of the first direct child of the root with that name.
    std::string getValue(const std::string& name);

private:
    struct ParserDeleter {
        void operator()(xercesc::DOMLSParser* parser) const;
    };

    void MakeBuilder();

    xercesc::DOMImplementation* implementation_ = nullptr;
    std::unique_ptr<xercesc::DOMLSParser, ParserDeleter> builder_;
    xercesc::DOMDocument* document_ = nullptr;
    xercesc::DOMNode* root_ = nullptr;
    std::deque<xercesc::DOMNode*> elements_;
    std::shared_ptr<SimpleErrorHandler> errorHandler_;
};

}  // namespace Kvor::Util
