#ifndef MAVRIN_MISC_GROUPCOMMIT_H
#define MAVRIN_MISC_GROUPCOMMIT_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <Poco/Logger.h>

#include "Mavrin/Misc/wxSQLite3.h"

namespace Mavrin {
namespace Misc {

// The log of the stores and their group commit ("SqliteDB").
Poco::Logger& sqliteLogger();

// The relaxed writes of lane turns: a second handle of the file, written by
// a thread of its own, so that a lane hands its turn's rows over and goes on.
// The rows of a turn are one transaction; the turn's answers leave once it is
// committed, so an answered row survives a killed process. When BEGIN or
// COMMIT fails (or a row fails for the file's sake, not its own), the answers
// fail: 507 on a full disk, else 500. Owns the writer
// thread and its handle, the checkpointer thread and its handle, and the
// store's upkeep. Held by shared_ptr: the turns' end work may outlive the store.
class GroupCommit : public std::enable_shared_from_this<GroupCommit>
{
public:
    // Long enough for a picture-cache write on a slow card, short enough that a
    // stuck writer shows up as an error rather than a hung request.
    static constexpr int BUSY_TIMEOUT_MS = 10000;

    // Binds texts to the statement's parameters ?1, ?2 ... in order.
    static void bindTexts(wxSQLite3Statement& statement, const std::vector<std::string>& texts);

    GroupCommit() = default;
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // The file the writer opens on first use; set once the store's handle is open.
    void setPath(const std::string& path);
    // See SqliteDB::setWriterUpkeep.
    void setUpkeep(std::function<bool(wxSQLite3Database&)> upkeep);

    // On a lane's turn: the row joins the turn's transaction, written when the
    // turn ends (texts is moved from). The turn's answers wait for the commit
    // when one of its rows holds them; a row that does not (a log line) may be
    // lost to a killed process. False, with texts untouched, when the
    // writer's handle cannot be opened; the caller then writes the row itself.
    bool addToTurn(const std::string& statement, std::vector<std::string>& texts, bool holdsAnswers = true);

    // The writer runs the upkeep soon.
    void requestUpkeep();

    // Before a write on the store's own handle, on any thread: the rows
    // handed over so far (and the calling lane's own) are committed first,
    // so that the write comes after them, as it does in the calling order.
    void flush();

    // Writes what is left, ends the writer (the upkeep waits for the next
    // opening) and closes the handle.
    void close();

private:
    struct Row
    {
        std::string statement;
        std::vector<std::string> texts;
    };
    struct Batch
    {
        std::vector<Row> rows;
        std::function<void(int)> done; // lets the turn's answers go: 0 once written, else their failure status
    };

    void stopThreads();
    void submit(std::unique_lock<std::mutex>& lock, std::function<void(int)> done);
    void waitDrained(std::unique_lock<std::mutex>& lock);
    void requestUpkeepLocked();
    void run();
    // 0 when the rows are committed, else the status the answers fail with.
    int write(const std::deque<Batch>& batches);
    static int countFrames(void* group, sqlite3*, const char*, int frames);
    void checkpoint();
    void runCheckpoints();
    void open();

    std::mutex m_mutex;
    std::string m_path; // empty while the store is closed
    wxSQLite3Database m_db; // the writer's; opened by the first lane that needs it
    // The writer's statements, compiled once per text.
    std::map<std::string, wxSQLite3Statement> m_statements;
    // WAL frames after the writer's last commit; it checkpoints once its
    // answers are gone rather than inside the commit.
    int m_walFrames = 0;
    int m_nextCheckpoint = 1000; // the WAL size that asks the checkpointer next
    struct Pending
    {
        std::vector<Row> rows;
        bool holdsAnswers = false;
    };
    // Rows of turns under way, by lane thread.
    std::map<std::thread::id, Pending> m_pending;
    std::deque<Batch> m_queue;
    // The store's upkeep, run by the writer after its commits.
    std::function<bool(wxSQLite3Database&)> m_upkeep;
    bool m_upkeepDue = false;
    bool m_writing = false;
    bool m_stopping = false;
    std::condition_variable m_work;
    std::condition_variable m_drained;
    std::thread m_writer;
    // The WAL checkpoint, on a thread and handle of its own: copying the WAL
    // into the file and its syncs would hold up the next turns' commits.
    wxSQLite3Database m_checkpointDb;
    bool m_checkpointDue = false;
    std::condition_variable m_checkpointWork;
    std::thread m_checkpointer;
};

} // namespace Misc
} // namespace Mavrin

#endif
