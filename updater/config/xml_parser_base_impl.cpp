/*
 * Parses an XML text with Xerces-C and looks up values among the root's direct children. The
 * constructor sets up the library and a parser, setDocument parses with a fresh parser, and
 * getValue then walks the resulting tree. The parser owns that tree, so the document and node
 * pointers are valid just as long as the parser. Parse errors arrive through the error handler's
 * record or as Xerces exceptions, and setDocument turns both into this reader's own exception
 * types.
 */
#include "updater/config/xml_parser_base_impl.h"

#include <mutex>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "platform/base/text.h"

namespace Kvor::Util {
namespace x = xercesc;

namespace {

// The null test has to come first, because a string view cannot be built from a null pointer.
std::string Narrow(const XMLCh* text) {
    if (!text) return {};
    return qv::platform::Utf16ToUtf8(std::u16string_view(text));
}

// Xerces-C is set up once for the process and never shut down: other readers may live
// as long as the process.
void InitializeXerces() {
    static std::once_flag once;
    // Kept for the life of the process: the set-up is not tried again, so a later reader finds the
    // same text here and throws as the first one did.
    static std::string failure;
    std::call_once(once, [] {
        try {
            x::XMLPlatformUtils::Initialize("en_US");
        } catch (const x::XMLException& e) {
            // Caught inside the lambda because an exception leaving call_once would keep the flag
            // unset, and the next reader would run the set-up again.
            failure = "initializeDOM : XMLException message is " + Narrow(e.getMessage());
        }
    });
    if (!failure.empty()) throw XercesLibErrorXMLException(failure);
}

// Hands the parser nothing for any external resource it asks for.
class NoExternalResources : public x::DOMLSResourceResolver {
public:
    x::DOMLSInput* resolveResource(const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*,
                                   const XMLCh*) override {
        // A null answer by itself sends Xerces-C to its default lookup. MakeBuilder turns that
        // lookup off, so this resolver and that setting belong together.
        return nullptr;
    }
};

NoExternalResources& Resolver() {
    static NoExternalResources resolver;
    return resolver;
}

}  // namespace

// A Xerces-C parser is given back with release, not delete. This runs from unique_ptr's reset and
// destructor, where an escaping exception would end the process.
void CXMLParserBaseImpl::ParserDeleter::operator()(x::DOMLSParser* parser) const {
    try {
        parser->release();
    } catch (...) {
        // a parser that cannot be released is left to the process's end
    }
}

CXMLParserBaseImpl::CXMLParserBaseImpl() : errorHandler_(std::make_shared<SimpleErrorHandler>()) {
    // This has to precede every other Xerces-C call. The error handler already exists by now,
    // since MakeBuilder hands its address to the parser.
    InitializeXerces();
    static const XMLCh kLs[] = u"LS";
    implementation_ = x::DOMImplementationRegistry::getDOMImplementation(kLs);
    if (!implementation_) throw XercesLibErrorXMLException("initializeDOM : no DOM implementation for LS");
    MakeBuilder();
}

CXMLParserBaseImpl::~CXMLParserBaseImpl() {
    elements_.clear();
    // Released here by hand because errorHandler_ is declared after builder_ and is therefore
    // destroyed before it; the parser still holds the handler's plain pointer.
    builder_.reset();
}

// Replaces the parser and with it the previous document. The pointers into the old tree are
// cleared first, so that none is left dangling if creating or configuring the new parser throws.
void CXMLParserBaseImpl::MakeBuilder() {
    elements_.clear();
    root_ = nullptr;
    document_ = nullptr;
    builder_.reset();
    builder_.reset(implementation_->createLSParser(x::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr));
    x::DOMConfiguration* config = builder_->getDomConfig();
    config->setParameter(x::XMLUni::fgXercesLoadExternalDTD, false);
    config->setParameter(x::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    config->setParameter(x::XMLUni::fgDOMResourceResolver,
                         static_cast<x::DOMLSResourceResolver*>(&Resolver()));
    // Entity references are replaced by their content instead of staying as nodes of their own,
    // which getValue would not accept as text.
    config->setParameter(x::XMLUni::fgDOMEntities, false);
    config->setParameter(x::XMLUni::fgDOMValidate, false);
    config->setParameter(x::XMLUni::fgDOMNamespaces, false);
    config->setParameter(x::XMLUni::fgDOMErrorHandler, static_cast<x::DOMErrorHandler*>(errorHandler_.get()));
}

bool CXMLParserBaseImpl::setDocument(const char* text, size_t length) {
    std::string failure;
    try {
        MakeBuilder();
        errorHandler_->Reset();
        // The last argument leaves the buffer with the caller, so the text is not copied and must
        // stay unchanged until parse returns.
        x::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), length, u"qvupdateconfig", false);
        // With false the wrapper does not adopt the source, which lives on the stack and must not
        // be deleted by it.
        x::Wrapper4InputSource input(&source, false);
        document_ = builder_->parse(&input);
    } catch (const x::SAXException& e) {
        failure = " CXMLParserBase::setDocument : SAXException message is: " + Narrow(e.getMessage());
    } catch (const x::XMLException& e) {
        failure = " CXMLParserBase::setDocument : XMLException message is: " + Narrow(e.getMessage());
    } catch (const x::DOMException& e) {
        failure = " CXMLParserBase::setDocument : DOMException message is: " + Narrow(e.getMessage());
    } catch (const x::OutOfMemoryException&) {
        failure = " CXMLParserBase::setDocument : XMLException message is: out of memory";
    } catch (...) {
        // The parse was stopped by the error handler's answer.
        failure = " CXMLParserBase::setDocument : XMLException message is: " + errorHandler_->Message();
    }
    // Tested before the failure text: stopping the parse can also end in an exception, and the
    // caller would then get the general Xerces failure instead of the halfway one.
    if (errorHandler_->Halfway()) {
        document_ = nullptr;
        throw HalfwayErrorXMLException(errorHandler_->Message());
    }
    if (!failure.empty()) {
        document_ = nullptr;
        throw XercesLibErrorXMLException(failure);
    }
    // A fatal error answered "go on" may leave no document at all.
    if (!document_ && errorHandler_->HasError())
        throw XercesLibErrorXMLException(" CXMLParserBase::setDocument : XMLException message is: " +
                                         errorHandler_->Message());
    // This is the document's first node, not necessarily its root element. A comment ahead of the
    // root is a node too and ends in the AnalysisErrorXMLException below.
    x::DOMNode* first = document_ ? document_->getFirstChild() : nullptr;
    if (!first) throw CXMLParseException("CXMLParserBase::setDocument : There is no Root tag.\n");
    root_ = first;
    elements_.push_back(first);
    if (first->getNodeType() != x::DOMNode::ELEMENT_NODE)
        throw AnalysisErrorXMLException(" CXMLParserBase::setDocument : There is no Root tag. ");
    return true;
}

// The first child element with the name decides. With a root holding <A>x</A><B/>, "A" gives "x",
// "B" gives an empty string and "C" throws TagNotFoundXMLException. Names are compared with case
// and with their prefix, if they have one.
std::string CXMLParserBaseImpl::getValue(const std::string& name) {
    if (!document_ || !root_)
        throw AnalysisErrorXMLException("CXMLParserBase::getValue : XMLString not Loaded. ");
    try {
        for (x::DOMNode* child = root_->getFirstChild(); child; child = child->getNextSibling()) {
            if (child->getNodeType() != x::DOMNode::ELEMENT_NODE || Narrow(child->getNodeName()) != name)
                continue;
            x::DOMNode* first = child->getFirstChild();
            if (!first) return {};
            // Just the first text node is returned: in "a<!-- n -->b" that is "a".
            if (first->getNodeType() == x::DOMNode::TEXT_NODE) return Narrow(first->getNodeValue());
            // An element that starts with something other than text counts as not found, and a
            // later one of the same name is not tried.
            break;
        }
    } catch (const x::SAXException& e) {
        throw XercesLibErrorXMLException(" CXMLParserBase::setDocument : SAXException message is: " +
                                         Narrow(e.getMessage()));
    } catch (const x::XMLException& e) {
        throw XercesLibErrorXMLException(" CXMLParserBase::getValue : XMLException message is: " +
                                         Narrow(e.getMessage()));
    } catch (const x::DOMException& e) {
        throw XercesLibErrorXMLException(" CXMLParserBase::getValue : DOMException message is: " +
                                         Narrow(e.getMessage()));
    }
    throw TagNotFoundXMLException(" CXMLParserBase::getValue : Search Tag is Not Found.\n", name);
}

}  // namespace Kvor::Util
