/*
 * Tests a translation manager that reads .po catalogues out of zip archives and answers texts for
 * the language held in the settings. Each test writes a zip into a temporary folder, registers it
 * with addPoVfs, then checks getTranslation, language or languageTag. The shared catalogue has one
 * entry per rule of the format, and the parameterised rows say which entries are taken and which
 * fall back to the English text. A failed registration still leaves the manager answering every
 * text with the text itself.
 */
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/System/PoManager.h"
#include "Mavrin/System/Settings.h"
#include "../util/SettingsScope.h"
#include "TempFolder.h"
#include "../util/ZipWriter.h"

namespace {

// The manager starts with no archives, and SetUp picks german, so a german.po member is the
// catalogue consulted until a test changes the language.
class PoManagerTest : public ::testing::Test
{
protected:
    // This runs before any test body, so the setting is in place before the first archive is
    // added.
    void SetUp() override { settings.set("Language", "german"); }

    // A zip whose members are the given (name, content) pairs.
    std::string makeArchive(const std::string& name, const std::map<std::string, std::string>& members)
    {
        // The zip is placed inside the temporary folder, and the returned path is what addPoVfs
        // and removePoVfs are given.
        std::string path = folder / name;
        Mavrin::Test::ZipWriter zip;
        // A std::map iterates in key order, so members are written sorted by name rather than in
        // the order the call lists them.
        for (const auto& member : members)
            zip.addFile(member.first, member.second);
        zip.write(path);
        return path;
    }

    // The settings are declared before the manager, so they are built before it and destroyed
    // after it.
    Mavrin::Test::SettingsScope settings;
    Mavrin::Test::TempFolder folder;
    Mavrin::System::PoManager manager;
};

// The header entry is followed by a plain pair, strings continued over several lines, backslash,
// octal and hex escapes, a fuzzy entry, an entry with a context, an empty translation, a plural
// and an obsolete entry marked with #~.
const char* const kGerman = "# German texts\n"
                            "msgid \"\"\n"
                            "msgstr \"\"\n"
                            "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                            "\n"
                            "#: page.cpp:10\n"
                            "msgid \"Download Zip\"\n"
                            "msgstr \"Zip herunterladen\"\n"
                            "\n"
                            "msgid \"\"\n"
                            "\"Line one\\n\"\n"
                            "\"line two\"\n"
                            "msgstr \"Zeile eins\\n\"\n"
                            "\"Zeile zwei\"\n"
                            "\n"
                            "msgid \"Say \\\"hi\\\"\\tnow\\\\\"\n"
                            "msgstr \"Sag \\\"hallo\\\"\\tjetzt\\\\ \\303\\244\\x21\"\n"
                            "\n"
                            "#, fuzzy\n"
                            "msgid \"Slideshow\"\n"
                            "msgstr \"Diashow\"\n"
                            "\n"
                            "msgctxt \"menu\"\n"
                            "msgid \"Open\"\n"
                            "msgstr \"Aufmachen\"\n"
                            "\n"
                            "msgid \"Anonymous\"\n"
                            "msgstr \"\"\n"
                            "\n"
                            "msgid \"file\"\n"
                            "msgid_plural \"files\"\n"
                            "msgstr[0] \"Datei\"\n"
                            "msgstr[1] \"Dateien\"\n"
                            "#~ msgid \"Gone\"\n"
                            "#~ msgstr \"Weg\"\n";

// One case of the catalogue test: label names it, english is the text asked for, and expected is
// what getTranslation must return.
struct TranslationRow
{
    const char* label;
    std::string english;
    std::string expected;
};

// gtest calls this overload to print a parameter, so failure output shows the label instead of the
// row's bytes.
void PrintTo(const TranslationRow& row, std::ostream* out)
{
    *out << row.label;
}

class PoCatalogueTest : public PoManagerTest, public ::testing::WithParamInterface<TranslationRow>
{
};

TEST_P(PoCatalogueTest, TranslatesFromTheLanguagesCatalogue)
{
    // Every run builds its own archive and manager, so rows share no state.
    ASSERT_TRUE(manager.addPoVfs(makeArchive("translations.zip", {{"german.po", kGerman}}), "quorvalepro"));
    EXPECT_EQ(GetParam().expected, manager.getTranslation(GetParam().english));
}

// Rows whose expected equals english are entries the manager must leave out (fuzzy, with a
// context, empty msgstr, obsolete, unknown). The plural row takes msgstr[0], and the name
// generator turns each label into a test name, so labels must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Entries, PoCatalogueTest,
    ::testing::Values(TranslationRow{"Plain", "Download Zip", "Zip herunterladen"},
                      TranslationRow{"MultiLine", "Line one\nline two", "Zeile eins\nZeile zwei"},
                      TranslationRow{"Escapes", "Say \"hi\"\tnow\\", "Sag \"hallo\"\tjetzt\\ \xc3\xa4!"},
                      TranslationRow{"FuzzyIsLeftOut", "Slideshow", "Slideshow"},
                      TranslationRow{"ContextIsLeftOut", "Open", "Open"},
                      TranslationRow{"EmptyTranslation", "Anonymous", "Anonymous"},
                      TranslationRow{"PluralFirstForm", "file", "Datei"},
                      TranslationRow{"Obsolete", "Gone", "Gone"},
                      TranslationRow{"Unknown", "Not in any catalogue", "Not in any catalogue"},
                      TranslationRow{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<TranslationRow>& info) { return std::string(info.param.label); });

TEST_F(PoManagerTest, EnglishIsTheTextItself)
{
    // Even with an english.po member, English answers each text with the text itself and ignores
    // that catalogue.
    settings.set("Language", "english");
    std::string archive = makeArchive("translations.zip", {{"german.po", kGerman},
                                                           {"english.po", "msgid \"Download Zip\"\nmsgstr \"X\"\n"}});
    ASSERT_TRUE(manager.addPoVfs(archive, "quorvalepro"));
    EXPECT_EQ("Download Zip", manager.getTranslation("Download Zip"));
}

TEST_F(PoManagerTest, AnArchiveWithoutTheLanguageLoadsAndTranslatesNothing)
{
    settings.set("Language", "french");
    // Adding succeeds although the archive has no french.po; it simply contributes no texts.
    ASSERT_TRUE(manager.addPoVfs(makeArchive("translations.zip", {{"german.po", kGerman}}), "explorer"));
    EXPECT_EQ("Download Zip", manager.getTranslation("Download Zip"));
}

TEST_F(PoManagerTest, SwitchingTheLanguageReloadsEveryArchive)
{
    std::string archive = makeArchive(
        "translations.zip",
        {{"german.po", kGerman}, {"french.po", "msgid \"Download Zip\"\nmsgstr \"T\\303\\251l\\303\\251charger\"\n"}});
    ASSERT_TRUE(manager.addPoVfs(archive, "quorvalepro"));
    // The name is lowered to "french", and the already added archive is read again for french.po.
    manager.setLanguage("French");
    EXPECT_EQ("french", manager.language());
    // The literal is split because a hex escape would otherwise swallow the following c, which is
    // a hex digit.
    EXPECT_EQ("T\xc3\xa9l\xc3\xa9" "charger", manager.getTranslation("Download Zip"));
    manager.setLanguage("english");
    EXPECT_EQ("Download Zip", manager.getTranslation("Download Zip"));
}

TEST_F(PoManagerTest, LanguageTagIsTheCatalogueHeadersLanguage)
{
    EXPECT_EQ("en", manager.languageTag());
    // kGerman's own header has no Language line, so this prepended header is the only place "de"
    // can come from.
    const std::string german = std::string("msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\n") + kGerman;
    std::string archive = makeArchive("translations.zip", {{"german.po", german},
                                                           {"french.po", "msgid \"\"\nmsgstr \"Language: fr\\\" x\"\n"}});
    ASSERT_TRUE(manager.addPoVfs(archive, "quorvalepro"));
    EXPECT_EQ("de", manager.languageTag());
    // A tag that would break out of the attribute is not used.
    manager.setLanguage("French");
    // The French tag is rejected, so the default "en" comes back rather than an empty string.
    EXPECT_EQ("en", manager.languageTag());
    manager.setLanguage("english");
    EXPECT_EQ("en", manager.languageTag());
}

TEST_F(PoManagerTest, RemovingAnArchiveForgetsItsTexts)
{
    std::string archive = makeArchive("translations.zip", {{"german.po", kGerman}});
    ASSERT_TRUE(manager.addPoVfs(archive, "quorvalepro"));
    // The first removal reports true; removing the same path again, or one never added, reports
    // false.
    EXPECT_TRUE(manager.removePoVfs(archive));
    EXPECT_EQ("Download Zip", manager.getTranslation("Download Zip"));
    EXPECT_FALSE(manager.removePoVfs(archive));
    EXPECT_FALSE(manager.removePoVfs(folder / "never-added.zip"));
}

TEST_F(PoManagerTest, RefusesMissingAndBrokenArchives)
{
    // The four refusals are a missing file, a file that is not a zip, a string left open across a
    // line, and an unknown escape \q.
    EXPECT_FALSE(manager.addPoVfs(folder / "missing.zip", "quorvalepro"));
    EXPECT_FALSE(manager.addPoVfs(folder.writeFile("notzip.zip", "this is not a zip archive"), "quorvalepro"));
    EXPECT_FALSE(manager.addPoVfs(makeArchive("bad.zip", {{"german.po", "msgid \"open\nmsgstr \"x\"\n"}}), "x"));
    EXPECT_FALSE(manager.addPoVfs(makeArchive("bad2.zip", {{"german.po", "msgid \"a\"\nmsgstr \"\\q\"\n"}}), "x"));
    EXPECT_FALSE(manager.removePoVfs(folder / "missing.zip"));
    EXPECT_EQ("Download Zip", manager.getTranslation("Download Zip"));
}

TEST(PoManagerInstance, IsOneForTheProcess)
{
    // Two calls of the accessor compare equal, so every caller reaches the same manager.
    EXPECT_EQ(Mavrin::PoManager(), Mavrin::PoManager());
}

} // namespace
