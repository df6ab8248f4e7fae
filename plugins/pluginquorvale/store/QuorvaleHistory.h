#ifndef MAVRIN_QUORVALE_QUORVALEHISTORY_H
#define MAVRIN_QUORVALE_QUORVALEHISTORY_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// One transfer of the history: a guest's download or upload. The date is UTC
// in Poco's sortable format, so text order is time order.
class QuorvaleHistory
{
public:
    QuorvaleHistory();
    QuorvaleHistory(int shareid, const std::string& sharelocation, long long filesize, const std::string& date,
                    int userid, const std::string& username, bool isupload);
    QuorvaleHistory(int id, int shareid, const std::string& sharelocation, long long filesize,
                    const std::string& date, int userid, const std::string& username);
    QuorvaleHistory(int shareid, const std::string& sharelocation, long long filesize, const std::string& date,
                    int userid, const std::string& username);
    virtual ~QuorvaleHistory();

    // "<history>" element of the owner's history page (isupload is not written).
    std::string toXML();

    int id;
    int shareid;
    std::string sharelocation;
    long long filesize;
    std::string date;
    int userid;
    std::string username;
    bool isupload;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
