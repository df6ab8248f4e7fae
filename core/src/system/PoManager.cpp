/*
 * Translates English text through gettext catalogues held in zip archives, reading from each
 * archive the member "<language>.po" named by the Language setting. addPoVfs keys each archive by
 * its absolute path, reloads every catalogue when the setting has changed, and stores the new
 * archive's parsed texts; setLanguage saves the setting and reloads everything. loadCatalogue
 * checks the zip signature and the size limits, unzips the member and hands it to PoParser, a
 * line-by-line state machine that gathers msgid/msgstr pairs and the header's Language field.
 * getTranslation returns the first archive's match or the English text itself. One mutex guards
 * the language and the archive map.
 */
#include "Mavrin/System/PoManager.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace System {

namespace {

// This is both the default setting and the one language for which no catalogue is read.
const char* const kEnglish = "english";
// A catalogue is a few hundred kilobytes; more is a damaged or hostile archive.
const std::streamsize kMaxCatalogueBytes = 16 * 1024 * 1024;

Poco::Logger& logger()
{
    return Poco::Logger::get("PoManager");
}

std::string settingLanguage()
{
    // " German " becomes "german", so the member looked for is "german.po".
    return Poco::toLower(Poco::trim(Mavrin::Settings().getString("Language", kEnglish)));
}

// Reads one C-style quoted string at text[pos...]; the whole rest of the line must be that string.
std::string parseQuoted(const std::string& text, std::string::size_type pos)
{
    // pos may be npos, as startsWith returns when only blanks follow a keyword; that fails here as
    // well.
    if (pos >= text.size() || text[pos] != '"')
        throw Poco::SyntaxException("a quoted string is expected");
    std::string value;
    std::string::size_type i = pos + 1;
    for (;;)
    {
        if (i >= text.size())
            throw Poco::SyntaxException("the string is not closed");
        char c = text[i++];
        if (c == '"')
            break;
        if (c != '\\')
        {
            value.push_back(c);
            continue;
        }
        if (i >= text.size())
            throw Poco::SyntaxException("the string ends in an escape");
        char e = text[i++];
        switch (e)
        {
        case 'n': value.push_back('\n'); break;
        case 't': value.push_back('\t'); break;
        case 'r': value.push_back('\r'); break;
        case 'a': value.push_back('\a'); break;
        case 'b': value.push_back('\b'); break;
        case 'f': value.push_back('\f'); break;
        case 'v': value.push_back('\v'); break;
        case '"': case '\\': case '\'': case '?': value.push_back(e); break;
        case 'x':
        {
            int code = 0;
            int digits = 0;
            // Takes at most two hex digits: "\x41B" gives code 4*16+1 = 65 followed by a literal
            // 'B'.
            while (i < text.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(text[i])))
            {
                char d = text[i++];
                code = code * 16 + (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10);
                ++digits;
            }
            if (digits == 0)
                throw Poco::SyntaxException("\\x without hex digits");
            value.push_back(static_cast<char>(code));
            break;
        }
        default:
            // Takes up to three octal digits: "\101" gives 1*64+0*8+1 = 65, and "\777" gives 511,
            // which the mask turns into 255.
            if (e >= '0' && e <= '7')
            {
                int code = e - '0';
                for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits)
                    code = code * 8 + (text[i++] - '0');
                value.push_back(static_cast<char>(code & 0xff));
            }
            else
                throw Poco::SyntaxException(std::string("unknown escape \\") + e);
        }
    }
    // Only blanks and a carriage return may follow the closing quote; anything else, a trailing
    // comment included, is an error.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
        ++i;
    if (i != text.size())
        throw Poco::SyntaxException("text after the closing quote");
    return value;
}

// A gettext catalogue: fuzzy, obsolete and context-bound entries are left
// out, as gettext itself does at run time; plural entries give their first form.
class PoParser
{
public:
    explicit PoParser(std::map<std::string, std::string>& texts) : m_texts(texts) { reset(); }

    // The "Language:" field of the header entry, "" when the catalogue names none.
    const std::string& language() const { return m_language; }

    // Any syntax error ends the whole parse, and the message carries the 1-based line number.
    void parse(std::istream& in)
    {
        std::string line;
        int number = 0;
        while (std::getline(in, line))
        {
            ++number;
            try
            {
                parseLine(line);
            }
            catch (Poco::SyntaxException& e)
            {
                throw Poco::SyntaxException("line " + std::to_string(number) + ": " + e.message());
            }
        }
        // Flushes the last entry even when the file has no blank line after it.
        flush();
    }

private:
    // The field named by the last keyword; append collects text only for ID and STRING, so lines
    // under the other fields are checked and then dropped.
    enum Field
    {
        NONE,
        CONTEXT,
        ID,
        PLURAL,
        STRING,
        OTHER_FORM
    };

    void reset()
    {
        m_field = NONE;
        m_id.clear();
        m_string.clear();
        m_hasId = m_hasString = m_hasContext = m_fuzzy = false;
    }

    void flush()
    {
        // Entries with an empty msgstr, which are untranslated, are dropped. The entry with an
        // empty msgid is the header; a header marked fuzzy still gives its Language.
        if (m_hasId && m_hasString && !m_id.empty() && !m_string.empty() && !m_fuzzy && !m_hasContext)
            m_texts[m_id] = m_string;
        else if (m_hasId && m_hasString && m_id.empty() && !m_hasContext)
            readLanguage();
        reset();
    }

    static bool startsWith(const std::string& text, const char* keyword, std::string::size_type& rest)
    {
        std::string::size_type length = std::char_traits<char>::length(keyword);
        // The keyword must be followed by a blank, so "msgid_plural" does not match "msgid" and
        // "msgstr[0]" does not match "msgstr".
        if (text.compare(0, length, keyword) != 0 || text.size() == length ||
            (text[length] != ' ' && text[length] != '\t'))
            return false;
        rest = text.find_first_not_of(" \t", length);
        return true;
    }

    void parseLine(const std::string& raw)
    {
        std::string::size_type start = raw.find_first_not_of(" \t\r");
        if (start == std::string::npos)
        {
            // A blank line ends the current entry.
            flush();
            return;
        }
        std::string line = raw.substr(start);
        if (line[0] == '#')
        {
            // A comment after the strings begins the next entry.
            if (m_hasString)
                flush();
            // The fuzzy flag comes from a "#," line and applies to the entry that follows it.
            if (line.compare(0, 2, "#,") == 0 && line.find("fuzzy") != std::string::npos)
                m_fuzzy = true;
            return;
        }
        std::string::size_type rest = 0;
        if (line[0] == '"')
        {
            // A continuation string extends the field of the last keyword.
            if (m_field == NONE)
                throw Poco::SyntaxException("a string outside an entry");
            append(parseQuoted(line, 0));
        }
        else if (startsWith(line, "msgctxt", rest))
        {
            if (m_hasString)
                flush();
            m_hasContext = true;
            m_field = CONTEXT;
            append(parseQuoted(line, rest));
        }
        else if (startsWith(line, "msgid", rest))
        {
            // msgctxt followed by msgid stays one entry, because neither flag is set yet. A msgid
            // after a msgid with no msgstr flushes the earlier one, which flush then drops.
            if (m_hasString || m_hasId)
                flush();
            m_hasId = true;
            m_field = ID;
            append(parseQuoted(line, rest));
        }
        else if (startsWith(line, "msgid_plural", rest))
        {
            if (!m_hasId)
                throw Poco::SyntaxException("msgid_plural without msgid");
            m_field = PLURAL;
            append(parseQuoted(line, rest));
        }
        else if (startsWith(line, "msgstr", rest) || startsWith(line, "msgstr[0]", rest))
        {
            if (!m_hasId)
                throw Poco::SyntaxException("msgstr without msgid");
            m_hasString = true;
            m_field = STRING;
            append(parseQuoted(line, rest));
        }
        else if (line.compare(0, 7, "msgstr[") == 0)
        {
            std::string::size_type close = line.find(']');
            if (!m_hasId || close == std::string::npos)
                throw Poco::SyntaxException("bad plural form");
            m_field = OTHER_FORM;
            // Further plural forms are checked for syntax and then discarded.
            parseQuoted(line, line.find_first_not_of(" \t", close + 1));
        }
        else
            throw Poco::SyntaxException("unknown keyword");
    }

    // The header entry's "Language: xx" line.
    void readLanguage()
    {
        // parseQuoted has already turned the "\n" escapes into real line breaks, so each header
        // field is one line; if Language appears twice, the last one wins.
        std::istringstream header(m_string);
        std::string field;
        while (std::getline(header, field))
        {
            if (field.compare(0, 9, "Language:") == 0)
                m_language = Poco::trim(field.substr(9));
        }
    }

    void append(const std::string& text)
    {
        if (m_field == ID)
            m_id += text;
        else if (m_field == STRING)
            m_string += text;
    }

    std::map<std::string, std::string>& m_texts;
    std::string m_language;
    Field m_field;
    std::string m_id;
    std::string m_string;
    bool m_hasId;
    bool m_hasString;
    bool m_hasContext;
    bool m_fuzzy;
};

} // namespace

PoManager::PoManager() {}

std::string PoManager::getTranslation(const std::string& english) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // The first archive that holds the text wins.
    for (const auto& archive : m_archives)
    {
        std::map<std::string, std::string>::const_iterator it = archive.second.texts.find(english);
        if (it != archive.second.texts.end())
            return it->second;
    }
    // With no match, or with English and no catalogues, the text comes back unchanged.
    return english;
}

bool PoManager::addPoVfs(const std::string& archivePath, const std::string& domain)
{
    // A relative path is resolved against the working directory, so the map keys are absolute
    // paths.
    std::string path = Poco::Path(archivePath).absolute().toString();
    std::string wanted = settingLanguage();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // When the setting has changed since the last load, the existing catalogues are reloaded first
    // so that every archive serves one language; the results of those reloads are ignored.
    if (wanted != m_language)
    {
        m_language = wanted;
        for (auto& archive : m_archives)
        {
            archive.second.texts.clear();
            archive.second.tag.clear();
            loadCatalogue(archive.first, archive.second);
        }
    }
    Catalogue catalogue;
    catalogue.domain = domain;
    // On failure nothing is stored, and an already registered path keeps its old catalogue; on
    // success a path added again gets the new catalogue and domain.
    if (!loadCatalogue(path, catalogue))
        return false;
    m_archives[path] = catalogue;
    return true;
}

bool PoManager::removePoVfs(const std::string& archivePath)
{
    std::string path = Poco::Path(archivePath).absolute().toString();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_archives.erase(path) > 0;
}

void PoManager::setLanguage(const std::string& language)
{
    Mavrin::Settings().set("Language", language);
    // Reading the setting back stores the trimmed, lowercased form that addPoVfs compares against.
    std::string wanted = settingLanguage();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_language = wanted;
    for (auto& archive : m_archives)
    {
        // A catalogue whose reload fails stays registered with no texts.
        archive.second.texts.clear();
        archive.second.tag.clear();
        loadCatalogue(archive.first, archive.second);
    }
}

std::string PoManager::language() const
{
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // m_language is empty until addPoVfs or setLanguage runs, so before that the setting
        // answers; it is read after the lock is released.
        if (!m_language.empty())
            return m_language;
    }
    return settingLanguage();
}

std::string PoManager::languageTag() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (const auto& archive : m_archives)
    {
        const std::string& tag = archive.second.tag;
        // Only letters, digits and "-" or "_" go into the attribute.
        if (!tag.empty() && tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                                std::string::npos)
            return tag;
    }
    return "en";
}

// Writes only into the catalogue argument. It returns true with no texts for English or when the
// archive lacks the member.
bool PoManager::loadCatalogue(const std::string& archivePath, Catalogue& catalogue) const
{
    std::ifstream in(archivePath.c_str(), std::ios::binary);
    if (!in)
    {
        logger().error("Cannot open the translations " + archivePath);
        return false;
    }
    // Poco's reader takes any bytes without a zip signature for an empty archive.
    char signature[4] = {0, 0, 0, 0};
    in.read(signature, sizeof(signature));
    std::string magic(signature, sizeof(signature));
    // Accepts a local file header signature or an end-of-central-directory signature, the latter
    // being an empty zip. A file shorter than four bytes keeps the zero bytes and is rejected
    // here.
    if (magic != std::string("PK\x03\x04", 4) && magic != std::string("PK\x05\x06", 4))
    {
        logger().error("The translations " + archivePath + " are not a zip archive");
        return false;
    }
    // Rewinds so the zip reader sees the file from its start.
    in.seekg(0);
    try
    {
        Poco::Zip::ZipArchive archive(in);
        // English is the text itself; the archive only has to be readable.
        if (m_language.empty() || m_language == kEnglish)
            return true;
        std::string member = m_language + ".po";
        Poco::Zip::ZipArchive::FileHeaders::const_iterator header = archive.findHeader(member);
        if (header == archive.headerEnd())
            return true;
        // The declared size is checked before inflating; the loop below also counts the real
        // bytes, since the header's figure may not match the data.
        if (header->second.getUncompressedSize() > static_cast<Poco::UInt64>(kMaxCatalogueBytes))
        {
            logger().error("Translations " + archivePath + ": " + member + " is too large");
            return false;
        }
        // Reading the directory may leave the stream at its end with eof set.
        in.clear();
        Poco::Zip::ZipInputStream zipIn(in, header->second);
        std::string content;
        char buffer[8192];
        // The last short read fails, but gcount still reports its bytes, so the tail is appended;
        // the loop ends when a read yields nothing.
        while (zipIn.read(buffer, sizeof(buffer)) || zipIn.gcount() > 0)
        {
            content.append(buffer, static_cast<std::size_t>(zipIn.gcount()));
            if (static_cast<std::streamsize>(content.size()) > kMaxCatalogueBytes)
            {
                logger().error("Translations " + archivePath + ": " + member + " is too large");
                return false;
            }
        }
        std::istringstream text(content);
        std::map<std::string, std::string> texts;
        PoParser parser(texts);
        parser.parse(text);
        // The texts are swapped in only after a complete parse; a syntax error throws before this
        // point and is reported by the catch below.
        catalogue.texts.swap(texts);
        catalogue.tag = parser.language();
        return true;
    }
    catch (Poco::Exception& e)
    {
        logger().error("Cannot read the translations " + archivePath + ": " + e.displayText());
        return false;
    }
}

} // namespace System

System::PoManager* PoManager()
{
    // A single instance for the whole process, built on first use.
    static System::PoManager manager;
    return &manager;
}

} // namespace Mavrin
