/*
 * Starts one plug-in for a whole suite in a runtime of its own, with a recording dispatcher that
 * keeps every event the plug-in sends. A test then makes folders in the runtime's storage, named
 * after itself, and asks for static files by handing a built request to onMessage and taking the
 * first "post" it records. The free functions check rendered page text: they count occurrences,
 * collect src and href values under a prefix, test suffixes and frame files, and walk the tags
 * with a stack to report the first one out of order. SetUpTestSuite must have run before folder()
 * or staticAnswer(); TearDownTestSuite shuts the plug-in down before it releases the dispatcher
 * and runtime it was started with.
 */
#include "FolderPageFixture.h"

#include <cctype>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "Mavrin/Data/Message.h"

namespace QuorvaleWebTest {

using namespace QuorvaleServiceTest;

std::unique_ptr<PluginRuntime> FolderPageFixture::runtime;
std::unique_ptr<RecordingDispatcher> FolderPageFixture::dispatcher;
std::unique_ptr<Mavrin::Quorvale::QuorvalePlugin> FolderPageFixture::plugin;

void FolderPageFixture::SetUpTestSuite()
{
    // The runtime is made and started before the plug-in exists, so the plug-in's init and startup
    // run against a running runtime.
    runtime.reset(new PluginRuntime(Settings(), false));
    runtime->start();
    dispatcher.reset(new RecordingDispatcher);
    plugin.reset(new Mavrin::Quorvale::QuorvalePlugin);
    // ASSERT_TRUE in a void function only returns from SetUpTestSuite, so a failed init leaves
    // plugin set but never started.
    ASSERT_TRUE(plugin->init(Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro") + "/"));
    ASSERT_TRUE(plugin->startup(dispatcher.get()));
}

void FolderPageFixture::TearDownTestSuite()
{
    // plugin is null when set-up stopped before it was made.
    if (plugin)
        plugin->shutdown();
    // Released in reverse order of creation: the plug-in, then the dispatcher it posts to, then
    // the runtime.
    plugin.reset();
    dispatcher.reset();
    runtime.reset();
}

std::string FolderPageFixture::folder(const std::string& name) const
{
    // current_test_info is only non-null while a test runs, so folder() must be called from a test
    // body, not from suite set-up.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite "P/Pages", test "Lists/2" and name "share" give "P/Pages-Lists/2-share"; the loop
    // turns it into "P_Pages-Lists_2-share", a single path element. The same name twice in one
    // test gives the same folder.
    std::string unique = std::string(test->test_suite_name()) + "-" + test->name() + "-" + name;
    for (char& c : unique)
        if (c == '/')
            c = '_';
    return makeFolder(runtime->storage(), unique);
}

MessagePtr FolderPageFixture::staticAnswer(const std::string& address) const
{
    // Splits at the first '?': "a.html?x=1&y=2" gives path "a.html" and query "x=1&y=2"; without
    // '?' substr(0, npos) keeps the whole address and no query is set.
    const std::string::size_type query = address.find('?');
    Request request(address.substr(0, query));
    if (query != std::string::npos)
        request.query(address.substr(query + 1));
    MessagePtr message = request.auth(70, 0).build();
    // Cleared so that an answer left over from an earlier request is never taken for this one.
    dispatcher->events.clear();
    plugin->onMessage(dispatcher.get(), message);
    // The first "post" event wins and other event kinds are passed over; with none the result is
    // an empty pointer, which callers must check.
    for (const RecordingDispatcher::Event& event : dispatcher->events)
        if (event.kind == "post")
            return event.message;
    return MessagePtr();
}

void makeEntries(const std::string& folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
    {
        // A trailing "/" makes a folder, with any missing parents; "a/b.txt" is written as a file
        // and so needs "a/" listed before it.
        if (!name.empty() && name.back() == '/')
            Poco::File(folder + "/" + name).createDirectories();
        else
            writeFile(folder + "/" + name, "");
    }
}

std::size_t countOf(const std::string& page, const std::string& text)
{
    std::size_t count = 0;
    // Matches do not overlap, since each search resumes after the last match: "aa" occurs 2 times
    // in "aaaaa", not 4.
    for (std::string::size_type at = page.find(text); at != std::string::npos; at = page.find(text, at + text.size()))
        ++count;
    return count;
}

std::set<std::string> addressesUnder(const std::string& page, const std::string& prefix)
{
    std::set<std::string> found;
    for (const std::string attribute : {"src=", "href="})
    {
        // Steps one character at a time, so every occurrence of the attribute text is tried.
        for (std::string::size_type at = page.find(attribute); at != std::string::npos;
             at = page.find(attribute, at + 1))
        {
            std::string::size_type start = at + attribute.size();
            // Unquoted values keep quote as ' '; they end at whitespace anyway.
            char quote = ' ';
            if (start < page.size() && (page[start] == '"' || page[start] == '\''))
                quote = page[start++];
            // Only values that begin with the prefix count; the prefix is cut off below.
            if (page.compare(start, prefix.size(), prefix) != 0)
                continue;
            std::string::size_type end = start;
            // The value ends at its quote, any other quote, '>' or whitespace:
            // href="/app/q/js/a.js?v=2" with prefix "/app/q/" yields "js/a.js?v=2".
            while (end < page.size() && page[end] != quote && page[end] != '"' && page[end] != '\'' &&
                   page[end] != '>' && !std::isspace(static_cast<unsigned char>(page[end])))
                ++end;
            // A set, so an address named several times on the page is kept once.
            found.insert(page.substr(start + prefix.size(), end - start - prefix.size()));
        }
    }
    return found;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first so that text.size() - tail.size() cannot wrap around; an empty
    // tail is always a match.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isFrameFile(const std::string& address)
{
    // Exact names only, so an address with a query such as "js/handlers.js?v=1" is not a frame
    // file.
    static const std::set<std::string> frame = {"swfupload/swfupload.js", "js/swfupload.queue.js",
                                                "js/fileprogress.js", "js/handlers.js", "small_loader.gif",
                                                "force_auth.gif"};
    return frame.count(address) > 0;
}

std::string tagBalance(const std::string& page)
{
    static const std::set<std::string> voids = {"img", "br", "meta", "link", "input", "!doctype"};
    std::vector<std::string> open;
    std::string::size_type at = 0;
    while ((at = page.find('<', at)) != std::string::npos)
    {
        // A comment opening is stepped over only while no element is open; the comment's text is
        // still scanned for '<' afterwards.
        if (page.compare(at, 4, "<!--") == 0 && open.empty())
        {
            at += 4;
            continue;
        }
        const bool closing = at + 1 < page.size() && page[at + 1] == '/';
        std::string::size_type nameAt = at + (closing ? 2 : 1);
        std::string::size_type nameEnd = nameAt;
        // Names take letters, digits and '!', lower-cased below: "<!DOCTYPE html>" gives
        // "!doctype", "</DIV>" gives "div".
        while (nameEnd < page.size() && (std::isalnum(static_cast<unsigned char>(page[nameEnd])) || page[nameEnd] == '!'))
            ++nameEnd;
        std::string name = page.substr(nameAt, nameEnd - nameAt);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string::size_type tagEnd = page.find('>', at);
        // An empty name, as in "a < b" in page text, or a '<' with no '>' after it ends the walk;
        // the offset is that of the '<'.
        if (name.empty() || tagEnd == std::string::npos)
            return "stray '<' at " + std::to_string(at);
        // tagEnd is past at, so tagEnd - 1 is inside the tag: "<div/>" is self-closed and pushes
        // nothing.
        const bool selfClosed = page[tagEnd - 1] == '/';
        at = tagEnd + 1;
        if (voids.count(name))
            continue;
        if (closing)
        {
            // Only the innermost open element may close: "<div><p></div>" gives "</div> at 10
            // closes <p>"; the offset is the name's, one past "</".
            if (open.empty() || open.back() != name)
                return "</" + name + "> at " + std::to_string(nameAt) + " closes " +
                       (open.empty() ? std::string("nothing") : "<" + open.back() + ">");
            open.pop_back();
        }
        else if (!selfClosed)
        {
            open.push_back(name);
            // A script's text may hold "<" of its own.
            if (name == "script" || name == "style")
            {
                const std::string end = "</" + name;
                // at now points at the end tag's '<', which the next round reads as an ordinary
                // closing tag and pops.
                at = page.find(end, at);
                if (at == std::string::npos)
                    return "<" + name + "> never closed";
            }
        }
    }
    // Names the innermost element left open and how many are still on the stack.
    if (!open.empty())
        return "<" + open.back() + "> never closed (" + std::to_string(open.size()) + " open)";
    return "";
}

} // namespace QuorvaleWebTest
