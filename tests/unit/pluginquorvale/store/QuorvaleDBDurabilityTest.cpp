// What a killed process leaves in the share store: every share, right and
// history row whose write had returned is there after kill -9, although the
// history rows are written without a disk sync of their own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Mavrin/System/LaneTurn.h"
#include "ShareStoreFixture.h"

using Mavrin::Quorvale::QuorvaleHistory;
using StoreTest::ShareStore;

namespace {

class StoreAfterKillTest : public ShareStore
{
protected:
    // Reports one finished write to the parent: a kind letter and a number.
    static void report(int fd, char kind, int number)
    {
        const std::string line = std::string(1, kind) + std::to_string(number) + "\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ::_exit(3);
    }

    // Runs work (which writes until it is killed and reports each finished
    // write on the descriptor it is given) in a child process with the store
    // open there, and kills the child with SIGKILL after count reports.
    // Returns the reports; fewer than count when the child stopped by itself.
    std::vector<std::string> reportsUntilKilled(std::size_t count, const std::function<void(int)>& work)
    {
        std::vector<std::string> reports;
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return reports;
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close(pipeFds[0]);
            if (!open())
                ::_exit(2);
            work(pipeFds[1]);
            ::_exit(2);
        }
        ::close(pipeFds[1]);
        FILE* in = child > 0 ? ::fdopen(pipeFds[0], "r") : nullptr;
        if (!in)
        {
            ::close(pipeFds[0]);
            return reports;
        }
        char line[64];
        while (reports.size() < count && std::fgets(line, sizeof(line), in))
            reports.push_back(std::string(line, std::strlen(line) - 1));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::fclose(in);
        if (!WIFSIGNALED(status))
            reports.clear();
        return reports;
    }
};

TEST_F(StoreAfterKillTest, EveryAnsweredShareRightAndHistoryRowSurvivesKill)
{
    const int guest = guests.add("kim");
    ASSERT_GT(guest, 0);
    // Killed in the middle of its work: after some rows of every kind.
    const std::vector<std::string> answered = reportsUntilKilled(60, [&](int out) {
        // Each write is reported only once its call returned.
        for (int i = 1;; ++i)
        {
            const int id = addShare("Share" + std::to_string(i), temp.path() + "/s" + std::to_string(i));
            if (id < 0)
                return;
            report(out, 's', id);
            if (!store->addUserToShare(id, guest, 1))
                return;
            report(out, 'r', id);
            for (int h = 0; h < 5; ++h)
            {
                QuorvaleHistory entry(id, "/h" + std::to_string(i * 10 + h), 10, "2026-01-01 00:00:00", guest, "kim",
                                      false);
                if (!store->addHistory(entry))
                    return;
                report(out, 'h', i * 10 + h);
            }
        }
    });
    ASSERT_EQ(60u, answered.size()) << "the writer stopped by itself";

    const std::vector<std::string> shares = column("SELECT SHAREID FROM SHARE;");
    const std::vector<std::string> rights =
        column("SELECT SHAREID FROM PERMISSION WHERE USERID='" + std::to_string(guest) + "';");
    const std::vector<std::string> history = column("SELECT SHARELOCATION FROM HISTORY;");
    auto has = [](const std::vector<std::string>& values, const std::string& value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    for (const std::string& done : answered)
    {
        const std::string number = done.substr(1);
        if (done[0] == 's')
            EXPECT_TRUE(has(shares, number)) << "share " << number;
        else if (done[0] == 'r')
            EXPECT_TRUE(has(rights, number)) << "right on share " << number;
        else
            EXPECT_TRUE(has(history, "/h" + number)) << "history row " << number;
    }
}

// On a lane the turn's rows are written by the store's writer after the turn;
// an answer the turn held leaves only once they are in the file, so every row
// of an answered turn is there after kill -9.
TEST_F(StoreAfterKillTest, EveryRowOfAnAnsweredTurnSurvivesKill)
{
    namespace LaneTurn = Mavrin::System::LaneTurn;
    const std::vector<std::string> reports = reportsUntilKilled(40, [&](int out) {
        for (int turn = 1;; ++turn)
        {
            LaneTurn::begin();
            // Upload rows: their answers wait for them (a download's row is a log line that may be lost).
            for (int h = 0; h < 4; ++h)
            {
                QuorvaleHistory entry(1, "/t" + std::to_string(turn * 10 + h), 10, "2026-01-01 00:00:00", -1,
                                      "kim", true);
                if (!store->addHistory(entry))
                    return;
            }
            LaneTurn::holdAnswer([out, turn] { report(out, 't', turn); });
            LaneTurn::end();
        }
    });
    ASSERT_EQ(40u, reports.size()) << "the writer stopped by itself";
    std::vector<int> answered;
    for (const std::string& line : reports)
        answered.push_back(std::atoi(line.c_str() + 1));

    const std::vector<std::string> history = column("SELECT SHARELOCATION FROM HISTORY;");
    for (const int turn : answered)
        for (int h = 0; h < 4; ++h)
        {
            const std::string row = "/t" + std::to_string(turn * 10 + h);
            EXPECT_NE(history.end(), std::find(history.begin(), history.end(), row)) << "row " << row;
        }
}

// The relaxed history write never leaves the handle relaxed for the shares.
TEST_F(StoreAfterKillTest, SharesAreStillWrittenWithFullSyncAfterAHistoryRow)
{
    openOrFail();
    QuorvaleHistory entry(1, "/x", 10, "2026-01-01 00:00:00", 1, "kim", false);
    ASSERT_TRUE(store->addHistory(entry));
    EXPECT_EQ(2, store->synchronousLevel()); // FULL
}

} // namespace
