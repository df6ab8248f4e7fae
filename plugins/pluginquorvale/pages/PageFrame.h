#ifndef MAVRIN_QUORVALE_PAGEFRAME_H
#define MAVRIN_QUORVALE_PAGEFRAME_H

#include <string>

namespace Mavrin {
namespace Quorvale {

class QuorvaleDB;

// The frame shared by the list, gallery and music pages: head, style sheet,
// upload scripts and settings, spinner, header with logo, menu with the
// upload box and the zip link, footer. Each block appends its text to the
// page; a page writes the blocks it uses in its own order. The custom header
// setting is read from the store once, when the frame is made. Texts from the request or
// the disk are escaped by the blocks that write them.
class PageFrame
{
public:
    // css is the style sheet the style block inlines.
    PageFrame(const std::string& css, QuorvaleDB& db, const std::string& shareName, bool write,
              const std::string& guestName);

    void head(std::string& page) const;             // F1
    void styleBlock(std::string& page) const;       // F2
    void scriptIncludes(std::string& page) const;   // F3
    void scriptOpen(std::string& page) const;       // F4
    void spinnerFunctions(std::string& page) const; // F5
    // F6, only when the guest may write: dirName is the page's folder name
    // (share name, "/" and sub-path) that the upload check resolves.
    void uploadSettings(std::string& page, const std::string& dirName) const;
    void scriptClose(std::string& page) const;      // F7
    void spinner(std::string& page) const;          // F8
    void wrappers(std::string& page) const;         // F9
    void logo(std::string& page) const;             // F10
    void menuOpen(std::string& page) const;         // F11
    void uploadBox(std::string& page) const;        // F12, only when the guest may write
    void zipItem(std::string& page) const;          // F13
    void headerClose(std::string& page) const;      // F14
    // F7 to F14 in order: the script ends, then the whole header with its zip item.
    void closeScriptAndHeader(std::string& page) const;
    void footer(std::string& page) const;           // F15
    void close(std::string& page) const;            // F16

    // A share path (share name, "/", sub-path) as it stands in a link: the
    // bytes that would end or break a path ("%", "?", "#") percent-encoded,
    // everything else as typed.
    static std::string linkPath(const std::string& path);

private:
    const std::string& m_css;
    std::string m_shareName;
    bool m_write;
    std::string m_guestName;
    std::string m_baseURL;
    std::string m_productName;
    std::string m_customHeader;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
