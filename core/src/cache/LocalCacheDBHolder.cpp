#include "Mavrin/System/LocalCacheDBHolder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include <boost/weak_ptr.hpp>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "Mavrin/Exception.h"
#include "Mavrin/System/Settings.h"
#include "cache/PictureCacheStore.h"

namespace Mavrin {
namespace System {

namespace {

const long long kDefaultMaxBytes = 256LL * 1024 * 1024;
const char* const kFileName = "picturecache.db";

std::atomic<long long> maxBytesOverride(0);

std::mutex storesMutex;
// By file path, so that every holder of one app root shares one store, while
// tests that move the app root get a fresh one; a store lives while any
// folder's cache still uses it.
std::map<std::string, boost::weak_ptr<PictureCacheStore>> stores;
// The store used last stays open between requests: opening one runs its
// schema and prepares its statements, closing the last connection
// checkpoints its log, both far dearer than the lookup a request wants.
boost::shared_ptr<PictureCacheStore> lastUsed;

boost::shared_ptr<PictureCacheStore> storeFor(const std::string& coreDir)
{
    std::string path = Poco::Path(coreDir).makeDirectory().setFileName(kFileName).toString();
    std::lock_guard<std::mutex> lock(storesMutex);
    for (auto entry = stores.begin(); entry != stores.end();)
    {
        if (entry->second.expired())
            entry = stores.erase(entry);
        else
            ++entry;
    }
    boost::shared_ptr<PictureCacheStore> store = stores[path].lock();
    if (store)
    {
        lastUsed = store;
        return store;
    }

    Poco::File dir(coreDir);
    if (!dir.exists())
    {
        dir.createDirectories();
        // The core's stores are private to the server's account.
        ::chmod(coreDir.c_str(), 0700);
    }
    store.reset(new PictureCacheStore(path));
    stores[path] = store;
    lastUsed = store;
    return store;
}

bool isExistingDirectory(const std::string& folder)
{
    struct stat info;
    return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// Read on every add, so a changed setting takes effect without a restart.
long long pictureCacheMaxBytes()
{
    long long forced = maxBytesOverride.load();
    if (forced > 0)
        return forced;
    std::string text = Mavrin::Settings().getString("PictureCacheBytes", "");
    if (text.empty())
        return kDefaultMaxBytes;
    char* end = 0;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value <= 0)
        return kDefaultMaxBytes;
    return value;
}

LocalCacheDBHolder::LocalCacheDBHolder() {}

boost::shared_ptr<MavrinCacheDB> LocalCacheDBHolder::GetCacheDB(const std::string& folder)
{
    if (!isExistingDirectory(folder))
        return boost::shared_ptr<MavrinCacheDB>();
    try
    {
        boost::shared_ptr<PictureCacheStore> store = storeFor(Mavrin::Settings().coreDataDir());
        // One spelling per folder, with or without a trailing separator.
        Poco::Path folderPath(folder);
        if (folderPath.isRelative())
            folderPath.makeAbsolute();
        std::string folderKey = folderPath.makeDirectory().toString();
        return boost::shared_ptr<MavrinCacheDB>(new MavrinCacheDB(store, folderKey));
    }
    catch (const Mavrin::Exception& e)
    {
        Poco::Logger::get("PictureCache").error(e.message());
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("PictureCache").error("Picture cache unavailable: " + e.displayText());
    }
    return boost::shared_ptr<MavrinCacheDB>();
}

void LocalCacheDBHolder::setMaxBytes(long long bytes)
{
    maxBytesOverride.store(bytes > 0 ? bytes : 0);
}

} // namespace System
} // namespace Mavrin
