#ifndef MAVRIN_QUORVALE_DOWNLOADITEM_H
#define MAVRIN_QUORVALE_DOWNLOADITEM_H

#include <functional>
#include <map>
#include <string>

#include <Poco/UUID.h>

namespace Mavrin {
namespace Quorvale {

// One file being sent to a guest, kept under the request token until the core
// reports the end of the send. A temporary file is deleted then, and the
// send's own end work (a spooled archive's) runs.
class DownloadItem
{
public:
    DownloadItem() : temporary(false) {}
    DownloadItem(const std::string& path_, bool temporary_, const std::string& user_)
        : path(path_), temporary(temporary_), user(user_)
    {
    }

    std::string path;
    bool temporary;
    std::string user;
    std::function<void()> ended;
};

// The files being sent, by request token.
typedef std::map<Poco::UUID, DownloadItem> DownloadTable;

} // namespace Quorvale
} // namespace Mavrin

#endif
