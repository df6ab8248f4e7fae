#ifndef MAVRIN_EXCEPTION_H
#define MAVRIN_EXCEPTION_H

#include <string>

namespace Mavrin {

// The core runtime's own failure. Deliberately not a Poco::Exception nor a
// std::exception, so that callers' separate catch clauses stay distinct.
class Exception
{
public:
    explicit Exception(const std::string& message) : m_message(message) {}
    virtual ~Exception() {}
    const std::string& message() const { return m_message; }
    const std::string& displayText() const { return m_message; }

private:
    std::string m_message;
};

} // namespace Mavrin

#endif
