#ifndef MAVRIN_QUORVALE_QUORVALE_H
#define MAVRIN_QUORVALE_QUORVALE_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// One share: a folder published under a name, with its display and access
// settings. Stored shares come from the share database, device shares from
// the device share loader; both render the same XML forms.
class Quorvale
{
public:
    Quorvale();
    Quorvale(const std::string& sharename, const std::string& sharelocation, const std::string& viewmode,
             const std::string& validityperiod, long long sharesizelimit, int viewsize, int thumbsize,
             int allowpublicaccess);
    Quorvale(int shareid, const std::string& sharename, const std::string& sharelocation,
             const std::string& viewmode, const std::string& validityperiod, long long sharesizelimit,
             int viewsize, int thumbsize, int allowpublicaccess);
    virtual ~Quorvale();

    void setAllowEdit(bool allow);
    void setAllowDelete(bool allow);

    // "<share>" element of the share lists; relative addresses for guests,
    // absolute (public base address) for the owner.
    std::string toXML(bool relative);
    // The share root as one "<directory>" entry of a guest's directory listing.
    std::string toDirListXML();
    // The share root as one "<entry>" of a guest's file listing.
    std::string toFileListXML();

    int shareid;
    std::string sharename;
    std::string sharelocation;
    std::string viewmode;
    std::string validityperiod;
    long long sharesizelimit;
    int viewsize;
    int thumbsize;
    int allowpublicaccess;
    bool allowedit;
    bool allowdelete;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
