#pragma once

#include <string>

namespace Kvor::Util {

// The XML reader's failures: a message text and a tag text.
class CXMLParseException {
public:
    explicit CXMLParseException(std::string message, std::string tag = "")
        : message_(std::move(message)), tag_(std::move(tag)) {}
    virtual ~CXMLParseException() = default;

    const std::string& GetMessage() const { return message_; }
    const std::string& GetTag() const { return tag_; }

private:
    std::string message_;
    std::string tag_;
};

// getValue found no element of that name; the tag text is the name.
class TagNotFoundXMLException : public CXMLParseException {
public:
    using CXMLParseException::CXMLParseException;
};

// No document was parsed, or its first node is not an element.
class AnalysisErrorXMLException : public CXMLParseException {
public:
    using CXMLParseException::CXMLParseException;
};

// Xerces-C reported a failure.
class XercesLibErrorXMLException : public CXMLParseException {
public:
    using CXMLParseException::CXMLParseException;
};

// The input ended inside an element.
class HalfwayErrorXMLException : public CXMLParseException {
public:
    using CXMLParseException::CXMLParseException;
};

}  // namespace Kvor::Util
