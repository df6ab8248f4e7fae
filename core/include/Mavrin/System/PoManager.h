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
// Members sit at the archive's top level, named after the language in lower
// case ("german.po" for Language "German"), UTF-8. Fuzzy, obsolete and
// msgctxt entries are left out; a plural entry gives its first form. A
// missing archive, one that is not a zip or a catalogue with a syntax error
// is refused (false, logged on "PoManager"); an archive without the
// language's catalogue loads and translates nothing. Thread-safe.
class PoManager
{
public:
    PoManager();

    // The text in the current language; the text itself when no catalogue has it.
    std::string getTranslation(const std::string& english) const;
    bool addPoVfs(const std::string& archivePath, const std::string& domain);
    bool removePoVfs(const std::string& archivePath);

    // Switches the language (normally read from the Language setting, which
    // this also sets) and reloads every archive.
    void setLanguage(const std::string& language);
    std::string language() const;
    // The tag of the catalogue in use for a page's lang attribute (its
    // header's "Language:" field, "de"); "en" when the texts are the English
    // ones themselves.
    std::string languageTag() const;

private:
    struct Catalogue
    {
        std::string domain;
        std::map<std::string, std::string> texts; // msgid -> msgstr of the current language
        std::string tag;                          // the catalogue's "Language:" field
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
