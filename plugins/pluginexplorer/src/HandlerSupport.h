#ifndef MAVRIN_EXPLORER_HANDLERSUPPORT_H
#define MAVRIN_EXPLORER_HANDLERSUPPORT_H

#include <string>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include "Mavrin/Exception.h"
#include "Mavrin/Util/WriteLocks.h"

namespace Mavrin {
namespace Explorer {

// Helpers the file manager's handlers share: reading a request, judging the
// names and paths in it before they touch the disk, and the guard around
// each operation's work.
namespace HandlerSupport {

// The file manager's one logger, "Explorer".
Poco::Logger& logger();
// The text in the current language.
std::string tr(const std::string& english);

// One path component: not empty, no "/" or "\", not "." or "..", no NUL byte.
bool isPathComponent(const std::string& name);
// A name the file manager gives a new or renamed item: one path component
// without control characters (below 0x20, and 0x7F), which uploads drop too
// and which break listings, logs and the terminal of whoever reads them.
bool isNewName(const std::string& name);
// A NUL byte would cut the path short where the system call sees it, so
// such a text never names a file here.
bool hasNulByte(const std::string& text);
// True when the entry exists in its folder; a symbolic link counts as
// itself, dangling or not, so it is never taken for a free name.
bool entryExists(const std::string& path);
// True when item, a file-system entry to be changed or made, is one of the
// core's own files or lies inside them. A symbolic link is judged as the
// link itself, since renaming or removing it never touches what it leads to.
bool isCoreOwnedItem(const std::string& item);
// True when the copy job may read source: it passes the path rule for
// reading and isAllowedFile, and is no symbolic link, which the job never
// follows. False for a missing source too.
bool isCopyableSource(const std::string& source);
// True when both exist and the real path of folder (links resolved) is
// ancestor's real path or lies below it.
bool resolvesWithin(const std::string& folder, const std::string& ancestor);

// True when changing path (native) as far as reach goes would touch a
// WebDAV lock that the request's principal did not take. The file manager
// carries no lock token, so such a change is refused; reason is the
// refusal's translated text.
bool lockedAgainst(const std::string& path, Mavrin::Util::WriteLocks::Reach reach, const std::string& principal,
                   std::string& reason);

// Runs work; an exception is logged on ls as one error line that begins with
// the handler's name, and goes no further.
template <class Work>
void guarded(Poco::LogStream& ls, const char* handler, Work work)
{
    try
    {
        work();
    }
    catch (Poco::Exception& e)
    {
        ls.error() << handler << "Poco Exception caught : " << e.message() << std::endl;
    }
    catch (Mavrin::Exception& e)
    {
        ls.error() << handler << "Mavrin Exception caught : " << e.message() << std::endl;
    }
    catch (...)
    {
        ls.error() << handler << "Unknown Exception caught : " << std::endl;
    }
}

} // namespace HandlerSupport
} // namespace Explorer
} // namespace Mavrin

#endif
