// The one share resolution of the guests' entries, on its own: each login
// mode (the pages' and WebDAV's, the upload check's, the upload report's)
// against each kind of caller, and what a resolution holds. The answers the
// callers make of a failure are pinned by their own tests.

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include <unistd.h>

#include <boost/shared_ptr.hpp>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Data/Message.h"
#include "Mavrin/HostConstants.h"
#include "RecordingDispatcher.h"
#include "RuntimeFixture.h"
#include "shares/ShareLogin.h"
#include "shares/ShareResolver.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "support/ErrorPages.h"
#include "support/Responder.h"

namespace {

using Mavrin::Quorvale::ShareResolver;
// Exercises ShareResolver on its own, without going through the plug-in runtime: each test opens a
// fresh database and builds the login and resolver over it. The suite starts the core once, while
// SetUp adds three shares ("docs" private, "open" public, "old" expired) and three guests with
// different rights. request() builds the message the front hands over for each kind of caller.
// Each table row picks a login mode, an expiry check, a share name and a caller. It then checks
// the failure, whether a challenge was posted, the guest and write right resolved, and the folder
// boundary of a resolution.
typedef ShareResolver::MessagePtr MessagePtr;

// The values index the guests and names arrays, so their order matters.
enum Caller
{
    ANONYMOUS,      // no credentials
    WRITER,         // a guest logged in, with the write right on "docs", "open" and "old"
    READER,         // a guest logged in, on "docs" without the write right
    STRANGER,       // a guest logged in, on no share
    WRONG_PASSWORD, // credentials the front refused
};

// Marks a missing id; the ANONYMOUS slot keeps it, so a resolution of nobody must report guestId
// -1.
const int NOBODY = -1;

struct ResolveCase
{
    const char* name;
    ShareResolver::Login login;
    bool checkExpiry;
    const char* share;
    Caller caller;
    ShareResolver::Failure failure;
    // Used as an index into guests, so ANONYMOUS here expects guestId NOBODY.
    Caller guest; // the guest resolved; ANONYMOUS for nobody
    // The write right the resolution must grant.
    bool write;
};

// Lets gtest print a row by its name alone.
std::ostream& operator<<(std::ostream& out, const ResolveCase& row)
{
    return out << row.name;
}

class ShareResolverTest : public ::testing::Test
{
public:
    // The core (settings, guest users, path rules) for the whole suite.
    static std::unique_ptr<Mavrin::Test::RuntimeFixture> core;
    // One core serves all tests; the database, login and resolver are rebuilt per test in SetUp.
    static void SetUpTestSuite()
    {
        core.reset(new Mavrin::Test::RuntimeFixture());
        core->start();
    }
    static void TearDownTestSuite() { core.reset(); }

    void SetUp() override
    {
        // The counter keeps every test's folder, and so its database file, separate.
        folder = core->storage() + "/" + unique("resolver");
        Poco::File(folder + "/outside").createDirectories();
        db.reset(new Mavrin::Quorvale::QuorvaleDB);
        ASSERT_TRUE(db->openDB(folder + "/quorvalepro.db", ""));
        login.reset(new Mavrin::Quorvale::ShareLogin(responder, errorPages, db, Mavrin::Quorvale::AddressAttempts::Clock()));
        // The resolver keeps a reference to *login, so login must outlive it.
        resolver.reset(new ShareResolver(db, *login));

        const int docs = addShare("docs", 0);
        const int open = addShare("open", 1);
        // A validity period long past makes "old" expired from the start.
        const int old = addShare("old", 0, "2000-01-01 00:00:00");
        // Places a link inside docs that leads to the outside folder, which no boundary may admit.
        ASSERT_EQ(0, ::symlink((folder + "/outside").c_str(), (folder + "/docs/out").c_str()));
        guests[WRITER] = addGuest(names[WRITER]);
        guests[READER] = addGuest(names[READER]);
        guests[STRANGER] = addGuest(names[STRANGER]);
        // The writer gets the write right (1) on all three shares; the reader only reads docs and
        // the stranger is on none.
        for (int share : {docs, open, old})
            db->addUserToShare(share, guests[WRITER], 1);
        db->addUserToShare(docs, guests[READER], 0);
    }

    void TearDown() override
    {
        // Reverse order of construction: the resolver before the login it refers to, both before
        // the database.
        resolver.reset();
        login.reset();
        db.reset();
    }

    // A request to the share pages from the caller, as the front hands it over.
    MessagePtr request(Caller caller) const
    {
        MessagePtr message(new Mavrin::Data::Message("quorvalepro", "share"));
        message->source = "SyncProxyService";
        // Every request starts with this key and gets a random sync token of its own; only a
        // caller the front accepted has the key replaced below.
        message->setAuthKey(Mavrin::Data::AuthKey(70, 0, 0, ""));
        (*message)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
            Mavrin::Data::VariantField(Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
        if (caller == ANONYMOUS)
            return message;
        // A wrong password is modelled as the writer's name and password sent as credentials while
        // the key stays unchanged, as if the front had refused them.
        const std::string name = caller == WRONG_PASSWORD ? names[WRITER] : names[caller];
        (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_CRED_INFO] =
            Mavrin::Data::VariantField(name + ":guest-pass-1");
        if (caller != WRONG_PASSWORD)
            message->setAuthKey(Mavrin::Data::AuthKey(70, 30, 0, name));
        return message;
    }

    std::string folder;
    Mavrin::Test::RecordingDispatcher dispatcher;
    Mavrin::Quorvale::Responder responder{dispatcher, "quorvalepro"};
    Mavrin::Quorvale::ErrorPages errorPages{""};
    boost::shared_ptr<Mavrin::Quorvale::QuorvaleDB> db;
    std::unique_ptr<Mavrin::Quorvale::ShareLogin> login;
    std::unique_ptr<ShareResolver> resolver;
    // Five slots, one per Caller; ANONYMOUS and WRONG_PASSWORD are never filled and stay NOBODY.
    int guests[WRONG_PASSWORD + 1] = {NOBODY, NOBODY, NOBODY, NOBODY, NOBODY};
    std::string names[WRONG_PASSWORD + 1];

private:
    static std::string unique(const std::string& prefix)
    {
        // Static and atomic, so names and folders never repeat across the whole suite.
        static std::atomic<int> counter(0);
        return prefix + std::to_string(++counter);
    }

    int addShare(const std::string& name, int publicAccess, const std::string& validity = "")
    {
        Poco::File(folder + "/" + name).createDirectories();
        Mavrin::Quorvale::Quorvale share(name, folder + "/" + name, "LIST", validity, 0, 0, 1, publicAccess);
        // The id is read from the share object after a successful add; a failed add yields NOBODY.
        return db->addShare(share) ? share.shareid : NOBODY;
    }

    static int addGuest(std::string& name)
    {
        // The generated name is written into the caller's slot of names, which request() later
        // sends as credentials.
        name = unique("resolverguest");
        Mavrin::Data::GuestUser user(name, "guest-pass-1");
        Mavrin::Data::GuestUserManager manager;
        return manager.guestUserAdd(user) ? user.getId() : NOBODY;
    }
};

std::unique_ptr<Mavrin::Test::RuntimeFixture> ShareResolverTest::core;

class ResolveTable : public ShareResolverTest, public ::testing::WithParamInterface<ResolveCase>
{
};

TEST_P(ResolveTable, ResolvesAsTheTableSays)
{
    const ResolveCase& row = GetParam();
    MessagePtr message = request(row.caller);
    ShareResolver::Options options;
    options.login = row.login;
    options.checkExpiry = row.checkExpiry;
    const ShareResolver::Resolution resolution = resolver->resolve(message, row.share, options);

    EXPECT_EQ(row.failure, resolution.failure);
    // Only the challenge answers: every other outcome leaves the answer to the caller.
    EXPECT_EQ(row.failure == ShareResolver::LOGIN_ANSWERED ? 1u : 0u, dispatcher.posted.size());
    // An unknown share resolves to no share; every other outcome, refusals included, carries the
    // share.
    if (row.failure == ShareResolver::UNKNOWN_SHARE)
        EXPECT_FALSE(resolution.share);
    else
        ASSERT_TRUE(resolution.share) << "the share is named in some refusals";
    // A failed resolution grants neither a boundary nor write.
    if (!resolution.resolved())
    {
        EXPECT_FALSE(resolution.boundary);
        EXPECT_FALSE(resolution.write);
        return;
    }
    EXPECT_EQ(row.share, resolution.share->sharename);
    EXPECT_EQ(guests[row.guest], resolution.guestId);
    EXPECT_EQ(row.write, resolution.write);
    ASSERT_TRUE(resolution.boundary);
    const std::string shareFolder = folder + "/" + row.share;
    // The boundary's root is the share folder; it admits a path that does not exist yet below it,
    // and refuses the sibling outside folder.
    EXPECT_TRUE(resolution.boundary->isRoot(shareFolder));
    EXPECT_TRUE(resolution.boundary->admits(shareFolder + "/new/file.txt"));
    EXPECT_FALSE(resolution.boundary->admits(folder + "/outside"));
}

// Short aliases keep each table row on one line: the pages' and WebDAV's mode, the upload check's
// and the upload report's.
const ShareResolver::Login PAGES = ShareResolver::PRIVATE_SHARES;
const ShareResolver::Login UPLOAD = ShareResolver::ALWAYS;
const ShareResolver::Login REPORT = ShareResolver::WITH_CREDENTIALS;
const ShareResolver::Failure NONE = ShareResolver::NONE;
const ShareResolver::Failure UNKNOWN = ShareResolver::UNKNOWN_SHARE;
const ShareResolver::Failure EXPIRED = ShareResolver::EXPIRED;
const ShareResolver::Failure CHALLENGED = ShareResolver::LOGIN_ANSWERED;
const ShareResolver::Failure NO_CREDENTIALS = ShareResolver::NO_CREDENTIALS;

// The rows show that names match case-sensitively ("Docs" is unknown), expiry is checked before
// any login, and the report mode skips expiry and never challenges an anonymous caller. On the
// public share the pages treat even a logged-in guest as nobody, while the upload check challenges
// anonymous callers and knows the guest but grants no write.
const ResolveCase resolveCases[] = {
    {"UnknownShare", PAGES, true, "nosuch", WRITER, UNKNOWN, ANONYMOUS, false},
    {"NoShareName", UPLOAD, true, "", WRITER, UNKNOWN, ANONYMOUS, false},
    {"ShareNameMatchesExactly", PAGES, true, "Docs", WRITER, UNKNOWN, ANONYMOUS, false},
    {"ExpiredBeforeAnyLogin", PAGES, true, "old", ANONYMOUS, EXPIRED, ANONYMOUS, false},
    {"ExpiredForTheUploadToo", UPLOAD, true, "old", WRITER, EXPIRED, ANONYMOUS, false},
    {"ExpiredStillReportsAnUpload", REPORT, false, "old", WRITER, NONE, WRITER, true},
    {"AnonymousOnPrivateIsChallenged", PAGES, true, "docs", ANONYMOUS, CHALLENGED, ANONYMOUS, false},
    {"AnonymousUploadOnPrivateIsChallenged", UPLOAD, true, "docs", ANONYMOUS, CHALLENGED, ANONYMOUS, false},
    {"AnonymousReportOnPrivateIsNotChallenged", REPORT, false, "docs", ANONYMOUS, NO_CREDENTIALS, ANONYMOUS, false},
    {"AnonymousOnPublicIsNobodyWithoutWrite", PAGES, true, "open", ANONYMOUS, NONE, ANONYMOUS, false},
    {"AnonymousUploadOnPublicIsChallenged", UPLOAD, true, "open", ANONYMOUS, CHALLENGED, ANONYMOUS, false},
    {"AnonymousReportOnPublicIsNobody", REPORT, false, "open", ANONYMOUS, NONE, ANONYMOUS, false},
    {"GuestOnPublicIsNotLoggedIn", PAGES, true, "open", WRITER, NONE, ANONYMOUS, false},
    {"GuestUploadOnPublicIsKnownButNoWriter", UPLOAD, true, "open", WRITER, NONE, WRITER, false},
    {"GuestReportOnPublicIsKnown", REPORT, false, "open", WRITER, NONE, WRITER, false},
    {"WrongGuestIsChallenged", PAGES, true, "docs", STRANGER, CHALLENGED, ANONYMOUS, false},
    {"WrongGuestUploadIsChallenged", UPLOAD, true, "docs", STRANGER, CHALLENGED, ANONYMOUS, false},
    {"WrongPasswordIsChallenged", PAGES, true, "docs", WRONG_PASSWORD, CHALLENGED, ANONYMOUS, false},
    {"WrongPasswordReportIsChallenged", REPORT, false, "docs", WRONG_PASSWORD, CHALLENGED, ANONYMOUS, false},
    {"RightGuestReadOnly", PAGES, true, "docs", READER, NONE, READER, false},
    {"RightGuestReadOnlyUpload", UPLOAD, true, "docs", READER, NONE, READER, false},
    {"RightGuestWithWrite", PAGES, true, "docs", WRITER, NONE, WRITER, true},
    {"RightGuestWithWriteUpload", UPLOAD, true, "docs", WRITER, NONE, WRITER, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ResolveTable, ::testing::ValuesIn(resolveCases),
                         [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

} // namespace
