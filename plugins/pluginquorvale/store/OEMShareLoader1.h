#ifndef MAVRIN_QUORVALE_OEMSHARELOADER1_H
#define MAVRIN_QUORVALE_OEMSHARELOADER1_H

#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "store/Quorvale.h"
#include "store/ShareData.h"

class TiXmlElement;

namespace Poco {
class LogStream;
}

namespace Mavrin {
namespace Quorvale {

// The shares that the device defines in "Nuvelle.xml" (working directory),
// with their device users matched against the core's guest users by name.
// Every query reloads the file first when it changed. The device scripts
// "./recreateShares.sh" and "./getGroupUsers.sh" are run from the working
// directory with an argument vector, never through a shell. Takes no lock:
// callers serialise their calls.
class OEMShareLoader1
{
public:
    OEMShareLoader1();
    virtual ~OEMShareLoader1();

    // Reads the file again when its modification time changed; false when it
    // is missing or cannot be read or parsed.
    virtual bool load();

    boost::shared_ptr<Quorvale> getShareByID(int shareid);
    boost::shared_ptr<Quorvale> getShareByName(const std::string& name);
    boost::shared_ptr<Quorvale> getShareByLocation(const std::string& folder);
    // "1" when the guest is a writer of the share, else "0".
    std::string getUserAccessForShare(int userid, int shareid);
    bool checkCredentials(int shareid, int userid);
    // Appends the ids of the shares that list the guest; ids is not cleared.
    void getSharesForUser(int userid, std::vector<int>& ids);
    void getUserPermissions(std::set<int>& ids, int shareid);
    // The guest-user elements of the share's users, without an enclosing element.
    std::string getUsersForShareXML(int shareid);
    // Appends the group's members as "./getGroupUsers.sh" prints them.
    void getGroupUsers(const std::string& group, std::vector<std::string>& users);
    // Runs "./recreateShares.sh", which brings "Nuvelle.xml" up to date.
    void recreateShares();

    std::vector<ShareData> shares;
    long long lastLoadTime;

private:
    void loadItem(TiXmlElement* item, Poco::LogStream& log);
    void readList(const std::string& text, std::set<std::string>& names);
    ShareData* findShare(int shareid);
};

} // namespace Quorvale
} // namespace Mavrin

#endif
