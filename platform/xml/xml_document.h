#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace qv::platform::xml {

struct DocumentState;

// Tells the serialiser whether the target encoding holds a character; text and attribute
// characters it cannot hold are written as numeric character references.
using CharFilter = std::function<bool(char32_t)>;

// One element of a document. A handle keeps its document alive, so it stays usable after
// the document's owner has moved on to another tree; an element removed from its parent
// stays valid as long as a handle refers to it. Text is UTF-8.
class Element {
public:
    Element() = default;
    Element(const Element& other);
    Element(Element&& other) noexcept;
    Element& operator=(Element other) noexcept;
    ~Element();

    bool IsNull() const { return node_ == nullptr; }
    explicit operator bool() const { return !IsNull(); }

    std::string Name() const;
    // Every child node counts here: elements, text, comments and the like.
    size_t ChildNodeCount() const;
    // The first child element with that name (names compare exactly); null when none.
    Element FirstChild(std::string_view name) const;
    // The child elements with that name, in document order.
    std::vector<Element> Children(std::string_view name) const;

    // Appends a new, empty child element; kInvalidParameter for a name XML does not allow.
    Result<Element> AppendChild(std::string_view name);
    // Removes every child element with that name; returns how many went.
    Result<size_t> RemoveChildren(std::string_view name);

    // The text of the element and all its descendants, concatenated in document order.
    std::string Text() const;
    // Replaces everything inside the element by the text (nothing for an empty text).
    Status SetText(std::string_view text);

    // The element's XML: no indentation, no line breaks between elements, an element
    // without content as <name/>, attributes in name order, the standard escapes (and
    // references for CR, and for tab and line feed in attributes, so that values read back
    // unchanged). Characters XML cannot carry at all become '?'.
    std::string Serialize(const CharFilter& canHold = {}) const;

private:
    friend class Document;
    Element(std::shared_ptr<DocumentState> doc, void* node);

    std::shared_ptr<DocumentState> doc_;
    void* node_ = nullptr;  // the Xerces element; its memory belongs to doc_
};

// A DOM document on Xerces-C. Nothing outside the given bytes is ever read: a document
// type declaration (and so every external DTD or entity) is refused.
class Document {
public:
    // Parses bytes in the given encoding, whatever the document's own declaration names.
    // kInvalidData when the bytes are not a well-formed document.
    static Result<Document> Parse(std::string_view bytes, std::string_view encoding);
    // A new document holding only an empty root element.
    static Result<Document> Create(std::string_view rootName);

    Element Root() const;

private:
    explicit Document(std::shared_ptr<DocumentState> state) : state_(std::move(state)) {}
    std::shared_ptr<DocumentState> state_;
};

}  // namespace qv::platform::xml
