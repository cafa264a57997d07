/*
 * Wraps a Xerces DOM tree as UTF-8 element handles and writes it back as text. Parse or Create
 * builds a tree and puts it in a DocumentState, which the document and its element handles share,
 * so the tree lives as long as any of them. The state also counts the handles on each node, and
 * removal consults these counts before it frees a subtree. Serialisation is done here by a Writer,
 * which chooses the escaping by context, and not by Xerces. Xerces exceptions are turned into
 * error codes in the methods that build or change a tree.
 */
#include "platform/xml/xml_document.h"

#include <new>
#include <unordered_map>
#include <utility>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "platform/base/format.h"
#include "platform/base/text.h"

namespace qv::platform::xml {

namespace x = XERCES_CPP_NAMESPACE;

// Sole owner of the Xerces document, shared by the handles. The pointer may be null while a parse
// is under way or after it failed.
struct DocumentState {
    explicit DocumentState(x::DOMDocument* d) : doc(d) {}
    ~DocumentState() {
        if (doc) doc->release();
    }
    DocumentState(const DocumentState&) = delete;
    DocumentState& operator=(const DocumentState&) = delete;

    x::DOMDocument* doc;
    // The elements that handles refer to: a removed subtree is given back to Xerces only
    // when no handle points into it.
    std::unordered_map<const x::DOMNode*, int> handles;
};

namespace {

// Handles keep the element as a plain DOMNode pointer.
x::DOMNode* AsNode(void* node) { return static_cast<x::DOMNode*>(node); }
// The parameter type does the work: a DOMElement* is converted to DOMNode* before it becomes
// void*, so AsNode's cast back names the same type and yields a valid pointer.
void* Opaque(x::DOMNode* node) { return node; }

bool XercesReady() {
    // A local static runs the set-up once even when several threads arrive together. The outcome
    // is kept, so a failure isn't retried.
    static const bool ready = [] {
        try {
            x::XMLPlatformUtils::Initialize();
            return true;
        } catch (...) {
            return false;
        }
    }();
    return ready;
}

x::DOMImplementation* Implementation() {
    static const XMLCh kLs[] = u"LS";
    // Asks for an implementation with the "LS" (load and save) feature, which creating a parser
    // needs. It may be null, which both callers check.
    return x::DOMImplementationRegistry::getDOMImplementation(kLs);
}

std::string ToUtf8(const XMLCh* text) {
    if (!text) return {};
    return Utf16ToUtf8(std::u16string_view(text));
}

bool NameIs(const x::DOMNode* node, const std::u16string& name) {
    const XMLCh* nodeName = node->getNodeName();
    return nodeName && std::u16string_view(nodeName) == name;
}

bool IsElement(const x::DOMNode* node) { return node->getNodeType() == x::DOMNode::ELEMENT_NODE; }

bool IsText(const x::DOMNode* node) {
    auto type = node->getNodeType();
    return type == x::DOMNode::TEXT_NODE || type == x::DOMNode::CDATA_SECTION_NODE;
}

// The next node of a walk through root's descendants in document order, or null at the
// end; the walk never goes below a node when descend is false.
const x::DOMNode* NextInWalk(const x::DOMNode* node, const x::DOMNode* root, bool descend = true) {
    // For a root holding a (which holds b) and then c, the walk gives a, b, c and null. Climbing
    // through parents needs no stack, however deep the tree is.
    if (descend && node->getFirstChild()) return node->getFirstChild();
    while (node != root && !node->getNextSibling()) node = node->getParentNode();
    // Having climbed back to root means the subtree is done; root's own sibling lies outside the
    // walk.
    return node == root ? nullptr : node->getNextSibling();
}

// The subtree's top counts too, since the walk starts on it. The search asks whether a node has an
// entry, not what its count is, so entries must vanish when they reach zero.
bool IsReferenced(const DocumentState& state, const x::DOMNode* subtree) {
    if (state.handles.empty()) return false;
    for (const x::DOMNode* n = subtree; n; n = NextInWalk(n, subtree))
        if (state.handles.count(n)) return true;
    return false;
}

// Takes a child out of the tree, handing its memory back unless a handle still uses it.
void RemoveChild(DocumentState& state, x::DOMNode* parent, x::DOMNode* child) {
    // A subtree that a handle still points into is only detached: it remains in the document's
    // memory until the document itself is released.
    x::DOMNode* removed = parent->removeChild(child);
    if (removed && !IsReferenced(state, removed)) removed->release();
}

bool IsWhiteSpaceOnly(const XMLCh* text) {
    for (; text && *text; ++text)
        if (*text != u' ' && *text != u'\t' && *text != u'\n' && *text != u'\r') return false;
    return true;
}

// Indentation between elements is not content: a tree keeps no white-space-only text
// beside child elements, so a loaded file is written back without it.
void DropIndentation(DocumentState& state) {
    // In <a> <b> </b> </a> the spaces around b go, while the one inside b stays, because b has no
    // child elements. White space in a CDATA section is kept as well.
    const x::DOMNode* root = state.doc->getDocumentElement();
    std::vector<x::DOMNode*> drop;
    for (const x::DOMNode* n = root; n; n = NextInWalk(n, root)) {
        if (!IsElement(n)) continue;
        bool hasElements = false;
        for (const x::DOMNode* c = n->getFirstChild(); c && !hasElements; c = c->getNextSibling())
            hasElements = IsElement(c);
        if (!hasElements) continue;
        for (x::DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
            if (c->getNodeType() == x::DOMNode::TEXT_NODE && IsWhiteSpaceOnly(c->getNodeValue()))
                drop.push_back(c);
    }
    // Removal waits until the walk is over, since it would cut the sibling and parent links the
    // walk follows.
    for (x::DOMNode* c : drop) RemoveChild(state, c->getParentNode(), c);
}

class ErrorRecorder : public x::DOMErrorHandler {
public:
    bool handleError(const x::DOMError& error) override {
        // Returning true lets the parser go on after a warning; anything worse sets the flag and
        // stops it. Parse checks the flag even when it got a tree.
        if (error.getSeverity() == x::DOMError::DOM_SEVERITY_WARNING) return true;
        failed = true;
        return false;
    }
    bool failed = false;
};

// Nothing outside the given bytes is ever fetched.
class NoResources : public x::DOMLSResourceResolver {
public:
    x::DOMLSInput* resolveResource(const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*,
                                   const XMLCh*) override {
        // Null by itself lets Xerces fall back on its own resolution, so this works together with
        // fgXercesDisableDefaultEntityResolution, set in Parse.
        return nullptr;
    }
};

struct ParserDeleter {
    // Xerces objects of this kind are given back with release, not delete.
    void operator()(x::DOMLSParser* p) const { p->release(); }
};

// --- serialisation -------------------------------------------------------------------

bool IsXmlChar(char32_t cp) {
    // The characters XML 1.0 allows. Surrogates, U+FFFE, U+FFFF and most control characters fall
    // outside.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Decides what may be escaped. Character references aren't recognised in names, comments and
// processing instructions (kMarkup), so nothing is escaped there; in kCData they work only outside
// the section.
enum class Context { kText, kAttribute, kCData, kMarkup };

class Writer {
public:
    // Keeps a reference to the filter, which must outlive the writer. An empty filter means that
    // every character can be held.
    explicit Writer(const CharFilter& canHold) : canHold_(canHold) {}

    void Raw(std::string_view s) { out_ += s; }

    void Put(const XMLCh* text, Context context) {
        if (!text) return;
        std::u16string_view units(text);
        for (size_t i = 0; i < units.size(); ++i) {
            char32_t cp = units[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
                // surrogate without its partner keeps its own value and is replaced in PutChar.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
            PutChar(cp, context);
        }
    }

    std::string Take() { return std::move(out_); }

private:
    void Reference(char32_t cp) { out_ += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";"; }

    void PutChar(char32_t cp, Context context) {
        if (!IsXmlChar(cp)) {
            // No escape could help here, as XML forbids a reference to such a character too.
            out_.push_back('?');
            return;
        }
        if (context == Context::kText || context == Context::kAttribute) {
            switch (cp) {
                case '&':
                    out_ += "&amp;";
                    return;
                case '<':
                    out_ += "&lt;";
                    return;
                // Escaping this one keeps "]]>" from appearing in text, where XML doesn't allow
                // it.
                case '>':
                    out_ += "&gt;";
                    return;
                // A parser turns a literal carriage return into a line feed, so only "&#13;"
                // survives being read back.
                case '\r':
                    Reference(cp);
                    return;
                default:
                    break;
            }
            // A parser turns a literal tab or line feed in an attribute into a space; as "&#9;"
            // and "&#10;" they come back unchanged. The quote would end the value, which is always
            // written in double quotes.
            if (context == Context::kAttribute && (cp == '"' || cp == '\t' || cp == '\n')) {
                if (cp == '"')
                    out_ += "&quot;";
                else
                    Reference(cp);
                return;
            }
        }
        // The output is UTF-8 in any case; the filter only picks the characters to write as
        // references. ASCII isn't put to it.
        if (cp >= 0x80 && canHold_ && context != Context::kMarkup && !canHold_(cp)) {
            if (context == Context::kCData) {
                // The section is closed around the reference and opened again: a€b with € refused
                // becomes <![CDATA[a]]>&#8364;<![CDATA[b]]>. Text() joins the pieces again when
                // this is read back.
                out_ += "]]>";
                Reference(cp);
                out_ += "<![CDATA[";
            } else {
                Reference(cp);
            }
            return;
        }
        AppendUtf8(out_, cp);
    }

    const CharFilter& canHold_;
    std::string out_;
};

// Writes a node; for an element with content only its start tag, and true.
bool WriteNode(Writer& w, const x::DOMNode* node) {
    switch (node->getNodeType()) {
        case x::DOMNode::ELEMENT_NODE: {
            w.Raw("<");
            w.Put(node->getNodeName(), Context::kMarkup);
            if (const x::DOMNamedNodeMap* attrs = node->getAttributes()) {
                for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
                    const x::DOMNode* attr = attrs->item(i);
                    w.Raw(" ");
                    w.Put(attr->getNodeName(), Context::kMarkup);
                    w.Raw("=\"");
                    w.Put(attr->getNodeValue(), Context::kAttribute);
                    w.Raw("\"");
                }
            }
            // An element without children is finished here, so false tells the caller to write no
            // end tag and not to descend.
            if (!node->getFirstChild()) {
                w.Raw("/>");
                return false;
            }
            w.Raw(">");
            return true;
        }
        case x::DOMNode::TEXT_NODE:
            w.Put(node->getNodeValue(), Context::kText);
            return false;
        case x::DOMNode::CDATA_SECTION_NODE:
            w.Raw("<![CDATA[");
            w.Put(node->getNodeValue(), Context::kCData);
            w.Raw("]]>");
            return false;
        case x::DOMNode::COMMENT_NODE:
            w.Raw("<!--");
            w.Put(node->getNodeValue(), Context::kMarkup);
            w.Raw("-->");
            return false;
        case x::DOMNode::PROCESSING_INSTRUCTION_NODE: {
            w.Raw("<?");
            w.Put(node->getNodeName(), Context::kMarkup);
            const XMLCh* data = node->getNodeValue();
            if (data && *data) {
                w.Raw(" ");
                w.Put(data, Context::kMarkup);
            }
            w.Raw("?>");
            return false;
        }
        default:
            // Entity references are expanded when a document is read; nothing else can sit
            // inside an element.
            return false;
    }
}

void WriteEndTag(Writer& w, const x::DOMNode* element) {
    w.Raw("</");
    w.Put(element->getNodeName(), Context::kMarkup);
    w.Raw(">");
}

}  // namespace

// --- Element -------------------------------------------------------------------------

Element::Element(std::shared_ptr<DocumentState> doc, void* node) : doc_(std::move(doc)), node_(node) {
    // The first handle on a node creates its entry at zero and raises it to one. An empty handle
    // has no node and isn't counted.
    if (node_) ++doc_->handles[AsNode(node_)];
}

Element::Element(const Element& other) : Element(other.doc_, other.node_) {}

// Takes over the other handle's share of the count, which therefore stays the same; the null left
// behind keeps that handle's destructor from lowering it.
Element::Element(Element&& other) noexcept
    : doc_(std::move(other.doc_)), node_(std::exchange(other.node_, nullptr)) {}

// The argument is already a copy or a moved handle. After the swap it carries the old node, whose
// count falls when it is destroyed, and assigning a handle to itself needs no special case.
Element& Element::operator=(Element other) noexcept {
    std::swap(doc_, other.doc_);
    std::swap(node_, other.node_);
    return *this;
}

Element::~Element() {
    if (!node_) return;
    auto it = doc_->handles.find(AsNode(node_));
    // The entry is erased at zero because IsReferenced takes its mere presence as a live handle.
    // The document is still there at this point, as doc_ is destroyed after this body.
    if (it != doc_->handles.end() && --it->second == 0) doc_->handles.erase(it);
}

std::string Element::Name() const { return node_ ? ToUtf8(AsNode(node_)->getNodeName()) : std::string(); }

size_t Element::ChildNodeCount() const {
    // Counts nodes of all kinds, text and comments included, not just elements.
    size_t count = 0;
    if (node_)
        for (const x::DOMNode* c = AsNode(node_)->getFirstChild(); c; c = c->getNextSibling()) ++count;
    return count;
}

Element Element::FirstChild(std::string_view name) const {
    if (!node_) return {};
    std::u16string wanted = Utf8ToUtf16(name);
    // Looks at direct children only. Names are compared whole, prefix included, as the parser runs
    // without namespaces.
    for (x::DOMNode* c = AsNode(node_)->getFirstChild(); c; c = c->getNextSibling())
        if (IsElement(c) && NameIs(c, wanted)) return Element(doc_, Opaque(c));
    return {};
}

std::vector<Element> Element::Children(std::string_view name) const {
    std::vector<Element> found;
    if (!node_) return found;
    std::u16string wanted = Utf8ToUtf16(name);
    for (x::DOMNode* c = AsNode(node_)->getFirstChild(); c; c = c->getNextSibling())
        if (IsElement(c) && NameIs(c, wanted)) found.push_back(Element(doc_, Opaque(c)));
    return found;
}

Result<Element> Element::AppendChild(std::string_view name) {
    if (!node_) return Error{win32::kInvalidHandle};
    try {
        std::u16string tag = Utf8ToUtf16(name);
        // An illegal name makes Xerces throw here, before the tree is touched, and comes back as
        // kInvalidParameter.
        x::DOMElement* child = doc_->doc->createElement(tag.c_str());
        AsNode(node_)->appendChild(child);
        return Element(doc_, Opaque(child));
    } catch (const x::DOMException&) {
        return Error{win32::kInvalidParameter};
    } catch (const x::OutOfMemoryException&) {
        return Error{win32::kNotEnoughMemory};
    } catch (const std::bad_alloc&) {
        return Error{win32::kNotEnoughMemory};
    }
}

Result<size_t> Element::RemoveChildren(std::string_view name) {
    if (!node_) return Error{win32::kInvalidHandle};
    std::u16string wanted = Utf8ToUtf16(name);
    size_t removed = 0;
    try {
        for (x::DOMNode* c = AsNode(node_)->getFirstChild(); c;) {
            // The successor is fetched first, because RemoveChild may free c.
            x::DOMNode* next = c->getNextSibling();
            if (IsElement(c) && NameIs(c, wanted)) {
                RemoveChild(*doc_, AsNode(node_), c);
                ++removed;
            }
            c = next;
        }
    } catch (const x::DOMException&) {
        return Error{win32::kInvalidParameter};
    }
    return removed;
}

std::string Element::Text() const {
    std::string text;
    if (!node_) return text;
    const x::DOMNode* root = AsNode(node_);
    // Starts one step past the element itself and goes through all levels, so
    // <a>x<b>y</b><!--z--></a> gives "xy": comments and processing instructions add nothing.
    for (const x::DOMNode* n = NextInWalk(root, root); n; n = NextInWalk(n, root))
        if (IsText(n)) text += ToUtf8(n->getNodeValue());
    return text;
}

Status Element::SetText(std::string_view text) {
    if (!node_) return Error{win32::kInvalidHandle};
    try {
        while (x::DOMNode* c = AsNode(node_)->getFirstChild()) RemoveChild(*doc_, AsNode(node_), c);
        // All children are gone by now, elements as well as text. Empty text adds no node, so the
        // element is written as <a/>.
        if (!text.empty()) {
            std::u16string units = Utf8ToUtf16(text);
            AsNode(node_)->appendChild(doc_->doc->createTextNode(units.c_str()));
        }
    } catch (const x::DOMException&) {
        return Error{win32::kInvalidParameter};
    } catch (const x::OutOfMemoryException&) {
        return Error{win32::kNotEnoughMemory};
    } catch (const std::bad_alloc&) {
        return Error{win32::kNotEnoughMemory};
    }
    return {};
}

std::string Element::Serialize(const CharFilter& canHold) const {
    if (!node_) return {};
    Writer w(canHold);
    const x::DOMNode* root = AsNode(node_);
    // False means the root had no children and is already complete.
    if (!WriteNode(w, root)) return w.Take();
    const x::DOMNode* n = root->getFirstChild();
    // On each round n is a node below root that isn't written yet, and the start tags of its
    // ancestors are open. For <a><b>x</b><c/></a> the steps are <a>, <b>, x, </b>, <c/>, </a>. The
    // loop replaces recursion, so deep nesting doesn't use up the stack.
    for (;;) {
        if (WriteNode(w, n)) {
            n = n->getFirstChild();
            continue;
        }
        while (!n->getNextSibling()) {
            n = n->getParentNode();
            WriteEndTag(w, n);
            // Checked right after the end tag and before any sibling is looked at, so the output
            // stops at this element even when it has siblings in the document.
            if (n == root) return w.Take();
        }
        n = n->getNextSibling();
    }
}

// --- Document ------------------------------------------------------------------------

Result<Document> Document::Parse(std::string_view bytes, std::string_view encoding) {
    if (!XercesReady()) return Error{win32::kGenFailure};
    // Both are declared before the parser, which holds pointers to them, so they are destroyed
    // after it.
    ErrorRecorder errors;
    NoResources resolver;
    std::unique_ptr<x::DOMLSParser, ParserDeleter> parser;
    // A parser that cannot be set up says nothing about the document.
    try {
        x::DOMImplementation* impl = Implementation();
        if (!impl) return Error{win32::kGenFailure};
        parser.reset(impl->createLSParser(x::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr));
        x::DOMConfiguration* config = parser->getDomConfig();
        // A document with a DOCTYPE is refused, which leaves no place to declare entities or name
        // an external DTD.
        config->setParameter(x::XMLUni::fgDOMDisallowDoctype, true);
        config->setParameter(x::XMLUni::fgXercesLoadExternalDTD, false);
        config->setParameter(x::XMLUni::fgXercesDisableDefaultEntityResolution, true);
        config->setParameter(x::XMLUni::fgDOMResourceResolver,
                             static_cast<x::DOMLSResourceResolver*>(&resolver));
        // Prefixes stay part of the plain name, matching createElement and the name comparison in
        // the handles.
        config->setParameter(x::XMLUni::fgDOMNamespaces, false);
        config->setParameter(x::XMLUni::fgDOMValidate, false);
        config->setParameter(x::XMLUni::fgDOMEntities, false);
        // Comments and CDATA sections are kept as nodes, so that a file read and written back
        // still has them.
        config->setParameter(x::XMLUni::fgDOMComments, true);
        config->setParameter(x::XMLUni::fgDOMCDATASections, true);
        // Hands the document to the caller; otherwise the parser would free it together with
        // itself, and DocumentState releases it too.
        config->setParameter(x::XMLUni::fgXercesUserAdoptsDOMDocument, true);
        config->setParameter(x::XMLUni::fgDOMErrorHandler, static_cast<x::DOMErrorHandler*>(&errors));
    } catch (const x::OutOfMemoryException&) {
        return Error{win32::kNotEnoughMemory};
    } catch (const std::bad_alloc&) {
        return Error{win32::kNotEnoughMemory};
    } catch (...) {
        return Error{win32::kGenFailure};
    }
    try {
        std::u16string encoding16 = Utf8ToUtf16(encoding);
        // The source reads the caller's bytes in place and doesn't own them, and the wrapper below
        // doesn't own the source; both are needed only until parse returns.
        x::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), u"document",
                                    false);
        // The encoding given here takes precedence over the one in the XML declaration.
        source.setEncoding(encoding16.c_str());
        x::Wrapper4InputSource input(&source, false);
        // The owner is created before the document exists, so from the assignment on, each way out
        // of this block, by return or by exception, releases the tree.
        auto state = std::make_shared<DocumentState>(nullptr);
        state->doc = parser->parse(&input);
        if (errors.failed || !state->doc || !state->doc->getDocumentElement())
            return Error{win32::kInvalidData};
        // No handle exists yet, so the dropped nodes are freed at once.
        DropIndentation(*state);
        return Document(std::move(state));
    } catch (const x::OutOfMemoryException&) {
        return Error{win32::kNotEnoughMemory};
    } catch (const std::bad_alloc&) {
        return Error{win32::kNotEnoughMemory};
    } catch (...) {
        // Xerces reports a malformed document through exceptions of several families.
        return Error{win32::kInvalidData};
    }
}

Result<Document> Document::Create(std::string_view rootName) {
    if (!XercesReady()) return Error{win32::kGenFailure};
    try {
        x::DOMImplementation* impl = Implementation();
        if (!impl) return Error{win32::kGenFailure};
        // The state owns the new document before the name is tried; a name that Xerces rejects
        // therefore doesn't leak it.
        auto state = std::make_shared<DocumentState>(impl->createDocument());
        std::u16string tag = Utf8ToUtf16(rootName);
        state->doc->appendChild(state->doc->createElement(tag.c_str()));
        return Document(std::move(state));
    } catch (const x::DOMException&) {
        return Error{win32::kInvalidParameter};
    } catch (const x::OutOfMemoryException&) {
        return Error{win32::kNotEnoughMemory};
    } catch (const std::bad_alloc&) {
        return Error{win32::kNotEnoughMemory};
    }
}

// There is a root element to return: Parse refuses a document without one, Create adds one, and
// the handles remove only what lies below an element.
Element Document::Root() const { return Element(state_, Opaque(state_->doc->getDocumentElement())); }

}  // namespace qv::platform::xml
