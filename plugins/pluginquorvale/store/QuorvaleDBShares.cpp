// Shares, guest permissions and credentials of the share store. The tables
// answer first; the device share loader only where they hold no row.

#include <cctype>
#include <climits>
#include <cstdlib>

#include <Poco/Path.h>
#include <Poco/Random.h>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/Util/Util.h"
#include "store/OEMShareLoader.h"
#include "store/QuorvaleDB.h"
#include "store/StoreSql.h"

namespace Mavrin {
namespace Quorvale {

using StoreSql::blanks;
using StoreSql::tabs;

namespace {

// Builds a share from the current row by column name. An integer column that holds NULL reads as
// 0.
boost::shared_ptr<Quorvale> shareFromRow(wxSQLite3ResultSet& rows)
{
    return boost::shared_ptr<Quorvale>(new Quorvale(
        rows.GetInt("SHAREID", 0), rows.GetStdString("SHARENAME"), rows.GetStdString("SHARELOCATION"),
        rows.GetStdString("VIEWMODE"), rows.GetStdString("VALIDITYPERIOD"), rows.GetInt64("SHARESIZELIMIT", 0),
        rows.GetInt("VIEWSIZE", 0), rows.GetInt("THUMBSIZE", 0), rows.GetInt("ALLOWPUBLICACCESS", 0)));
}

// Name count shared by addShare and isShareNameTaken, built once on first use. The name passed in
// must already be in stored form so that it matches what addShare wrote.
const std::string& countByNameText()
{
    static const std::string text = "SELECT COUNT(*) FROM" + blanks(1) + tabs(7) + "SHARE WHERE SHARENAME='%q'";
    return text;
}

// Stored form of a share name. Inserts, updates and every count by name use it, while the memory
// lookups in getShareByName and getShareSizeLimit compare the name exactly as the caller gives it.
std::string storedName(const std::string& name)
{
    return Mavrin::Util::sanitizeString(name, false);
}

// Runs one statement that changes rows; a store error is logged and answers false.
template <typename... Args>
bool changeRows(wxSQLite3Database& db, const char* text, const Args&... args)
{
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, text, args...);
        db.ExecuteUpdate(sql);
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

} // namespace

// Fills the share memory from SHARE once; later calls reuse it until forgetShares empties it.
// Callers hold m_memoryMutex, as each caller in this file does. Both maps are built in locals and
// swapped in only after the whole query succeeds, so a failed read leaves the flag false and the
// next call tries again.
bool QuorvaleDB::recallShares()
{
    // A closed store answers nothing, as its SQL would.
    if (!isOpen())
    {
        // Resetting clears both flags, so a store that opens again reloads from its tables instead
        // of answering from old maps.
        m_memory = ShareMemory();
        return false;
    }
    if (m_memory.shares)
        return true;
    std::map<int, Quorvale> byId;
    std::map<std::string, int> byName;
    try
    {
        wxSQLite3ResultSet shares = m_db.ExecuteQuery("SELECT * FROM SHARE ORDER BY SHAREID;");
        while (shares.NextRow())
        {
            const boost::shared_ptr<Quorvale> share = shareFromRow(shares);
            byId.emplace(share->shareid, *share);
            // emplace keeps the first entry. With rows ordered by SHAREID, two rows named "Photos"
            // with ids 3 and 7 map the name to 3.
            byName.emplace(share->sharename, share->shareid);
        }
        shares.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
    m_memory.byId.swap(byId);
    m_memory.byName.swap(byName);
    m_memory.shares = true;
    return true;
}

// Loads PERMISSION into two views: writeOf, keyed by (userid, shareid) and holding whether
// WRITEMODE is 1, and sharesOf, listing each user's share ids in row order. It follows the same
// caching, locking and swap-on-success rules as recallShares.
bool QuorvaleDB::recallRights()
{
    if (!isOpen())
    {
        m_memory = ShareMemory();
        return false;
    }
    if (m_memory.rights)
        return true;
    std::map<std::pair<int, int>, bool> writeOf;
    std::map<int, std::vector<int>> sharesOf;
    try
    {
        wxSQLite3ResultSet rights =
            m_db.ExecuteQuery("SELECT SHAREID, USERID, WRITEMODE FROM PERMISSION ORDER BY rowid;");
        while (rights.NextRow())
        {
            const int shareid = rights.GetInt("SHAREID", 0);
            const int userid = rights.GetInt("USERID", 0);
            // For duplicate rows, writeOf keeps the earliest row's mode while sharesOf lists the
            // share once per row. Rows (share 4, user 9, mode 1) then (4, 9, 0) give write access
            // and ids {4, 4}.
            writeOf.emplace(std::make_pair(userid, shareid), rights.GetInt("WRITEMODE", 0) == 1);
            sharesOf[userid].push_back(shareid);
        }
        rights.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
    m_memory.writeOf.swap(writeOf);
    m_memory.sharesOf.swap(sharesOf);
    m_memory.rights = true;
    return true;
}

void QuorvaleDB::forgetShares()
{
    std::lock_guard<std::mutex> lock(m_memoryMutex);
    m_memory = ShareMemory();
}

// Refuses a share whose stored name or exact location text already appears in SHARE. On success it
// writes the new row id into share.shareid, while share.sharename keeps its unsanitized text.
bool QuorvaleDB::addShare(Quorvale& share)
{
    struct Forget
    {
        QuorvaleDB& db;
        ~Forget() { db.forgetShares(); }
    } forget{*this};
    try
    {
        const std::string name = storedName(share.sharename);
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, countByNameText().c_str(), name);
        if (m_db.ExecuteScalar(sql) >= 1)
            return false;

        // Location text is compared exactly as stored, with no normalLocation applied, so "/srv/a"
        // and "/srv/a/" count as different here.
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("SELECT SHARELOCATION FROM SHARE;");
        while (rows.NextRow())
        {
            if (rows.GetStdString("SHARELOCATION") == share.sharelocation)
            {
                rows.Finalize();
                return false;
            }
        }
        rows.Finalize();

        static const std::string insert =
            "insert into SHARE" + blanks(23) +
            "(SHARENAME, SHARELOCATION, VIEWMODE,VALIDITYPERIOD,SHARESIZELIMIT,VIEWSIZE,THUMBSIZE, ALLOWPUBLICACCESS) "
            "values" +
            blanks(23) + "('%q', '%q', '%q','%q','%lld','%d','%d', '%d');";
        StoreSql::format(sql, insert.c_str(), name, share.sharelocation, share.viewmode, share.validityperiod,
                         share.sharesizelimit, share.viewsize, share.thumbsize, share.allowpublicaccess);
        m_db.ExecuteQuery(sql).Finalize();
        // The row id SQLite assigned to the insert becomes the share's id.
        share.shareid = static_cast<int>(m_db.GetLastRowId());
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

// Rewrites every column of the row with the matching SHAREID and answers true even when no row has
// that id. No name or location is checked here; isNameOrFolderTaken does that when given this
// share's id as exceptId.
bool QuorvaleDB::updateShare(Quorvale& share)
{
    struct Forget
    {
        QuorvaleDB& db;
        ~Forget() { db.forgetShares(); }
    } forget{*this};
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql,
                         "update SHARE SET SHARENAME='%q', SHARELOCATION='%q', VIEWMODE='%q', VALIDITYPERIOD='%q', "
                         "SHARESIZELIMIT='%lld', VIEWSIZE='%d', THUMBSIZE='%d', ALLOWPUBLICACCESS='%d' "
                         "WHERE SHAREID='%d';",
                         storedName(share.sharename), share.sharelocation, share.viewmode, share.validityperiod,
                         share.sharesizelimit, share.viewsize, share.thumbsize, share.allowpublicaccess,
                         share.shareid);
        m_db.ExecuteQuery(sql).Finalize();
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

// Permission rows go first. If removing them fails, the share row is left untouched and false is
// returned; the share memory is emptied either way.
bool QuorvaleDB::deleteShare(int shareid)
{
    if (!deleteUsersForShare(shareid))
        return false;
    const bool done = changeRows(m_db, "DELETE FROM SHARE WHERE SHAREID='%d';", shareid);
    forgetShares();
    return done;
}

// Adds one PERMISSION row without looking for an existing one. A second row for the same pair
// stays in the table, and recallRights then lets the first row's mode win.
bool QuorvaleDB::addUserToShare(int shareid, int userid, int writemode)
{
    struct Forget
    {
        QuorvaleDB& db;
        ~Forget() { db.forgetShares(); }
    } forget{*this};
    try
    {
        static const std::string insert = "insert into PERMISSION" + blanks(23) + "(SHAREID, USERID,WRITEMODE) values" +
                                          blanks(23) + "('%d', '%d', '%d');";
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, insert.c_str(), shareid, userid, writemode);
        m_db.ExecuteQuery(sql).Finalize();
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

// Changes the mode of existing rows only. A pair with no row stays without access, and the call
// still answers true.
bool QuorvaleDB::setUserAccessForShare(int userid, int shareid, bool write)
{
    static const std::string update =
        "UPDATE PERMISSION SET WRITEMODE='%d' WHERE USERID='%d'" + tabs(5) + blanks(2) + "AND SHAREID='%d';";
    const bool done = changeRows(m_db, update.c_str(), write ? 1 : 0, userid, shareid);
    forgetShares();
    return done;
}

bool QuorvaleDB::deleteUserFromShare(int shareid, int userid)
{
    const bool done = changeRows(m_db, "DELETE FROM PERMISSION WHERE SHAREID='%d' AND USERID='%d';", shareid, userid);
    forgetShares();
    return done;
}

bool QuorvaleDB::deleteUsersForShare(int shareid)
{
    const bool done = changeRows(m_db, "DELETE FROM PERMISSION WHERE SHAREID='%d';", shareid);
    forgetShares();
    return done;
}

bool QuorvaleDB::deleteUserFromAllShares(int userid)
{
    const bool done = changeRows(m_db, "DELETE FROM PERMISSION WHERE USERID='%d';", userid);
    forgetShares();
    return done;
}

// Looks the given name up in the memory, which is keyed by stored names, and hands back a new
// copy. The device loader is asked only after the lock is released, and only when the tables
// loaded but hold no such name. A store that cannot be read answers null without asking the device
// loader.
boost::shared_ptr<Quorvale> QuorvaleDB::getShareByName(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(m_memoryMutex);
        if (!recallShares())
            return boost::shared_ptr<Quorvale>();
        const std::map<std::string, int>::const_iterator id = m_memory.byName.find(name);
        // A copy: callers change what they get.
        if (id != m_memory.byName.end())
            return boost::shared_ptr<Quorvale>(new Quorvale(m_memory.byId.at(id->second)));
    }
    return gosl.getShareByName(name);
}

// Reads SHARE directly instead of the memory, taking no lock. Every row's location goes through
// normalLocation, so each call resolves every stored path on disk. The first match wins, and a
// query error answers null without consulting the device loader.
boost::shared_ptr<Quorvale> QuorvaleDB::getShareByLocation(const std::string& folder)
{
    const std::string wanted = normalLocation(folder);
    try
    {
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("select * FROM SHARE;");
        while (rows.NextRow())
        {
            if (normalLocation(rows.GetStdString("SHARELOCATION")) == wanted)
            {
                boost::shared_ptr<Quorvale> share = shareFromRow(rows);
                rows.Finalize();
                return share;
            }
        }
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return boost::shared_ptr<Quorvale>();
    }
    return gosl.getShareByLocation(folder);
}

// Turns a folder path into one comparable form. Relative paths are made absolute against the
// current directory, and an existing folder is resolved by realpath. For a missing "/srv/photos/",
// the result is "/srv/photos"; "/" stays "/" because the loop keeps one character. Empty text is
// returned as is.
std::string QuorvaleDB::normalLocation(const std::string& location)
{
    if (location.empty())
        return location;
    Poco::Path path(location);
    path.makeAbsolute();
    std::string text = path.toString();
    char resolved[PATH_MAX];
    if (::realpath(text.c_str(), resolved))
        return resolved;
    // A folder that is gone: Poco::Path has already folded the separators
    // and resolved "." and "..".
    while (text.size() > 1 && text[text.size() - 1] == '/')
        text.erase(text.size() - 1);
    return text;
}

// exceptId lets an update of share 5 keep its own name and folder, because rows and device shares
// with id 5 are skipped. A store error answers true, so a failed check refuses instead of
// allowing. Tables are checked before the device loader.
bool QuorvaleDB::isNameOrFolderTaken(const std::string& name, const std::string& location, int exceptId)
{
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "SELECT COUNT(*) FROM SHARE WHERE SHARENAME='%q' AND SHAREID<>'%d';", storedName(name),
                         exceptId);
        if (m_db.ExecuteScalar(sql) >= 1)
            return true;
        const std::string wanted = normalLocation(location);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("SELECT SHAREID, SHARELOCATION FROM SHARE;");
        while (rows.NextRow())
        {
            if (rows.GetInt("SHAREID", 0) != exceptId && normalLocation(rows.GetStdString("SHARELOCATION")) == wanted)
            {
                rows.Finalize();
                return true;
            }
        }
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return true;
    }
    boost::shared_ptr<Quorvale> device = gosl.getShareByName(name);
    if (device && device->shareid != exceptId)
        return true;
    device = gosl.getShareByLocation(location);
    return device && device->shareid != exceptId;
}

// Same memory-then-device order as getShareByName, looked up by id.
boost::shared_ptr<Quorvale> QuorvaleDB::getShare(int shareid)
{
    {
        std::lock_guard<std::mutex> lock(m_memoryMutex);
        if (!recallShares())
            return boost::shared_ptr<Quorvale>();
        const std::map<int, Quorvale>::const_iterator share = m_memory.byId.find(shareid);
        if (share != m_memory.byId.end())
            return boost::shared_ptr<Quorvale>(new Quorvale(share->second));
    }
    return gosl.getShareByID(shareid);
}

// Appends to ids without clearing it: table ids first, then whatever the device loader adds. It
// answers false only when permissions cannot be loaded, and then ids is left as it was.
bool QuorvaleDB::getSharesForUser(int userid, std::vector<int>& ids)
{
    {
        std::lock_guard<std::mutex> lock(m_memoryMutex);
        if (!recallRights())
            return false;
        const std::map<int, std::vector<int>>::const_iterator own = m_memory.sharesOf.find(userid);
        if (own != m_memory.sharesOf.end())
            ids.insert(ids.end(), own->second.begin(), own->second.end());
    }
    gosl.getSharesForUser(userid, ids);
    return true;
}

// Any permission row grants access, whatever its mode. Ids of 0 or below are refused before the
// store is touched.
bool QuorvaleDB::checkCredentials(int shareid, int userid)
{
    if (userid <= 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_memoryMutex);
        if (!recallRights())
            return false;
        if (m_memory.writeOf.count(std::make_pair(userid, shareid)))
            return true;
    }
    return gosl.checkCredentials(shareid, userid);
}

// Expects "name:password", split at the first colon. "guest: pw " gives name "guest" and password
// "pw", because only the password is trimmed, so a password may itself contain colons. userid is
// written only on success.
bool QuorvaleDB::checkCredentials(int shareid, const std::string& credentials, int& userid)
{
    if (credentials.empty())
        return false;
    const std::string::size_type colon = credentials.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string name = credentials.substr(0, colon);
    const std::string password = Mavrin::Util::trim(credentials.substr(colon + 1));
    if (name.empty() || password.empty())
        return false;
    const int guestId = Mavrin::API::GuestUserManager::getGuestUserID(name, password);
    if (guestId < 1)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_memoryMutex);
        if (!recallRights())
            return false;
        if (m_memory.writeOf.count(std::make_pair(guestId, shareid)))
        {
            userid = guestId;
            return true;
        }
    }
    if (!gosl.checkCredentials(shareid, guestId))
        return false;
    userid = guestId;
    return true;
}

bool QuorvaleDB::hasWriteAccessForShare(int userid, int shareid)
{
    {
        std::lock_guard<std::mutex> lock(m_memoryMutex);
        if (!recallRights())
            return false;
        // A stored row decides, even against a device configuration that grants writing.
        const std::map<std::pair<int, int>, bool>::const_iterator right =
            m_memory.writeOf.find(std::make_pair(userid, shareid));
        if (right != m_memory.writeOf.end())
            return right->second;
    }
    // The device loader answers with text, and only exactly "1" grants writing.
    return gosl.getUserAccessForShare(userid, shareid) == "1";
}

// Reads only the tables. A name known just to the device loader, an unknown name and an unreadable
// store all answer 0.
long long QuorvaleDB::getShareSizeLimit(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_memoryMutex);
    if (!recallShares())
        return 0;
    const std::map<std::string, int>::const_iterator id = m_memory.byName.find(name);
    return id == m_memory.byName.end() ? 0 : m_memory.byId.at(id->second).sharesizelimit;
}

// Store exceptions pass to the caller; uniqueShareName catches them.
bool QuorvaleDB::isShareNameTaken(const std::string& candidate)
{
    wxSQLite3StatementBuffer sql;
    StoreSql::format(sql, countByNameText().c_str(), storedName(candidate));
    if (m_db.ExecuteScalar(sql) >= 1)
        return true;
    return static_cast<bool>(gosl.getShareByName(candidate));
}

bool QuorvaleDB::uniqueShareName(const std::string& folder, std::string& name)
{
    // One generator for all tries: generators seeded per try from the clock
    // draw the same number within a second and would spin until it turns.
    Poco::Random random(256);
    // The seeded generator goes to the three-argument overload, which also accepts a caller's own
    // generator.
    random.seed();
    return uniqueShareName(folder, name, random);
}

// The first try uses the folder's base name alone when it is usable; every later try, or the first
// when it is not, appends a random number. "/srv/trip.v2" tries "trip" first, since the base name
// drops the extension. "/srv/Photos-old" and a path ending in "/" give candidates of digits only.
// The returned name is unsanitized; isShareNameTaken compares its stored form.
bool QuorvaleDB::uniqueShareName(const std::string& folder, std::string& name, Poco::Random& random)
{
    const std::string base = Poco::Path(folder).getBaseName();
    try
    {
        for (int attempt = 1;; ++attempt)
        {
            // A base of blanks alone would be stored as an empty name that no address reaches.
            std::string candidate = isValidShare(base) && !storedName(base).empty() ? base : std::string();
            if (attempt > 1 || candidate.empty())
                candidate += std::to_string(random.next());
            if (!isShareNameTaken(candidate))
            {
                name = candidate;
                return true;
            }
        }
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

// Accepts only letters, digits and whitespace, byte by byte, as the C library classifies them.
// Empty text passes because the loop never runs, which is why uniqueShareName also checks the
// stored form.
bool QuorvaleDB::isValidShare(const std::string& name)
{
    for (const char c : name)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && !std::isspace(byte))
            return false;
    }
    return true;
}

} // namespace Quorvale
} // namespace Mavrin
