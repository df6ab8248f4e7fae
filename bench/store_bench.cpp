// Share store figures: history pages and counts over 1,000,000 rows, share
// lookups and the owner's share list over 10,000 stored and 100 device
// shares. Prints milliseconds (median of several runs); never fails on a time.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "Mavrin/System/Settings.h"
#include "store/OEMShareLoader.h"
#include "store/QuorvaleDB.h"

namespace {

// Share ids for history rows are drawn from 1 to kHistoryShares, so share 42, used below, is among
// them.
const int kHistoryRows = 1000000;
const int kHistoryShares = 100;
const int kStoredShares = 10000;
const int kDeviceShares = 100;

struct Figure
{
    double wallMs;
    double cpuMs;
    double bestMs;
};

// Only the calling thread's CPU time: time spent waiting or on other threads is not in it.
double threadCpuMs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Median wall time and median CPU time of the calling thread; on a busy
// machine the CPU time tells what the work itself costs.
Figure medianMs(const std::function<void()>& run, int repeats)
{
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < repeats; ++i)
    {
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        run();
        walls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpus.push_back(threadCpuMs() - cpuStart);
    }
    // The two lists are sorted separately, so the median CPU time need not come from the same run
    // as the median wall time. repeats must be at least 1. With 41 repeats, index 20 is the middle
    // run, and front() after the sort is the fastest wall time.
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return Figure{walls[walls.size() / 2], cpus[cpus.size() / 2], walls.front()};
}

void print(const char* what, Figure figure)
{
    std::printf("  %-50s %9.3f ms median %9.3f ms cpu %9.3f ms best\n", what, figure.wallMs, figure.cpuMs,
                figure.bestMs);
}

void print(const char* what, double ms)
{
    std::printf("  %-54s %10.3f ms wall\n", what, ms);
}

// Gives seconds after a fixed base as UTC text "YYYY-MM-DD HH:MM:SS". In this fixed-width form
// text order equals time order, so ORDER BY DATE on the text sorts by time.
std::string sortableDate(long long second)
{
    const long long base = 1600000000;
    std::time_t t = static_cast<std::time_t>(base + second);
    std::tm parts;
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

void fillHistory(const std::string& path)
{
    wxSQLite3Database db;
    db.Open(path);
    db.Begin();
    wxSQLite3Statement insert = db.PrepareStatement(
        "insert into HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) values (?, ?, ?, ?, ?, ?, ?);");
    // A fixed seed, so every run fills the same rows.
    std::mt19937 random(42);
    for (int row = 0; row < kHistoryRows; ++row)
    {
        // Share ids run from 1 to 100, about 10,000 rows per share.
        const int share = static_cast<int>(random() % kHistoryShares) + 1;
        insert.Bind(1, share);
        insert.Bind(2, "/data/share" + std::to_string(share) + "/file" + std::to_string(row) + ".jpg");
        // Dates spread over 100,000,000 seconds past the base in random order, so the date order
        // is not the insert order.
        insert.Bind(3, sortableDate(static_cast<long long>(random() % 100000000)));
        insert.Bind(4, static_cast<long long>(random() % 10000000));
        insert.Bind(5, static_cast<int>(random() % 50) + 1);
        insert.Bind(6, "guest" + std::to_string(random() % 50));
        // One row in three (rows 0, 3, 6, ...) is an upload.
        insert.Bind(7, row % 3 == 0 ? 1 : 0);
        insert.ExecuteUpdate();
        // Reset lets the same prepared statement take the next row's bindings.
        insert.Reset();
    }
    insert.Finalize();
    // All the inserts commit in the single transaction begun above.
    db.Commit();
}

void fillShares(const std::string& path)
{
    wxSQLite3Database db;
    db.Open(path);
    db.Begin();
    wxSQLite3Statement insert = db.PrepareStatement(
        "insert into SHARE (SHARENAME, SHARELOCATION, VIEWMODE, VALIDITYPERIOD, SHARESIZELIMIT, VIEWSIZE, THUMBSIZE, "
        "ALLOWPUBLICACCESS) values (?, ?, 'list', '', 0, 0, 1, 0);");
    // Names run from "Share 0" to "Share 9999", so "Share 9876", looked up below, exists.
    for (int i = 0; i < kStoredShares; ++i)
    {
        insert.Bind(1, "Share " + std::to_string(i));
        insert.Bind(2, "/data/shares/folder" + std::to_string(i));
        insert.ExecuteUpdate();
        insert.Reset();
    }
    insert.Finalize();
    db.Commit();
}

void writeDeviceShares(const std::string& folder)
{
    std::string xml = "<config><nuvelle>";
    for (int i = 0; i < kDeviceShares; ++i)
        xml += "<item><name>Device " + std::to_string(i) + "</name><path>/mnt/device/" + std::to_string(i) +
               "</path><read_list>r#guest" + std::to_string(i) + "</read_list><write_list></write_list>"
               "<invalid_users></invalid_users></item>";
    xml += "</nuvelle></config>";
    // Written into the folder that main has made the working directory. If the file cannot be
    // opened, the bench goes on without device shares.
    FILE* out = std::fopen((folder + "/Nuvelle.xml").c_str(), "wb");
    if (!out)
        return;
    std::fwrite(xml.data(), 1, xml.size(), out);
    std::fclose(out);
}

// A file in steady use has its write-ahead log folded back into it.
void checkpoint(const std::string& path)
{
    wxSQLite3Database db;
    db.Open(path);
    // TRUNCATE copies the log into the file and cuts the log to zero bytes, so later reads do not
    // go through it.
    db.ExecuteQuery("PRAGMA wal_checkpoint(TRUNCATE);").Finalize();
}

void printPlan(wxSQLite3Database& db, const std::string& sql)
{
    // Column 3 of each plan row is SQLite's detail text, which shows, for example, whether a scan
    // uses an index.
    wxSQLite3ResultSet rows = db.ExecuteQuery("EXPLAIN QUERY PLAN " + sql);
    while (rows.NextRow())
        std::printf("    plan: %s\n", rows.GetStdString(3).c_str());
}

void dropIndexes(const std::string& path)
{
    wxSQLite3Database db;
    db.Open(path);
    std::vector<std::string> names;
    // Only indexes with SQL text: those SQLite makes itself for UNIQUE or PRIMARY KEY have none
    // and cannot be dropped.
    wxSQLite3ResultSet rows = db.ExecuteQuery("select name from sqlite_master where type='index' and sql is not null;");
    while (rows.NextRow())
        names.push_back(rows.GetStdString(0));
    // The names are gathered and the result set finalized first, because SQLite refuses a DROP
    // while a statement is still reading on the connection.
    rows.Finalize();
    for (const std::string& name : names)
        db.ExecuteUpdate("DROP INDEX " + name + ";");
}

// The store with its own handle reachable, to time the count statement alone.
class BenchStore : public Mavrin::Quorvale::QuorvaleDB
{
public:
    // m_db is the store's own connection, so the count statements run on the same handle and file
    // as the store's pages.
    wxSQLite3Database& handle() { return m_db; }
};

void historyFigures(BenchStore& store)
{
    wxSQLite3Database& db = store.handle();
    const int repeats = 41;
    // The plans are printed first, so the timings can be read against whether an index served the
    // count, the all-shares page and the one-share page.
    printPlan(db, "select COUNT(*) FROM HISTORY WHERE 1=1 ;");
    printPlan(db, "select * FROM HISTORY WHERE 1=1  ORDER BY DATE DESC LIMIT 0, 10;");
    printPlan(db, "select * FROM HISTORY WHERE 1=1 AND SHAREID='42'  ORDER BY DATE DESC LIMIT 0, 10;");
    print("gethistory page of 10, all shares", medianMs([&] { store.getHistoryXML(0, 10, -1, ""); }, repeats));
    print("gethistory page of 10, one share", medianMs([&] { store.getHistoryXML(0, 10, 42, ""); }, repeats));
    print("gethistory page of 10, downloads only", medianMs([&] { store.getHistoryXML(0, 10, -1, "DL"); }, repeats));
    print("gethistory page of 10, one share, uploads only",
          medianMs([&] { store.getHistoryXML(0, 10, 42, "UL"); }, repeats));
    // Start 990 with pages of 10 is page 100 (990 / 10 + 1).
    print("gethistory page 100 (start 990), all shares",
          medianMs([&] { store.getHistoryXML(990, 10, -1, ""); }, repeats));
    print("total count, all shares",
          medianMs([&] { db.ExecuteScalar("select COUNT(*) FROM HISTORY WHERE 1=1 ;"); }, repeats));
    print("total count, one share",
          medianMs([&] { db.ExecuteScalar("select COUNT(*) FROM HISTORY WHERE 1=1 AND SHAREID='42' ;"); }, repeats));
}

// One write on the request's path: a history row (no disk sync of its own)
// next to the same insert with a full sync, and a share (full sync).
void writeFigures(const std::string& folder)
{
    // A separate small file, so the commit costs are not those of the million-row file.
    const std::string path = folder + "/writes.db";
    std::printf("Writes on a fresh file (each its own commit):\n");
    Mavrin::Quorvale::QuorvaleDB store;
    store.openDB(path, "");
    // The counter is shared by all three timings: 101 history rows, then 101 full-sync rows, then
    // shares numbered 203 to 303. Every location and name is therefore new.
    int n = 0;
    print("addHistory, one row", medianMs([&] {
              const int row = ++n;
              Mavrin::Quorvale::QuorvaleHistory entry(1, "/bench/" + std::to_string(row), 10, sortableDate(row), 1,
                                                      "bench", false);
              store.addHistory(entry);
          }, 101));
    {
        wxSQLite3Database db;
        db.Open(path);
        // Set on this connection only; the store's connection keeps its own setting. Each
        // ExecuteUpdate outside a transaction commits by itself.
        db.ExecuteUpdate("PRAGMA synchronous=FULL;");
        print("the same insert with synchronous=FULL", medianMs([&] {
                  const int row = ++n;
                  const std::string sql = "insert into HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, "
                                          "USERNAME, ISUPLOAD) values (1, '/full/" + std::to_string(row) +
                                          "', '" + sortableDate(row) + "', 10, 1, 'bench', 0);";
                  db.ExecuteUpdate(sql.c_str());
              }, 101));
    }
    print("addShare, one share", medianMs([&] {
              const int row = ++n;
              Mavrin::Quorvale::Quorvale share("Bench " + std::to_string(row), folder + "/s" + std::to_string(row), "list",
                                               "2099-12-31 00:00:00", 0, 0, 1, 0);
              store.addShare(share);
          }, 101));
}

} // namespace

int main()
{
    const std::string folder = Poco::TemporaryFile::tempName() + "-store-bench";
    Poco::File(folder).createDirectories();
    char previous[4096];
    // The working directory moves into the temporary folder and is restored before the folder is
    // removed; if either step fails, the bench exits 1.
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(folder.c_str()) != 0)
        return 1;
    const std::string path = folder + "/quorvalepro.db";
    // The figures are over the whole history: the store's bound must not trim it meanwhile.
    Mavrin::Settings().set("HistoryMaxRows", std::to_string(kHistoryRows * 2));

    std::printf("Share store bench (%d history rows over %d shares; %d stored and %d device shares)\n", kHistoryRows,
                kHistoryShares, kStoredShares, kDeviceShares);
    writeFigures(folder);
    {
        Mavrin::Quorvale::QuorvaleDB store;
        // Opening once on the empty path and closing at the end of the scope creates the tables
        // that the fill inserts into.
        store.openDB(path, "");
    }
    // Drops the indexes that open made, so the fill does not maintain them and the first figures
    // are taken without them; the next open builds them again.
    dropIndexes(path);
    // The fill time covers the history, the shares, the device file and the checkpoint.
    auto start = std::chrono::steady_clock::now();
    fillHistory(path);
    fillShares(path);
    writeDeviceShares(folder);
    checkpoint(path);
    print("filling the file", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());

    {
        std::printf("Without indexes (the store's SQL texts on a plain connection):\n");
        wxSQLite3Database db;
        db.Open(path);
        // Steps through every row without reading a column, so the time is the query's own.
        const auto page = [&db](const char* sql) {
            wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
            while (rows.NextRow())
            {
            }
        };
        print("page of 10, all shares (rows only)",
              medianMs([&] { page("select * FROM HISTORY WHERE 1=1  ORDER BY DATE DESC LIMIT 0, 10;"); }, 5));
        print("page of 10, one share (rows only)",
              medianMs([&] { page("select * FROM HISTORY WHERE 1=1 AND SHAREID='42'  ORDER BY DATE DESC LIMIT 0, 10;"); }, 5));
        print("total count, all shares",
              medianMs([&] { db.ExecuteScalar("select COUNT(*) FROM HISTORY WHERE 1=1 ;"); }, 5));
        print("getShareByName query, stored share",
              medianMs([&] { page("select * FROM SHARE WHERE SHARENAME='Share 9876';"); }, 5));
    }
    {
        std::printf("With the indexes the store makes at open:\n");
        BenchStore store;
        start = std::chrono::steady_clock::now();
        store.openDB(path, "");
        print("first open of the filled file (builds the indexes)",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The index build leaves its writes in the log; folding them back keeps the figures below
        // from reading through it.
        checkpoint(path);
        historyFigures(store);
        print("getShareByName, stored share", medianMs([&] { store.getShareByName("Share 9876"); }, 21));
        print("getShareByName, device share", medianMs([&] { store.getShareByName("Device 77"); }, 21));
        print("getShareByName, no such share", medianMs([&] { store.getShareByName("Nowhere"); }, 21));
        // Kept outside the timing so the answer's size is printed once, after the runs.
        std::size_t bytes = 0;
        print("getSharesXML (10,100 shares)", medianMs([&] { bytes = store.getSharesXML().size(); }, 5));
        std::printf("  getSharesXML answer: %zu bytes\n", bytes);
    }

    // Returns to the starting directory before the folder is removed.
    if (::chdir(previous) != 0)
        return 1;
    Poco::File(folder).remove(true);
    return 0;
}
