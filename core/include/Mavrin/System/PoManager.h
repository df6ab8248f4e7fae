#ifndef MAVRIN_SYSTEM_POMANAGER_H
#define MAVRIN_SYSTEM_POMANAGER_H

#include <map>
#include <string>

#include <Poco/Mutex.h>

namespace Mavrin {
namespace System {

// Translations: each archive (a zip of gettext .po catalogues, one per
// language, "<language>.po") is loaded under a domain; the catalogue of the
// Language setting is used, English is the text itself.
class PoManager
{
public:
    PoManager();

    // The text in the current language; the text itself when no catalogue has it.
    std::string getTranslation(const std::string& english) const;
    bool addPoVfs(const std::string& archivePath, const std::string& domain);
    bool removePoVfs(const std::string& archivePath);

    // Switches the language (normally read from the Language setting).
    void setLanguage(const std::string& language);
    std::string language() const;

private:
    struct Catalogue
    {
        std::string domain;
        std::map<std::string, std::string> texts; // msgid -> msgstr of the current language
    };
    bool loadCatalogue(const std::string& archivePath, Catalogue& catalogue) const;

    mutable Poco::FastMutex m_mutex;
    std::string m_language;
    std::map<std::string, Catalogue> m_archives; // by archive path
};

} // namespace System

System::PoManager* PoManager();

} // namespace Mavrin

#endif
