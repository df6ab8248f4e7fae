// Transfer history and the XML lists of the owner's pages. A list that meets
// an SQL error keeps what it had and is closed with its end tag.

#include <algorithm>
#include <set>

#include "Mavrin/API/GuestUserManager.h"
#include "store/OEMShareLoader.h"
#include "store/QuorvaleDB.h"
#include "store/StoreSql.h"

namespace Mavrin {
namespace Quorvale {

using StoreSql::blanks;
using StoreSql::tabs;

bool QuorvaleDB::addHistory(QuorvaleHistory& entry)
{
    // A history row is written on the request's path: it survives a killed
    // process without a disk sync of its own; the shares' and rights' next
    // write syncs it with them. On the lane, the rows of one turn share a commit;
    // an upload's answer waits for it, a download's row is a log line and
    // its answer does not.
    try
    {
        static const std::string insert =
            "insert into HISTORY" + blanks(23) +
            "(SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME,ISUPLOAD) values" + blanks(23) +
            "(?1, ?2, ?3, ?4, ?5, ?6, ?7);";
        executeRelaxed(insert, {std::to_string(entry.shareid), StoreSql::argument(entry.sharelocation),
                                StoreSql::argument(entry.date), std::to_string(entry.filesize),
                                std::to_string(entry.userid), StoreSql::argument(entry.username),
                                entry.isupload ? "1" : "0"},
                       entry.isupload);
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

namespace {

// Rows removed per step: a step holds the writer for milliseconds only.
const int kTrimBatch = 500;

long long firstValue(wxSQLite3Database& db, const char* sql)
{
    wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
    const long long value = rows.NextRow() ? rows.GetInt64(0, -1) : -1;
    rows.Finalize();
    return value;
}

} // namespace

void QuorvaleDB::countHistory(wxSQLite3Database& db)
{
    HistoryTally& tally = m_historyTally;
    const long long oldest = firstValue(db, "SELECT min(HISTORYID) FROM HISTORY;");
    const long long newest = firstValue(db, "SELECT max(HISTORYID) FROM HISTORY;");
    if (!tally.known || oldest != tally.oldest || newest < tally.newest)
    {
        tally.rows = firstValue(db, "SELECT count(*) FROM HISTORY;");
    }
    else if (newest > tally.newest)
    {
        wxSQLite3Statement added = db.PrepareStatement("SELECT count(*) FROM HISTORY WHERE HISTORYID > ?1;");
        added.Bind(1, tally.newest);
        wxSQLite3ResultSet count = added.ExecuteQuery();
        tally.rows += count.NextRow() ? count.GetInt64(0, 0) : 0;
        count.Finalize();
    }
    tally.known = true;
    tally.oldest = oldest;
    tally.newest = newest;
}

// Counted once per opening (and again after rows went that no trim removed,
// as by clearHistory); afterwards only the rows added since are counted. Ids
// only grow, so the oldest rows are those with the smallest ids. The count
// alone takes no write lock, so within the bound no other writer waits.
bool QuorvaleDB::trimHistory(wxSQLite3Database& db)
{
    std::lock_guard<std::mutex> lock(m_historyMutex);
    HistoryTally& tally = m_historyTally;
    try
    {
        db.ExecuteUpdate("BEGIN;");
        countHistory(db);
        db.ExecuteUpdate("COMMIT;");
        if (tally.rows <= m_historyMaxRows)
            return false;
        // Counted again under the write lock, so no other write comes between the count and the removal.
        db.ExecuteUpdate("BEGIN IMMEDIATE;");
        countHistory(db);
        bool more = false;
        if (tally.rows > m_historyMaxRows)
        {
            wxSQLite3Statement trim = db.PrepareStatement(
                "DELETE FROM HISTORY WHERE HISTORYID IN (SELECT HISTORYID FROM HISTORY ORDER BY HISTORYID LIMIT ?1);");
            trim.Bind(1, std::min<long long>(tally.rows - m_historyMaxRows, kTrimBatch));
            tally.rows -= trim.ExecuteUpdate();
            tally.oldest = firstValue(db, "SELECT min(HISTORYID) FROM HISTORY;");
            more = tally.rows > m_historyMaxRows;
        }
        db.ExecuteUpdate("COMMIT;");
        return more;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        tally.known = false;
        try
        {
            db.ExecuteUpdate("ROLLBACK;");
        }
        catch (wxSQLite3Exception&)
        {
        }
        return false;
    }
}

bool QuorvaleDB::clearHistory()
{
    try
    {
        m_db.ExecuteUpdate("DELETE FROM HISTORY;");
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

std::string QuorvaleDB::getHistoryXML(int start, int count, int shareid, std::string filter)
{
    // Only numbers and fixed words go into these two texts, never request text.
    std::string condition = "WHERE 1=1 ";
    if (shareid != -1)
        condition += "AND SHAREID='" + std::to_string(shareid) + "' ";
    if (filter == "DL")
        condition += "AND ISUPLOAD=0";
    else if (filter == "UL")
        condition += "AND ISUPLOAD=1";
    const std::string limit = "LIMIT " + std::to_string(start) + ", " + std::to_string(count);

    std::string xml = "<histories>";
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "select COUNT(*) FROM HISTORY %s;", condition);
        const int total = m_db.ExecuteScalar(sql);
        xml += "<meta><totalrecords>" + std::to_string(total) + "</totalrecords></meta>";

        StoreSql::format(sql, "select * FROM HISTORY %s ORDER BY DATE DESC %s;", condition, limit);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
        while (rows.NextRow())
        {
            QuorvaleHistory entry(rows.GetInt("SHAREID", 0), rows.GetStdString("SHARELOCATION"),
                                  rows.GetInt64("FILESIZE", 0), rows.GetStdString("DATE"), rows.GetInt("USERID", 0),
                                  rows.GetStdString("USERNAME"), rows.GetInt("ISUPLOAD", 0) != 0);
            xml += entry.toXML();
        }
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
    return xml + "</histories>";
}

std::string QuorvaleDB::getSharesXML()
{
    std::string xml = "<shares>";
    try
    {
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("select * FROM SHARE ORDER BY SHAREID DESC;");
        while (rows.NextRow())
        {
            Quorvale share(rows.GetInt("SHAREID", 0), rows.GetStdString("SHARENAME"),
                           rows.GetStdString("SHARELOCATION"), rows.GetStdString("VIEWMODE"),
                           rows.GetStdString("VALIDITYPERIOD"), rows.GetInt64("SHARESIZELIMIT", 0),
                           rows.GetInt("VIEWSIZE", 0), rows.GetInt("THUMBSIZE", 0),
                           rows.GetInt("ALLOWPUBLICACCESS", 0));
            xml += share.toXML(false);
        }
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return xml + "</shares>";
    }
    gosl.load();
    for (ShareData& device : gosl.shares)
        xml += device.share->toXML(false);
    return xml + "</shares>";
}

std::string QuorvaleDB::getUsersForShareXML(int shareid)
{
    std::string xml = "<users>";
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "select * FROM PERMISSION WHERE SHAREID='%d';", shareid);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
        bool anyRow = false;
        while (rows.NextRow())
        {
            anyRow = true;
            boost::shared_ptr<Mavrin::Data::GuestUser> guest =
                Mavrin::API::GuestUserManager::guestUserGet(rows.GetInt("USERID", 0));
            if (guest)
                xml += guest->toXML();
        }
        rows.Finalize();
        // Rows whose guests are all gone list nobody; the loader speaks only for shares without rows.
        if (!anyRow)
            xml += gosl.getUsersForShareXML(shareid);
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
    return xml + "</users>";
}

std::string QuorvaleDB::getAddUsersForShareXML(int shareid)
{
    std::string xml = "<users>";
    try
    {
        std::set<int> taken;
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "select * FROM PERMISSION WHERE SHAREID='%d';", shareid);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
        while (rows.NextRow())
            taken.insert(rows.GetInt("USERID", 0));
        rows.Finalize();
        if (taken.empty())
            gosl.getUserPermissions(taken, shareid);
        for (const boost::shared_ptr<Mavrin::Data::GuestUser>& guest :
             Mavrin::API::GuestUserManager::guestUserCollectionGet())
        {
            if (guest && !taken.count(guest->getId()))
                xml += guest->toXML();
        }
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        xml = "<users>";
    }
    return xml + "</users>";
}

std::string QuorvaleDB::getUserAccessForShare(int userid, int shareid)
{
    std::string xml = "<user>";
    if (userid != 0 && shareid != 0)
    {
        try
        {
            static const std::string query = "select WRITEMODE FROM PERMISSION WHERE USERID='%d'" + blanks(1) +
                                             tabs(5) + blanks(2) + "AND SHAREID='%d';";
            wxSQLite3StatementBuffer sql;
            StoreSql::format(sql, query.c_str(), userid, shareid);
            wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
            std::string writemode;
            const bool stored = rows.NextRow();
            if (stored)
                writemode = rows.GetStdString("WRITEMODE");
            rows.Finalize();
            if (!stored)
                writemode = gosl.getUserAccessForShare(userid, shareid);
            xml += "<access><writemode>" + writemode + "</writemode></access>";
        }
        catch (wxSQLite3Exception& e)
        {
            StoreSql::logError(e);
            xml += "<access><writemode>0</writemode></access>";
        }
    }
    return xml + "</user>";
}

} // namespace Quorvale
} // namespace Mavrin
