#ifndef MAVRIN_TESTS_QUORVALE_SHARESTOREFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_SHARESTOREFIXTURE_H

// A share store on a fresh "quorvalepro.db" in a temporary folder that is also
// the working directory (device file and scripts) and the core's app root
// (guest users). The process-wide device loader starts empty for every test.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "StoreTestSupport.h"
#include "store/OEMShareLoader.h"
#include "store/QuorvaleDB.h"

namespace StoreTest {

inline void resetDeviceLoader()
{
    Mavrin::Quorvale::gosl.shares.clear();
    Mavrin::Quorvale::gosl.lastLoadTime = 0;
}

class ShareStore : public ::testing::Test
{
protected:
    ShareStore() : cwd(temp.path()), guests(temp.path()), dbPath(temp / "quorvalepro.db") {}

    void SetUp() override
    {
        ASSERT_TRUE(cwd.ok());
        resetDeviceLoader();
    }

    void TearDown() override
    {
        store.reset();
        resetDeviceLoader();
    }

    // Builds the store (running the device script and load) and opens the file.
    bool open()
    {
        store.reset(new Mavrin::Quorvale::QuorvaleDB);
        return store->openDB(dbPath, "");
    }

    void openOrFail() { ASSERT_TRUE(open()); }

    void deviceShares(const std::string& items) { writeDeviceConfig(temp.path(), deviceConfig(items)); }

    // A second connection on the same file, to prepare or inspect it as another program would.
    void raw(const std::string& sql)
    {
        wxSQLite3Database db;
        db.Open(dbPath);
        db.ExecuteUpdate(sql);
    }

    std::vector<std::string> column(const std::string& sql)
    {
        wxSQLite3Database db;
        db.Open(dbPath);
        std::vector<std::string> values;
        wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
        while (rows.NextRow())
            values.push_back(rows.GetStdString(0, "<null>"));
        return values;
    }

    int scalar(const std::string& sql)
    {
        wxSQLite3Database db;
        db.Open(dbPath);
        return db.ExecuteScalar(sql);
    }

    Mavrin::Quorvale::Quorvale share(const std::string& name, const std::string& location)
    {
        return Mavrin::Quorvale::Quorvale(name, location, "list", "2099-12-31 00:00:00", 0, 0, 1, 0);
    }

    int addShare(const std::string& name, const std::string& location)
    {
        Mavrin::Quorvale::Quorvale record = share(name, location);
        if (!store->addShare(record))
            return -1;
        return record.shareid;
    }

    TempFolder temp;
    WorkingDirectory cwd;
    GuestUsers guests;
    LogCapture log;
    std::string dbPath;
    std::unique_ptr<Mavrin::Quorvale::QuorvaleDB> store;
};

} // namespace StoreTest

#endif
