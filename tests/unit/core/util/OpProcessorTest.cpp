/*
 * Checks the operation table that maps a message's operation name to a member-function handler:
 * registration, exact lookup, the sender handed to handlers, and how misses and thrown exceptions
 * are logged. Handlers records each call as name:operation together with the last sender, and
 * LogCapture collects the lines logged under Processor, so each test can compare both. The
 * exception cases run as a table that pairs each kind of thrown value with the one error line it
 * must produce.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include "LogCapture.h"
#include "Mavrin/Util/OpProcessor.h"

namespace {

using Mavrin::Data::Message;
using Mavrin::Data::MessagePtr;

// A plug-in stand-in whose handlers record their calls.
class Handlers
{
public:
    // The processor under test is templated on the class whose members it calls.
    typedef Mavrin::Util::OpProcessor<Handlers> Processor;

    void first(const void* sender, MessagePtr& message) { record("first", sender, message); }
    void second(const void* sender, MessagePtr& message) { record("second", sender, message); }
    // These three handlers throw a Poco exception, a standard exception and a plain int, so that
    // each kind of thrown value is exercised.
    void throwPoco(const void*, MessagePtr&) { throw Poco::NotFoundException("share gone"); }
    void throwStd(const void*, MessagePtr&) { throw std::runtime_error("disk full"); }
    void throwOther(const void*, MessagePtr&) { throw 42; }

    std::vector<std::string> calls;
    // Starts null, so a handler that never ran leaves it unset.
    const void* lastSender = 0;

private:
    void record(const std::string& name, const void* sender, MessagePtr& message)
    {
        calls.push_back(name + ":" + message->operation);
        lastSender = sender;
    }
};

// A Handler binds an object to one of its member functions, and this is what registerOperation
// takes.
typedef Handlers::Processor::Handler Handler;

// Builds a message for destination plugin, carrying the given operation name.
MessagePtr operation(const std::string& name)
{
    return MessagePtr(new Message("plugin", name));
}

class OpProcessorTest : public ::testing::Test
{
protected:
    // Capture starts at construction, so every line logged during a test is seen.
    OpProcessorTest() : log("Processor") {}
    Mavrin::Test::LogCapture log;
    Handlers handlers;
};

TEST_F(OpProcessorTest, TableIsSizedForAHundredNames)
{
    Handlers::Processor processor;
    // The bucket count is 193 both before and after 100 registrations, so filling the table does
    // not grow it.
    EXPECT_EQ(193u, processor.bucketCount());
    for (int i = 0; i < 100; ++i)
        processor.registerOperation("op" + std::to_string(i), Handler(&handlers, &Handlers::first));
    EXPECT_EQ(193u, processor.bucketCount());
    EXPECT_EQ(100u, processor.size());
}

TEST_F(OpProcessorTest, FirstRegistrationOfANameWins)
{
    Handlers::Processor processor;
    processor.registerOperation("addshare", Handler(&handlers, &Handlers::first));
    // A second registration under the same name is ignored: only first runs, and size stays 1.
    processor.registerOperation("addshare", Handler(&handlers, &Handlers::second));
    MessagePtr message = operation("addshare");
    EXPECT_TRUE(processor.processOperation(message, true));
    EXPECT_EQ(std::vector<std::string>{"first:addshare"}, handlers.calls);
    EXPECT_EQ(1u, processor.size());
}

TEST_F(OpProcessorTest, HandlerGetsTheTableAsSender)
{
    Handlers::Processor processor;
    processor.registerOperation("getshares", Handler(&handlers, &Handlers::first));
    MessagePtr message = operation("getshares");
    processor.processOperation(message, true);
    // The sender is the processor's own address, not the handler object's.
    EXPECT_EQ(static_cast<const void*>(&processor), handlers.lastSender);
}

TEST_F(OpProcessorTest, NamesAreExactAndCaseSensitive)
{
    Handlers::Processor processor;
    processor.registerOperation("TIMER", Handler(&handlers, &Handlers::first));
    processor.registerOperation("timer", Handler(&handlers, &Handlers::second));
    // Only exact names run; a different case, a trailing space or a prefix finds nothing.
    for (const char* name : {"TIMER", "timer", "Timer", "TIMER ", "TIME"})
    {
        MessagePtr message = operation(name);
        processor.processOperation(message, true);
    }
    EXPECT_EQ((std::vector<std::string>{"first:TIMER", "second:timer"}), handlers.calls);
}

TEST_F(OpProcessorTest, SilentMissLogsNothing)
{
    Handlers::Processor processor;
    MessagePtr message = operation("force_auth.gif");
    // Passing true asks for a silent miss: false is returned and nothing is logged.
    EXPECT_FALSE(processor.processOperation(message, true));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(OpProcessorTest, LoudMissLogsOneErrorLine)
{
    Handlers::Processor processor;
    MessagePtr message = operation("force_auth.gif");
    // Passing false makes the miss log one error line naming the operation.
    EXPECT_FALSE(processor.processOperation(message, false));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
    EXPECT_EQ("OpProcessor: Dropping Unhandled Message : force_auth.gif", log.lines()[0].text);
}

struct ThrowCase
{
    const char* name;
    // A pointer to the Handlers member to register, so each row chooses which throw runs.
    void (Handlers::*handler)(const void*, MessagePtr&);
    const char* line;
};

// Listed by the row's name, the same in every build.
void PrintTo(const ThrowCase& row, std::ostream* out)
{
    *out << row.name;
}

// Names each generated test after its row.
std::string PrintThrowCase(const ::testing::TestParamInfo<ThrowCase>& info)
{
    return info.param.name;
}

// Reuses the plain fixture's log capture and handlers, and adds the row parameter.
class OpProcessorThrowTest : public OpProcessorTest, public ::testing::WithParamInterface<ThrowCase>
{
};

TEST_P(OpProcessorThrowTest, ExceptionGivesItsOneLineAndCountsAsHandled)
{
    Handlers::Processor processor;
    processor.registerOperation("failing", Handler(&handlers, GetParam().handler));
    MessagePtr message = operation("failing");
    // A handler that throws still counts as handled and returns true, and each kind of thrown
    // value gives exactly one error line.
    EXPECT_TRUE(processor.processOperation(message, true));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
    EXPECT_EQ(GetParam().line, log.lines()[0].text);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, OpProcessorThrowTest,
    ::testing::Values(
        ThrowCase{"PocoException", &Handlers::throwPoco, "m_ls->error(): Caught unhandled Poco exception [share gone]"},
        ThrowCase{"StdException", &Handlers::throwStd, "OpProcessor: Caught unhandled std exception [disk full]"},
        ThrowCase{"AnythingElse", &Handlers::throwOther, "OpProcessor: Unhandled Exception Processing : failing"}),
    PrintThrowCase);

} // namespace
