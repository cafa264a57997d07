#pragma once

#include <exception>
#include <string>

namespace Kvor::ZR::UpDate {

// The configuration reader's failures, after it has told the user.
class CConfigException : public std::exception {
public:
    explicit CConfigException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class ConfigReadException : public CConfigException {
public:
    using CConfigException::CConfigException;
};

class ConfigFormatException : public CConfigException {
public:
    using CConfigException::CConfigException;
};

}  // namespace Kvor::ZR::UpDate
