/*
 * Reads the device's share list from the Nuvelle.xml file in the working directory and answers
 * share and guest queries from it. Every query first calls load, which compares the file's
 * modification time with lastLoadTime and parses again only when it changed, rebuilding shares
 * from each item element. Each item becomes a share that cannot be edited or deleted, whose id is
 * a CRC32 of its path and name, plus a list of user names with a right of 0 (read) or 1 (write).
 * Names are matched to the core's guest accounts only at query time, so a name without a guest
 * account grants nothing.
 */
#include "store/OEMShareLoader1.h"

#include <fstream>
#include <sstream>

#include <tinyxml.h>

#include <Poco/Checksum.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>

#include "Mavrin/API/GuestUserManager.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

const char* const kConfigFile = "Nuvelle.xml";

// Text of the first child element of that name; false when it is missing or empty.
bool childText(TiXmlElement* parent, const char* name, std::string& text)
{
    // An element that is present but empty has no text, so it counts as missing; an item with an
    // empty name or path is skipped.
    TiXmlElement* child = parent->FirstChildElement(name);
    if (!child || !child->GetText())
        return false;
    text = child->GetText();
    return true;
}

std::string joinNames(const std::set<std::string>& names)
{
    // Trace text only: each name followed by a comma, e.g. the set {a, b} gives a,b, with a
    // trailing comma.
    std::string joined;
    for (const std::string& name : names)
        joined += name + ",";
    return joined;
}

// The core's guest user of that name, null when the device user has no guest account.
boost::shared_ptr<Mavrin::Data::GuestUser> guestNamed(const std::string& name)
{
    const int guestId = Mavrin::API::GuestUserManager::getGuestUserID(name);
    // Ids below 1 mean the name has no guest account.
    if (guestId < 1)
        return boost::shared_ptr<Mavrin::Data::GuestUser>();
    return Mavrin::API::GuestUserManager::guestUserGet(guestId);
}

bool listsName(const ShareData& data, const std::string& name)
{
    for (const auto& user : data.users)
        if (user.first == name)
            return true;
    return false;
}

} // namespace

OEMShareLoader1::OEMShareLoader1() : lastLoadTime(0) {}

OEMShareLoader1::~OEMShareLoader1() {}

bool OEMShareLoader1::load()
{
    // Asked on every request: the text of a trace line is only built when tracing is on.
    Poco::Logger& logger = Mavrin::Quorvale::logger();
    auto trace = [&logger](const char* text) {
        if (logger.trace())
            logger.trace(std::string("load") + text);
    };
    trace("");

    long long modified = 0;
    try
    {
        // A relative name: the file is looked up in the process's working directory.
        Poco::File file(kConfigFile);
        // One look at the file when it is there, as it nearly always is.
        try
        {
            modified = file.getLastModified().utcTime();
        }
        catch (const Poco::FileException&)
        {
            trace("Nuvelle.xml doesn't exist, recreating...");
            // A missing file is regenerated first; only if it still does not exist does the load
            // fail, leaving the shares from the last load in place.
            recreateShares();
            if (!file.exists())
            {
                trace("Nuvelle.xml doesn't exist. Load Failed");
                return false;
            }
            modified = file.getLastModified().utcTime();
        }
        // lastLoadTime starts at 0, so the first call always parses unless the stamp is 0 itself;
        // an unchanged stamp keeps the shares already held.
        if (modified == lastLoadTime)
        {
            trace(" XML File Not Changed ");
            return true;
        }
    }
    catch (...)
    {
        // This also catches a failure inside recreateShares; the shares held stay untouched.
        trace(" Exception when reading Nuvelle.xml");
        return false;
    }

    Poco::LogStream log(logger);
    try
    {
        // Cleared before reading, so a file that cannot be opened or parsed leaves no shares; the
        // stamp is not recorded, so the next query tries again.
        shares.clear();
        std::ifstream in(kConfigFile, std::ios::in | std::ios::binary);
        if (!in)
            return false;
        std::string content;
        Poco::StreamCopier::copyToString(in, content, 8192);

        TiXmlDocument document;
        document.Parse(content.c_str(), 0, TIXML_ENCODING_UTF8);
        // The root element's name is not checked; items are taken from its nuvelle child.
        TiXmlElement* root = document.RootElement();
        if (document.Error() || !root)
            return false;

        TiXmlElement* nuvelle = root->FirstChildElement("nuvelle");
        // Without a nuvelle element the file loads as holding no shares and its stamp is still
        // recorded.
        if (nuvelle)
        {
            for (TiXmlElement* item = nuvelle->FirstChildElement("item"); item;
                 item = item->NextSiblingElement("item"))
                loadItem(item, log);
        }
    }
    catch (...)
    {
        // The shares read so far stay usable; the unchanged stamp makes the next query read the file again.
        return true;
    }
    lastLoadTime = modified;
    return true;
}

void OEMShareLoader1::loadItem(TiXmlElement* item, Poco::LogStream& log)
{
    std::string name;
    std::string path;
    if (!childText(item, "name", name) || !childText(item, "path", path))
        return;
    std::string readText;
    std::string writeText;
    std::string invalidText;
    childText(item, "read_list", readText);
    childText(item, "write_list", writeText);
    childText(item, "invalid_users", invalidText);

    // Invalid users are removed from both lists, and a user on both lists is kept only as a
    // writer; e.g. read x#a,x#b, write x#b, invalid x#c gives readers {a} and writers {b}.
    std::set<std::string> invalid;
    readList(invalidText, invalid);
    std::set<std::string> listed;
    readList(writeText, listed);
    std::set<std::string> writers;
    for (const std::string& user : listed)
        if (!invalid.count(user))
            writers.insert(user);
    listed.clear();
    readList(readText, listed);
    std::set<std::string> readers;
    for (const std::string& user : listed)
        if (!invalid.count(user) && !writers.count(user))
            readers.insert(user);

    // The id depends only on the path followed by the name, so a share keeps its id across
    // reloads; the 32-bit sum is cast to int and may be negative.
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(path + name);
    // With no reader or writer left, e.g. lists absent or every name invalid, the share is public
    // and gets no user list.
    const bool isPublic = readers.empty() && writers.empty();

    ShareData data;
    data.share.reset(new Quorvale(static_cast<int>(crc.checksum()), name, path, "", "", 0, 0, 1, isPublic ? 1 : 0));
    data.share->setAllowEdit(false);
    data.share->setAllowDelete(false);

    log.trace() << "-- Start Loading: " << path << std::endl;
    if (!isPublic)
    {
        log.trace() << " Read: " << joinNames(readers) << std::endl;
        log.trace() << " Write: " << joinNames(writers) << std::endl;
        // Readers are listed before writers, each set in name order.
        for (const std::string& user : readers)
            data.users.push_back(std::make_pair(user, 0));
        for (const std::string& user : writers)
            data.users.push_back(std::make_pair(user, 1));
    }
    shares.push_back(data);
    log.trace() << "-- End Loading: " << path << std::endl;
}

void OEMShareLoader1::readList(const std::string& text, std::set<std::string>& names)
{
    // Entries are comma-separated and trimmed; pieces after a second # are ignored.
    Poco::StringTokenizer entries(text, ",", Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& entry : entries)
    {
        // The part before "#" is the device's own notation; only the user or group after it counts.
        Poco::StringTokenizer pieces(entry, "#", Poco::StringTokenizer::TOK_TRIM);
        // An entry without # or with nothing after it is dropped.
        if (pieces.count() < 2 || pieces[1].empty())
            continue;
        const std::string& who = pieces[1];
        // A name starting with @ expands to the members of that group through getGroupUsers; the
        // name nobody is never added.
        if (who[0] == '@')
        {
            std::vector<std::string> members;
            getGroupUsers(who.substr(1), members);
            names.insert(members.begin(), members.end());
        }
        else if (who != "nobody")
        {
            names.insert(who);
        }
    }
}

ShareData* OEMShareLoader1::findShare(int shareid)
{
    // The pointer lives in shares and goes stale at the next load that clears it, so it must be
    // used before another query runs.
    for (ShareData& data : shares)
        if (data.share->shareid == shareid)
            return &data;
    return nullptr;
}

boost::shared_ptr<Quorvale> OEMShareLoader1::getShareByID(int shareid)
{
    // The result of load is ignored, so a failed load answers from whatever shares are held,
    // possibly none.
    load();
    ShareData* data = findShare(shareid);
    return data ? data->share : boost::shared_ptr<Quorvale>();
}

boost::shared_ptr<Quorvale> OEMShareLoader1::getShareByName(const std::string& name)
{
    load();
    for (const ShareData& data : shares)
        if (data.share->sharename == name)
            return data.share;
    return boost::shared_ptr<Quorvale>();
}

boost::shared_ptr<Quorvale> OEMShareLoader1::getShareByLocation(const std::string& folder)
{
    load();
    for (const ShareData& data : shares)
        if (data.share->sharelocation == folder)
            return data.share;
    return boost::shared_ptr<Quorvale>();
}

std::string OEMShareLoader1::getUserAccessForShare(int userid, int shareid)
{
    load();
    for (const ShareData& data : shares)
    {
        if (data.share->shareid != shareid)
            continue;
        for (const auto& user : data.users)
        {
            // Each listed name is mapped to its guest id on every call; names without an account
            // (id below 1) never match, even for a userid of 0.
            const int guestId = Mavrin::API::GuestUserManager::getGuestUserID(user.first);
            if (guestId > 0 && guestId == userid)
                return user.second == 1 ? "1" : "0";
        }
    }
    return "0";
}

bool OEMShareLoader1::checkCredentials(int shareid, int userid)
{
    load();
    for (const ShareData& data : shares)
    {
        if (data.share->shareid != shareid)
            continue;
        // True when the guest with userid exists and its name is on the share's list with either
        // right; public shares have no list, so they always give false here.
        boost::shared_ptr<Mavrin::Data::GuestUser> guest = Mavrin::API::GuestUserManager::guestUserGet(userid);
        if (guest && listsName(data, guest->getName()))
            return true;
    }
    return false;
}

void OEMShareLoader1::getSharesForUser(int userid, std::vector<int>& ids)
{
    load();
    boost::shared_ptr<Mavrin::Data::GuestUser> guest = Mavrin::API::GuestUserManager::guestUserGet(userid);
    if (!guest)
        return;
    // Appends to ids without clearing it; public shares are never listed.
    for (const ShareData& data : shares)
        if (listsName(data, guest->getName()))
            ids.push_back(data.share->shareid);
}

void OEMShareLoader1::getUserPermissions(std::set<int>& ids, int shareid)
{
    load();
    ShareData* data = findShare(shareid);
    if (!data)
        return;
    // Inserts the guest ids of listed names into ids without clearing it; names without a guest
    // account are skipped.
    for (const auto& user : data->users)
    {
        boost::shared_ptr<Mavrin::Data::GuestUser> guest = guestNamed(user.first);
        if (guest)
            ids.insert(guest->getId());
    }
}

std::string OEMShareLoader1::getUsersForShareXML(int shareid)
{
    load();
    ShareData* data = findShare(shareid);
    if (!data)
        return "";
    std::string xml;
    // The guests' XML is concatenated without an enclosing element; an unknown share and one
    // without matching guests both give an empty string.
    for (const auto& user : data->users)
    {
        boost::shared_ptr<Mavrin::Data::GuestUser> guest = guestNamed(user.first);
        if (guest)
            xml += guest->toXML();
    }
    return xml;
}

} // namespace Quorvale
} // namespace Mavrin
