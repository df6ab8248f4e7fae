#ifndef MAVRIN_DATA_GUESTUSER_H
#define MAVRIN_DATA_GUESTUSER_H

#include <string>

namespace Mavrin {
namespace Data {

// One guest user of the core. The password is only carried to the store on
// creation or update; it is never written out.
class GuestUser
{
public:
    GuestUser() : m_id(-1) {}
    GuestUser(const std::string& name, const std::string& password) : m_id(-1), m_name(name), m_password(password) {}
    GuestUser(int id, const std::string& name, const std::string& password)
        : m_id(id), m_name(name), m_password(password)
    {
    }

    int getId() const { return m_id; }
    void setId(int id) { m_id = id; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getPassword() const { return m_password; }
    void setPassword(const std::string& password) { m_password = password; }

    // "<user><userid>ID</userid><username>NAME</username></user>", the name escaped.
    std::string toXML() const;

private:
    int m_id;
    std::string m_name;
    std::string m_password;
};

} // namespace Data
} // namespace Mavrin

#endif
