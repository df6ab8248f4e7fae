#ifndef MAVRIN_DATA_GUESTUSERSTORE_H
#define MAVRIN_DATA_GUESTUSERSTORE_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <Poco/Mutex.h>

#include "Mavrin/Data/GuestUser.h"

struct sqlite3;

namespace Mavrin {
namespace Data {

// The one store behind both guest-user interfaces: profile/core/guests.db
// (WAL, synchronous=FULL, mode 0600), table GUESTUSERS with an id that is
// never reused, a unique name and a salted PBKDF2-SHA256 password record.
// Reopens by itself when the app root changes. Thread-safe; SQLite failures
// are logged on "GuestUserManager" and answered with the failure value.
class GuestUserStore
{
public:
    static GuestUserStore& instance();

    // -1 when none; the owner's name never names a guest.
    int findId(const std::string& name);
    // -1 for an unknown name or a wrong password.
    int findId(const std::string& name, const std::string& password);
    // The same when a recent check found the password right, else -1; never derives.
    int findRememberedId(const std::string& name, const std::string& password);
    // The guest's id (-1 when none) and a stamp of its current credentials,
    // the stored password record (new salt with every password change). For
    // signed texts only: it never leaves the process.
    int findStamp(const std::string& name, std::string& stamp);
    bool add(GuestUser& user);
    bool update(const GuestUser& user);
    boost::shared_ptr<GuestUser> get(int id);
    bool remove(int id);
    std::vector<boost::shared_ptr<GuestUser>> all();

    // Non-empty, at most 128 bytes, no control characters, no ":" (it ends the
    // name in Basic credentials), no blank at either end, not the owner's name.
    static bool isValidName(const std::string& name, std::string& reason);
    // Non-empty, at most 1024 bytes.
    static bool isValidPassword(const std::string& password, std::string& reason);

    ~GuestUserStore();

private:
    GuestUserStore();
    GuestUserStore(const GuestUserStore&) = delete;
    GuestUserStore& operator=(const GuestUserStore&) = delete;

    // Under m_mutex: the handle for the current app root, or null (logged).
    sqlite3* database();
    void close();
    // Runs the work under m_mutex on the open store; false when there is none
    // or the work throws (logged).
    bool withDatabase(const std::function<void(sqlite3*)>& work);
    bool nameTaken(sqlite3* db, const std::string& name, int exceptId);
    // Under m_mutex: the guests as read once per opening, so that the
    // lookups of requests ask no SQL; every write forgets them before it
    // returns. False when there is no store (logged).
    bool recall();

    struct Guest
    {
        std::string name;
        std::string record; // the password record
    };
    bool m_known = false;
    std::map<int, Guest> m_byId;
    std::map<std::string, int> m_byName;

    Poco::FastMutex m_mutex;
    sqlite3* m_db;
    std::string m_path;
};

} // namespace Data
} // namespace Mavrin

#endif
