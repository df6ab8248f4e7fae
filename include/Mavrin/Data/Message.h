#ifndef MAVRIN_DATA_MESSAGE_H
#define MAVRIN_DATA_MESSAGE_H

#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/RawData.h"
#include "Mavrin/Data/VariantRow.h"

namespace Mavrin {
namespace Data {

// The unit of everything the core and the plug-ins exchange: named rows of
// fields, an optional body and the authentication values of its sender.
// Always held by boost::shared_ptr.
class Message
{
public:
    typedef std::map<std::string, VariantRow> RowMap;

    Message();
    Message(const std::string& destination, const std::string& operation);

    std::string source;
    std::string destination;
    std::string operation;
    boost::shared_ptr<RawData> body;
    AuthKey auth;

    VariantRow& operator[](const std::string& row) { return m_rows[row]; }
    bool hasRow(const std::string& row) const { return m_rows.find(row) != m_rows.end(); }
    const RowMap& rows() const { return m_rows; }
    RowMap& rows() { return m_rows; }

    const char* getRawData() const { return body ? body->getRawData() : 0; }
    unsigned long long getRawDataLen() const { return body ? body->getTotalBytes() : 0; }

    // Copies the bytes into a new body.
    void setRawData(const char* bytes, unsigned long long length);
    // Takes the text over as the new body, without a copy.
    void setRawData(std::string&& bytes);
    void setAuthKey(const AuthKey& key) { auth = key; }

    AuthKey::AuthSource getAuthSource() const { return auth.source; }
    AuthKey::AuthRole getAuthRole() const { return auth.role; }
    AuthKey::AuthLocation getAuthLocation() const { return auth.location; }
    const std::string& getAuthUser() const { return auth.user; }

private:
    RowMap m_rows;
};

typedef boost::shared_ptr<Message> MessagePtr;

} // namespace Data
} // namespace Mavrin

#endif
