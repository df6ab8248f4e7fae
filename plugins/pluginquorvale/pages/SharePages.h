#ifndef MAVRIN_QUORVALE_SHAREPAGES_H
#define MAVRIN_QUORVALE_SHAREPAGES_H

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "shares/ShareResolver.h"
#include "support/GuestPaths.h"
#include "support/Responder.h"

namespace Mavrin {
namespace Data {
class GuestUserManager;
}

namespace Quorvale {

class Downloads;
class ErrorPages;
class LaneJobs;
class PageFrame;
class Pictures;
class Quorvale;
class QuorvaleDB;
class ShareLogin;
class Uploads;
class ZipJobs;

// What a guest meets at "/app/quorvalepro/share/<name>/...": the share is
// resolved and its login checked, then the request goes to a file send, a
// picture, a zip job, or one of the folder pages (list, gallery, music) in
// the shared page frame. The folder pages list only entries that lie inside
// the share (links resolved).
class SharePages
{
public:
    typedef Responder::MessagePtr MessagePtr;

    // css is the plug-in's style sheet, inlined in every folder page; guests may be null.
    SharePages(const Responder& responder, const ErrorPages& errorPages, const boost::shared_ptr<QuorvaleDB>& db,
               Mavrin::Data::GuestUserManager* guests, const std::string& css, Downloads& downloads, ZipJobs& zip,
               Pictures& pictures, ShareLogin& shareLogin, Uploads& uploads, LaneJobs& jobs);

    // Every operation that starts with "share".
    void onGetShare(const void* sender, MessagePtr& request);

    // The list page of a share folder; subPath is "" at the share's top, else ends with "/".
    std::string getFileList(const std::string& folder, const GuestPaths::ShareBoundary& share, bool inSubFolder,
                            const std::string& shareName, const std::string& subPath, bool write,
                            const std::string& guestName, const std::string& accessMode) const;
    // The photo gallery of a share folder; thumbSize is the share's thumbnail size code.
    std::string getThumbList(const std::string& folder, const GuestPaths::ShareBoundary& share, bool inSubFolder,
                             const std::string& shareName, const std::string& subPath, int viewSize, int thumbSize,
                             bool write, const std::string& guestName, const std::string& accessMode) const;
    // The music player page of a share folder, its playlist in the list page's name order.
    std::string getMusicList(const std::string& folder, const GuestPaths::ShareBoundary& share, bool inSubFolder,
                             const std::string& shareName, const std::string& subPath, bool write,
                             const std::string& guestName, const std::string& accessMode) const;

    // Replaces every occurrence, left to right, never inside inserted text.
    static void searchAndReplace(std::string& text, const std::string& search, const std::string& replacement);

private:
    // The pages in a frame made beforehand: what reads the folder, off the lane.
    static std::string fileListPage(const PageFrame& frame, const std::string& folder,
                                    const GuestPaths::ShareBoundary& share, bool inSubFolder,
                                    const std::string& shareName, const std::string& subPath,
                                    const std::string& accessMode);
    static std::string thumbListPage(const PageFrame& frame, const std::string& folder,
                                     const GuestPaths::ShareBoundary& share, bool inSubFolder,
                                     const std::string& shareName, const std::string& subPath, int viewSize,
                                     int thumbSize, const std::string& accessMode);
    static std::string musicListPage(const PageFrame& frame, const std::string& folder,
                                     const GuestPaths::ShareBoundary& share, const std::string& shareName,
                                     const std::string& subPath, const std::string& accessMode);

    // Directories from this size on (tens of kilobytes: a few thousand
    // entries on common file systems) have their pages made as jobs.
    static constexpr long long LargeFolderBytes = 32 * 1024;

    // Makes the page as a job and answers it (200), or the error page when making it fails.
    void answerPageLater(MessagePtr& request, std::function<std::string()> makePage);

    SharePages(const SharePages&) = delete;
    SharePages& operator=(const SharePages&) = delete;

    const Responder& m_responder;
    const ErrorPages& m_errorPages;
    boost::shared_ptr<QuorvaleDB> m_db;
    Mavrin::Data::GuestUserManager* m_guests;
    std::string m_css;
    Downloads& m_downloads;
    ZipJobs& m_zip;
    Pictures& m_pictures;
    Uploads& m_uploads;
    LaneJobs& m_jobs;
    ShareResolver m_resolver;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
