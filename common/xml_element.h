#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/xml_document.h"

// One element of a configuration document's tree. Every CXMLElement that an operation
// returns is a new object owned by the caller; dropping it never removes the element
// from the tree, and it keeps the tree alive while the caller holds it.
class CXMLElement {
public:
    explicit CXMLElement(qv::platform::xml::Element element) : element_(std::move(element)) {}

    // Appends a new child element with that name; null on failure.
    std::unique_ptr<CXMLElement> AddChild(std::string_view tag);
    // The first child element with that name (case-sensitive), appended when there is none.
    std::unique_ptr<CXMLElement> GetChild(std::string_view tag);
    // Appends every child element with that name, in document order, to the list; returns
    // the list's length, 0 when there is none.
    size_t GetChildren(std::string_view tag, std::vector<std::unique_ptr<CXMLElement>>& list);
    // Removes every child element with that name.
    bool ClearAll(std::string_view tag);

    std::string GetValue() const;
    // Replaces the element's content by the text.
    bool SetValue(std::string_view text);
    std::string GetXML() const;

    std::string GetTagName() const { return element_.Name(); }
    const qv::platform::xml::Element& GetElement() const { return element_; }

private:
    qv::platform::xml::Element element_;
};
