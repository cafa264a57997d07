#pragma once

#include <string>

// A named check with a numeric state: 1 until a run succeeds, then 0.
class CheckAction {
public:
    CheckAction(std::string name, std::string key);
    virtual ~CheckAction() = default;
    CheckAction(const CheckAction&) = delete;
    CheckAction& operator=(const CheckAction&) = delete;

    // The name.
    virtual std::string Describe() const;
    virtual void Run() = 0;
    // "key=state".
    virtual std::string Report();

    int GetState() const { return m_state; }

protected:
    int m_state = 1;
    std::string m_report;
    std::string m_key;
    std::string m_name;
};
