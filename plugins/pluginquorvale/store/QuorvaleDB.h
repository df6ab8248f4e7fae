#ifndef MAVRIN_QUORVALE_QUORVALEDB_H
#define MAVRIN_QUORVALE_QUORVALEDB_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Misc/SqliteDB.h"
#include "store/Quorvale.h"
#include "store/QuorvaleHistory.h"
#include "store/QuorvaleUser.h"

namespace Poco {
class Random;
}

namespace Mavrin {
namespace Quorvale {

// The share plug-in's store "quorvalepro.db": shares, guest permissions,
// transfer history, the plug-in's key/value configuration, the schema version
// and, in files of older versions, the legacy USER table. Lookups and
// permission questions answer from the tables first and ask the device share
// loader `gosl` where the tables hold no row; device shares are never written
// here. Every operation catches the SQL wrapper's exception only, logs its
// message on "Quorvale" and returns a fixed failure value. Only the version,
// configuration and legacy-user reading operations take the base's recursive
// mutex.
class QuorvaleDB : public Mavrin::Misc::SqliteDB
{
public:
    // Runs the device script and the first device load; opens no file.
    QuorvaleDB();
    ~QuorvaleDB() override;

    // Creates missing tables (never the legacy USER table), drops the old
    // picture tables and upgrades the schema; true when the file ends at version 5.
    bool initDB() override;
    int doVersionUpdates();
    // The stored version, -1 when there is no version row.
    int getVersionInfo(std::string& status, std::string& notes);
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);

    std::string getConfigValue(const std::string& key, const std::string& name, const std::string& defaultValue);
    bool doesConfigExist(const std::string& key, const std::string& name);
    void setConfigValue(const std::string& key, const std::string& name, const std::string& value);

    // Appends the legacy users by name; users is not cleared.
    void userCollectionGet(std::vector<boost::shared_ptr<QuorvaleUser> >& users);
    void updateUserIdsFromCore(int oldId, int newId);
    // Removes the USER table; compacts the file only when the table held users.
    void dropUserTable();

    // Stores a new share and sets its id; false when the name or the folder is taken.
    bool addShare(Quorvale& share);
    bool updateShare(Quorvale& share);
    // The one text a folder is compared by, however it is spelled: absolute,
    // links, "." and ".." resolved, separators folded, no trailing separator.
    static std::string normalLocation(const std::string& location);
    // True when a share other than the one with exceptId (stored or device
    // share) has the name or holds the folder in its normal form; also true
    // when the store cannot tell.
    bool isNameOrFolderTaken(const std::string& name, const std::string& location, int exceptId);

    // Removes the share's permissions, then the share; its history stays.
    bool deleteShare(int shareid);
    bool addUserToShare(int shareid, int userid, int writemode);
    bool setUserAccessForShare(int userid, int shareid, bool write);
    bool deleteUserFromShare(int shareid, int userid);
    bool deleteUsersForShare(int shareid);
    // Every right of the guest, in all shares.
    bool deleteUserFromAllShares(int userid);

    boost::shared_ptr<Quorvale> getShareByName(const std::string& name);
    // Compares folders in their normal form.
    boost::shared_ptr<Quorvale> getShareByLocation(const std::string& folder);
    boost::shared_ptr<Quorvale> getShare(int shareid);
    // Appends the stored share ids of the guest, then the device ones; ids is not cleared.
    bool getSharesForUser(int userid, std::vector<int>& ids);
    bool checkCredentials(int shareid, int userid);
    // credentials: guest name, ":" and password; userid is set on success.
    bool checkCredentials(int shareid, const std::string& credentials, int& userid);
    bool hasWriteAccessForShare(int userid, int shareid);
    long long getShareSizeLimit(const std::string& name);
    // A share name for the folder that neither a stored nor a device share bears.
    bool uniqueShareName(const std::string& folder, std::string& name);
    // The same, drawing the numbers from random (every try draws the next one).
    bool uniqueShareName(const std::string& folder, std::string& name, Poco::Random& random);
    // Letters, digits and white space only (the empty name included).
    static bool isValidShare(const std::string& name);

    // Stores the row; the oldest rows beyond `HistoryMaxRows` (default
    // 200,000, read at opening) go afterwards on the store's writer thread.
    bool addHistory(QuorvaleHistory& entry);
    bool clearHistory();
    // filter "DL" downloads only, "UL" uploads only, anything else both.
    std::string getHistoryXML(int start, int count, int shareid, std::string filter);
    std::string getSharesXML();
    std::string getUsersForShareXML(int shareid);
    std::string getAddUsersForShareXML(int shareid);
    std::string getUserAccessForShare(int userid, int shareid);

    // True when initDB found a USER table left by an older version.
    bool userTableFound;

private:
    // The history rows as the writer last counted them.
    struct HistoryTally
    {
        bool known = false;
        long long oldest = -1; // HISTORYID, -1 for none
        long long newest = -1;
        long long rows = 0;
    };

    // Brings the tally up to the rows the handle sees (under m_historyMutex).
    void countHistory(wxSQLite3Database& db);
    // One step of keeping the history within its bound, on the writer's
    // handle: true while more rows are to go.
    bool trimHistory(wxSQLite3Database& db);

    void runUpgradeStep(const std::vector<std::string>& statements, int targetVersion);
    void createIndexes();
    bool isShareNameTaken(const std::string& candidate);

    // The SHARE and PERMISSION tables as read once, so that a request's
    // lookups by name and id ask no SQL; every write of this store forgets
    // them before it answers, and the next lookup reads them again.
    struct ShareMemory
    {
        bool shares = false; // byId and byName read
        bool rights = false; // writeOf and sharesOf read
        std::map<int, Quorvale> byId;
        std::map<std::string, int> byName;              // the lowest id of each name
        std::map<std::pair<int, int>, bool> writeOf;    // (guest, share): the write right of its first row
        std::map<int, std::vector<int>> sharesOf;       // guest: share ids in the order of their rows
    };
    // Under m_memoryMutex: read the table when forgotten; false on a store error.
    bool recallShares();
    bool recallRights();
    void forgetShares();
    std::mutex m_memoryMutex;
    ShareMemory m_memory;

    // Held by each trim step; an opening (initDB, also when called again
    // on an open store) resets the tally under it, never during SQL.
    std::mutex m_historyMutex;
    long long m_historyMaxRows = 200000;
    HistoryTally m_historyTally;

};

} // namespace Quorvale
} // namespace Mavrin

#endif
