#pragma once

#include <string>

// The installer's own names, kept apart from the tray program's of the same name.
namespace Setupwise {

// A named check with a numeric result: the installer's own variant.
class CheckAction {
public:
    explicit CheckAction(std::string name) : m_name(std::move(name)) {}
    virtual ~CheckAction() = default;
    CheckAction(const CheckAction&) = delete;
    CheckAction& operator=(const CheckAction&) = delete;

    virtual std::string GetValue() const { return m_value; }
    // Runs the check; its result is kept in the object.
    virtual int Check() = 0;
    // "name=result".
    virtual std::string ToString();

    int GetResult() const { return m_result; }

protected:
    int m_result = 0;
    std::string m_text;
    std::string m_name;
    std::string m_value;
};

}  // namespace Setupwise
