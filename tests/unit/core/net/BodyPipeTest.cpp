// The pipe that hands a request body from the connection to a worker.
#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <string>

#include "net/RequestBody.h"

namespace Mavrin {
namespace Net {
namespace {

// Reads in 1000-byte chunks until read answers 0 (the end) or a negative value (failure) and
// returns what came before; the two are not told apart here.
std::string readRest(BodyPipe& pipe)
{
    std::string all;
    char buffer[1000];
    long got = 0;
    while ((got = pipe.read(buffer, sizeof(buffer))) > 0)
        all.append(buffer, static_cast<std::size_t>(got));
    return all;
}

TEST(BodyPipeTest, GivesTheBytesInOrderThenTheEnd)
{
    // The second argument matches the 11 bytes pushed.
    BodyPipe pipe(true, 11);
    pipe.push("hello ", 6);
    pipe.push("world", 5);
    pipe.end();
    EXPECT_EQ("hello world", readRest(pipe));
    char byte;
    // After the end, further reads keep answering 0.
    EXPECT_EQ(0, pipe.read(&byte, 1));
}

TEST(BodyPipeTest, ABrokenConnectionIsNotAnEnd)
{
    BodyPipe pipe(true, 100);
    pipe.push("part", 4);
    // After fail, read answers -1 even though four bytes were still queued.
    pipe.fail();
    char buffer[16];
    EXPECT_EQ(-1, pipe.read(buffer, sizeof(buffer)));
    EXPECT_TRUE(pipe.broken());
}

TEST(BodyPipeTest, ReadsAsAStream)
{
    BodyPipe pipe(true, -1);
    pipe.push("line one\nline two", 17);
    pipe.end();
    // BodyPipe is a stream buffer, so a std::istream reads it directly.
    std::istream in(&pipe);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("line one\nline two", all);
}

TEST(BodyPipeTest, AFullPipeAsksForMoreOnceDrained)
{
    BodyPipe pipe(true, -1);
    int resumed = 0;
    pipe.onResume([&resumed] { ++resumed; });
    // One byte past HIGH_WATER makes the pipe full.
    const std::string block(BodyPipe::HIGH_WATER + 1, 'x');
    pipe.push(block.data(), block.size());
    EXPECT_TRUE(pipe.full());
    // Reading HIGH_WATER - LOW_WATER bytes leaves LOW_WATER + 1 queued.
    std::string scratch(BodyPipe::HIGH_WATER - BodyPipe::LOW_WATER, '\0');
    ASSERT_GT(pipe.read(&scratch[0], scratch.size()), 0);
    EXPECT_EQ(0, resumed); // still above the low mark
    std::string rest(BodyPipe::LOW_WATER, '\0');
    // Reading LOW_WATER more leaves one byte, at or below the low mark, so the resume callback
    // runs exactly once.
    pipe.read(&rest[0], rest.size());
    EXPECT_EQ(1, resumed);
    EXPECT_FALSE(pipe.full());
}

TEST(BodyPipeTest, DiscardsASmallRestAndGivesUpOnALargeOne)
{
    // A body with a known length of 10 that has fully arrived can be discarded.
    BodyPipe small(true, 10);
    small.push("0123456789", 10);
    small.end();
    EXPECT_TRUE(small.discardRest());

    BodyPipe unknown(true, -1); // chunked: could be endless
    EXPECT_FALSE(unknown.discardRest());

    // A known length just past DISCARD_LIMIT is given up on as well.
    BodyPipe large(true, BodyPipe::DISCARD_LIMIT + 1);
    EXPECT_FALSE(large.discardRest());

    // A pipe built with false and a length of 0 counts as discarded straight away.
    BodyPipe none(false, 0);
    EXPECT_TRUE(none.discardRest());
}

} // namespace
} // namespace Net
} // namespace Mavrin
