// The head and the opening of the frame of the three folder pages, byte for
// byte: browsers and the page tests read them, so a change must be deliberate.

#include <string>

#include <gtest/gtest.h>

#include "../fixtures/FolderPageFixture.h"

namespace QuorvaleWebTest {
namespace {

// The metas are joined by a CRLF and a tab, as the pages write them.
const std::string kMetas = "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />\r\n\t<meta "
                           "http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />";
const std::string kViewport = "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />";
const std::string kIcon = "<link rel=\"icon\" type=\"image/x-icon\" href=\"/app/quorvalepro/favicon.ico\" />";
// The frame starts where the page's inline script ends with hideSpinner(); the logo leads to the
// top of the share named "Box".
const std::string kFrameOpening =
    "hideSpinner();</script><div id=\"content_wrapper\"><div id=\"content\"><div id=\"header\" role=\"banner\"><a "
    "class=\"mavrin_quorvale_logo\" href=\"/app/quorvalepro/share/Box/\" title=\"myzorvik Cloud Quorvale\"><span></span>"
    "</a><div id=\"header_text\"><ul><li><div class='homeicon'>";

class PageHead : public FolderPageFixture
{
protected:
    // Each test pages the fixture's folder and uses that same folder as the share boundary.
    void SetUp() override { path = folder(); }

    // The style sheet the plug-in inlines, taken from the plug-in itself so the expected head
    // follows it.
    std::string css() const { return plugin->styleSheet(); }
    // substr stops at the end of the page, so a page shorter than the expected head fails the
    // comparison without throwing.
    static std::string startOf(const std::string& page, std::size_t bytes) { return page.substr(0, bytes); }

    // A boundary at the paged folder itself, so the page shows the share's top.
    Mavrin::Quorvale::GuestPaths::ShareBoundary boundary() const { return Mavrin::Quorvale::GuestPaths::ShareBoundary(path); }

    std::string path;
};

TEST_F(PageHead, ListAndMusicPagesShareTheirHead)
{
    // The list and music heads match byte for byte up to the end of the style block and its CRLFs.
    const std::string head = "<!doctype html>        <html lang=\"en\">\t<head>    " + kMetas + "\r\n\t" + kViewport + "\r\n\t" +
                             kIcon + "\r\n\r\n<title>myzorvik Cloud Quorvale</title>\r\n\r\n<style type=\"text/css\">\r\n\r\n" +
                             css() + "</style>\r\n\r\n";
    // Both pages get the same arguments; "Box" is the share name that appears in the logo link.
    const std::string list = plugin->pages()->getFileList(path, boundary(), false, "Box", "", false, "", "share");
    const std::string music = plugin->pages()->getMusicList(path, boundary(), false, "Box", "", false, "", "share");
    // After the shared head, the list page loads the upload script.
    const std::string listHead = head + "<script type=\"text/javascript\" src=\"/app/quorvalepro/swfupload/swfupload.js\">";
    // The music page loads the player style sheet in that place instead.
    const std::string musicHead = head + "<link rel=\"stylesheet\" href=\"/app/quorvalepro/jplayerquorvalepro.css\"";
    EXPECT_EQ(listHead, startOf(list, listHead.size()));
    EXPECT_EQ(musicHead, startOf(music, musicHead.size()));
    // Exactly one frame opening in each page, so the frame is neither missing nor written twice.
    EXPECT_EQ(1u, countOf(list, kFrameOpening));
    EXPECT_EQ(1u, countOf(music, kFrameOpening));
}

TEST_F(PageHead, GalleryHeadRunsOnOneLine)
{
    // The gallery puts its metas, icon and title together without CRLFs, and has a title of its
    // own.
    const std::string head = "<!doctype html><html lang=\"en\"><head>    " + kMetas + "\t" + kViewport + kIcon +
                             "<title>myzorvik Cloud Quorvale Photo Gallery</title><style type=\"text/css\">\r\n\r\n" +
                             css() + "</style>\r\n\r\n<script type=\"text/javascript\" src=\"/app/quorvalepro/swfupload/swfupload.js\">";
    // The same arguments as the list page, with two extra numbers, both 1 here.
    const std::string gallery = plugin->pages()->getThumbList(path, boundary(), false, "Box", "", 1, 1, false, "", "share");
    EXPECT_EQ(head, startOf(gallery, head.size()));
    EXPECT_EQ(1u, countOf(gallery, kFrameOpening));
}

} // namespace
} // namespace QuorvaleWebTest
