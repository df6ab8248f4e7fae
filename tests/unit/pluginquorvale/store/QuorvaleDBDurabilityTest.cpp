// What a killed process leaves in the share store: every share, right and
// history row whose write had returned is there after kill -9, although the
// history rows are written without a disk sync of their own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
};

TEST_F(StoreAfterKillTest, EveryAnsweredShareRightAndHistoryRowSurvivesKill)
{
    const int guest = guests.add("kim");
    ASSERT_GT(guest, 0);
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(pipeFds[0]);
        if (!open())
            ::_exit(2);
        // Writes until killed; each one reported only once its call returned.
        for (int i = 1;; ++i)
        {
            const int id = addShare("Share" + std::to_string(i), temp.path() + "/s" + std::to_string(i));
            if (id < 0)
                ::_exit(2);
            report(pipeFds[1], 's', id);
            if (!store->addUserToShare(id, guest, 1))
                ::_exit(2);
            report(pipeFds[1], 'r', id);
            for (int h = 0; h < 5; ++h)
            {
                QuorvaleHistory entry(id, "/h" + std::to_string(i * 10 + h), 10, "2026-01-01 00:00:00", guest, "kim",
                                      false);
                if (!store->addHistory(entry))
                    ::_exit(2);
                report(pipeFds[1], 'h', i * 10 + h);
            }
        }
    }
    ::close(pipeFds[1]);
    FILE* reports = ::fdopen(pipeFds[0], "r");
    ASSERT_NE(nullptr, reports);
    std::vector<std::string> answered;
    char line[64];
    // Killed in the middle of its work: after some rows of every kind.
    while (answered.size() < 60 && std::fgets(line, sizeof(line), reports))
        answered.push_back(std::string(line, std::strlen(line) - 1));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::fclose(reports);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    ASSERT_EQ(60u, answered.size());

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
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(pipeFds[0]);
        if (!open())
            ::_exit(2);
        const int out = pipeFds[1];
        for (int turn = 1;; ++turn)
        {
            LaneTurn::begin();
            for (int h = 0; h < 4; ++h)
            {
                QuorvaleHistory entry(1, "/t" + std::to_string(turn * 10 + h), 10, "2026-01-01 00:00:00", -1,
                                      "kim", false);
                if (!store->addHistory(entry))
                    ::_exit(2);
            }
            LaneTurn::holdAnswer([out, turn] { report(out, 't', turn); });
            LaneTurn::end();
        }
    }
    ::close(pipeFds[1]);
    FILE* reports = ::fdopen(pipeFds[0], "r");
    ASSERT_NE(nullptr, reports);
    std::vector<int> answered;
    char line[64];
    while (answered.size() < 40 && std::fgets(line, sizeof(line), reports))
        answered.push_back(std::atoi(line + 1));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::fclose(reports);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    ASSERT_EQ(40u, answered.size());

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
