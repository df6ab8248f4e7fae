// The two error pages of the share pages.

#include <string>

#include <gtest/gtest.h>

#include "support/ErrorPages.h"

namespace QuorvaleServiceTest {
namespace {

class ErrorPages : public ::testing::Test
{
protected:
    // The style sheet handed to the pages; the distinctive colour makes it easy to see whether a
    // page inlines it or only links the file.
    ErrorPages() : pages("body{color:#123456}") {}

    // Counts occurrences that do not overlap: each search resumes after the end of the last match,
    // so "aaaa" searched for "aa" gives 2, not 3.
    static std::size_t count(const std::string& text, const std::string& fragment)
    {
        std::size_t found = 0;
        for (std::string::size_type at = text.find(fragment); at != std::string::npos;
             at = text.find(fragment, at + fragment.size()))
            ++found;
        return found;
    }

    // One page builder for each test, made with the style sheet above.
    Mavrin::Quorvale::ErrorPages pages;
};

TEST_F(ErrorPages, EmptyMessageIsTheFixedMissingSharePageInThePagesStyle)
{
    // With an empty message the page links quorvalepro.css instead of inlining the sheet, its logo
    // leads to the guest index with an empty span, and the body is the fixed list of reasons.
    EXPECT_EQ("<html lang=\"en\"><head><title>Mavrin - Quorvale Error</title><link rel=\"icon\" type=\"image/x-icon\" "
              "href=\"/app/quorvalepro/favicon.ico\" /><meta name=\"viewport\" content=\"width=device-width, "
              "initial-scale=1\" /><link rel=\"stylesheet\" type=\"text/css\" "
              "href=\"/app/quorvalepro/quorvalepro.css\" /></head>"
              "<body><div id=\"content_wrapper\"><div id=\"content\"><div id=\"header\" role=\"banner\"><a "
              "class=\"mavrin_quorvale_logo\" href=\"/ui/guest/index.html\" title=\"myzorvik Cloud Quorvale\">"
              "<span></span></a></div><main><div id=\"quorvale_box\" class=\"missing_share\"><h1>myzorvik Cloud Quorvale "
              "was unable to find the page you are looking for.</h1><!-- MESSAGE: Missing or Incorrect Share -->This "
              "could be due to a number of reasons: <br><ul><li>The share does not exist </li><li>The share might "
              "have been removed</li><li>The share might have expired</li><li>There was an internal error</li>"
              "</ul></div></main></div></div></body></html>",
              pages.getErrorHTML(""));
}

TEST_F(ErrorPages, MessagePageInlinesTheStyleSheetAndShowsTheMessageTwice)
{
    // A non-empty message chooses the other layout, with the sheet inlined and the message shown
    // in the body.
    const std::string page = pages.getErrorHTML("Folder Share Time Period Expired!");
    // find returning 0 means the page begins with this head, inline style and the message marker
    // comment.
    EXPECT_EQ(0u, page.find("<html lang=\"en\"><head><title>Mavrin - Quorvale Error</title><link rel=\"icon\" "
                            "type=\"image/x-icon\" href=\"/app/quorvalepro/favicon.ico\" /><meta name=\"viewport\" "
                            "content=\"width=device-width, initial-scale=1\" /><style type=\"text/css\">"
                            "body{color:#123456}</style></head><body><!-- MESSAGE:Folder Share Time Period Expired!-->"));
    // Here the logo leads to /app/quorvalepro/ and its span carries the product name, unlike the
    // empty-message page.
    EXPECT_NE(std::string::npos, page.find("<a class=\"mavrin_quorvale_logo\" href=\"/app/quorvalepro/\" "
                                           "title=\"myzorvik Cloud Quorvale\"><span>myzorvik Cloud Quorvale</span></a>"));
    // The tabs between the closing tags are part of the fixed bytes the page must end with.
    EXPECT_NE(std::string::npos, page.find("<b>Folder Share Time Period Expired!</b><br /><br /></div>"
                                           "\t\t</div></main>\t\t\t</div>\t\t</div>\t</body></html>"));
}

TEST_F(ErrorPages, MessagePageBytesAreFixed)
{
    // A full byte comparison for a short message: "Expired" appears once in the opening comment
    // and once in bold in the red box.
    EXPECT_EQ("<html lang=\"en\"><head><title>Mavrin - Quorvale Error</title><link rel=\"icon\" type=\"image/x-icon\" "
              "href=\"/app/quorvalepro/favicon.ico\" /><meta name=\"viewport\" content=\"width=device-width, "
              "initial-scale=1\" /><style type=\"text/css\">body{color:#123456}</style></head>"
              "<body><!-- MESSAGE:Expired--><div id=\"content_wrapper\"><div id=\"content\"><div id=\"header\" role=\"banner\">"
              "<a class=\"mavrin_quorvale_logo\" href=\"/app/quorvalepro/\" title=\"myzorvik Cloud Quorvale\">"
              "<span>myzorvik Cloud Quorvale</span></a></div><main><div id=\"quorvale_box\"><br /><br /><h1 style='color: "
              "black; font-size: 14px;background:white;'> Following error occurred in Quorvale in serving your "
              "request <br /> </h1><div style='color: red; font-size: 14px;background:white;'><b>Expired</b><br "
              "/><br /></div>\t\t</div></main>\t\t\t</div>\t\t</div>\t</body></html>",
              pages.getErrorHTML("Expired"));
}

TEST_F(ErrorPages, MarkupInTheMessageIsShownAsText)
{
    // Holds each character that HTML escaping must replace: less-than, greater-than, ampersand,
    // double quote and single quote.
    const std::string page = pages.getErrorHTML("<script>&\"'");
    EXPECT_EQ(std::string::npos, page.find("<script>"));
    // Two matches, one for each place the message appears, both escaped as &lt; &gt; &amp; &quot;
    // &#39;.
    EXPECT_EQ(2u, count(page, "&lt;script&gt;&amp;&quot;&#39;"));
}

TEST_F(ErrorPages, MissingItemPageNamesTheItemEscapedAndLinksToTheShareTop)
{
    // Both arguments hold markup characters, to show that the item name and the link target are
    // each escaped.
    const std::string page = pages.getMissingItemHTML("Sub/<b>&\".txt", "/app/quorvalepro/share/A&B/");
    EXPECT_EQ(0u, page.find("<html lang=\"en\"><head><title>Mavrin - Quorvale Error</title>"));
    EXPECT_NE(std::string::npos, page.find("<!-- MESSAGE: Missing File or Folder -->"));
    // The item name is escaped inside its own marked bold element, so its "<b>" becomes text.
    EXPECT_NE(std::string::npos, page.find("<b class=\"missing_name\">Sub/&lt;b&gt;&amp;&quot;.txt</b>"));
    // The link target is escaped as an attribute value, so "A&B" becomes "A&amp;B".
    EXPECT_NE(std::string::npos, page.find("<a href=\"/app/quorvalepro/share/A&amp;B/\">Back to the top of the share</a>"));
    // A bare "<b>" would mean either the item's markup went through unescaped or the message-page
    // body was used.
    EXPECT_EQ(std::string::npos, page.find("<b>"));
    // This page must not fall back to the missing-share list of reasons.
    EXPECT_EQ(std::string::npos, page.find("The share does not exist"));
}

TEST_F(ErrorPages, ShortPageHoldsTheTextEscaped)
{
    // shortPage is static and needs no style sheet; the text goes into both the title and the h1,
    // escaped each time.
    EXPECT_EQ("<!doctype html><html lang=\"en\"><head><meta http-equiv=\"content-type\" content=\"text/html; "
              "charset=utf-8\" /><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"
              "<title>No &lt;access&gt;</title></head><body><main><h1>No &lt;access&gt;</h1></main></body></html>",
              Mavrin::Quorvale::ErrorPages::shortPage("No <access>"));
}

} // namespace
} // namespace QuorvaleServiceTest
