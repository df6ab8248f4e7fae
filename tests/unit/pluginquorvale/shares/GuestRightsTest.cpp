// Rights of guests: only a guest that exists gets one, and the core's notice
// that a guest is gone takes every right of that guest away.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/Util/HTTP.h"
#include "../fixtures/ServiceTestSupport.h"

namespace QuorvaleServiceTest {
namespace {

using Mavrin::Util::HTTP::getXMLResult;

// Shares come from the shared owner runtime, so each test uses its own share names and folders
// below the storage root.
class GuestRights : public PluginRuntimeSuite
{
protected:
    static int share(const std::string& name) { return addShareOf(name, "rights-" + name); }

    // The guest ids holding a right in the share, in answer order.
    static std::vector<std::string> usersOf(int shareId)
    {
        return elements(ask("getusersforshare", "shareid=" + std::to_string(shareId)), "userid");
    }

    // The notice the core posts once a guest is deleted, from the given sender.
    static void notice(const std::string& id, int source = 100, int role = 100)
    {
        MessagePtr message = Request("GUESTUSER_DELETED").auth(source, role).withoutToken().build();
        message->source = "mavrin";
        (*message)["GuestUser"]["Id"] = Mavrin::Data::VariantField(id);
        Mavrin::Dispatcher()->postMessage(message);
        ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    }
};

// The id is a function, so the "Deleted" row creates and deletes its guest when the test runs, not
// at static initialisation.
struct UnknownUser
{
    const char* name;
    std::string (*id)();
};

// Listed by the row's name, the same in every build.
void PrintTo(const UnknownUser& row, std::ostream* out)
{
    *out << row.name;
}

// An id the core really handed out, then deleted, so it is valid in form but names no guest.
std::string deletedGuest()
{
    const int id = addGuest("gone-guest", "gone-secret-1");
    Mavrin::Data::GuestUserManager().guestUserDelete(id);
    return std::to_string(id);
}

const UnknownUser kUnknownUsers[] = {
    {"Zero", [] { return std::string("0"); }},
    {"Negative", [] { return std::string("-4"); }},
    {"NeverGiven", [] { return std::string("2000000000"); }},
    {"NotANumber", [] { return std::string("bob"); }},
    {"Deleted", deletedGuest},
};

class UnknownUsers : public GuestRights, public ::testing::WithParamInterface<UnknownUser>
{
};

// Each row gets its own share, named after the row, so rights cannot carry over between rows.
TEST_P(UnknownUsers, GetNoRightAndTheAnswerSaysSo)
{
    const int id = share(std::string("Unknown") + GetParam().name);
    const std::string userId = GetParam().id();
    EXPECT_EQ(getXMLResult("addusertoshare", false, "No guest has this id."),
              ask("addusertoshare", "shareid=" + std::to_string(id) + "&userid=" + userId));
    EXPECT_TRUE(usersOf(id).empty());
}

INSTANTIATE_TEST_SUITE_P(Ids, UnknownUsers, ::testing::ValuesIn(kUnknownUsers),
                         [](const ::testing::TestParamInfo<UnknownUser>& info) { return std::string(info.param.name); });

// Two shares with two guests each. The guest is deleted in the core before the notice, so the
// notice only takes away rights, in both shares, of the leaving guest alone.
TEST_F(GuestRights, DeletingAGuestTakesItsRightsInEveryShareAndNoOneElses)
{
    const int first = share("DeleteFirst");
    const int second = share("DeleteSecond");
    const int leaving = addGuest("leaving", "leaving-secret-1");
    const int staying = addGuest("staying", "staying-secret-1");
    for (int shareId : {first, second})
        for (int guest : {leaving, staying})
            ASSERT_EQ(getXMLResult("addusertoshare", true, ""),
                      ask("addusertoshare", "shareid=" + std::to_string(shareId) + "&userid=" + std::to_string(guest)));

    ASSERT_TRUE(Mavrin::Data::GuestUserManager().guestUserDelete(leaving));
    notice(std::to_string(leaving));
    EXPECT_EQ(std::vector<std::string>{std::to_string(staying)}, usersOf(first));
    EXPECT_EQ(std::vector<std::string>{std::to_string(staying)}, usersOf(second));

    // The next guest never gets the id of one that is gone, nor its rights.
    const int next = addGuest("next", "next-secret-1");
    // Ids only grow, so a new guest cannot inherit the rights still tied to an old id.
    EXPECT_GT(next, leaving);
    EXPECT_GT(next, staying);
}

// Role 30 and role 0 from source 70 are both refused, and the guest keeps its right. Only the
// owner's values, used by the default notice, change anything.
TEST_F(GuestRights, TheNoticeFromAnyoneButTheCoreChangesNothing)
{
    const int id = share("NoticeRefused");
    const int guest = addGuest("kept", "kept-secret-1");
    ask("addusertoshare", "shareid=" + std::to_string(id) + "&userid=" + std::to_string(guest));
    notice(std::to_string(guest), 70, 30);
    notice(std::to_string(guest), 70, 0);
    EXPECT_EQ(std::vector<std::string>{std::to_string(guest)}, usersOf(id));
}

} // namespace
} // namespace QuorvaleServiceTest
