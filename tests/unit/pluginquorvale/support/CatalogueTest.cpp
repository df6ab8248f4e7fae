// The refusal and login texts of the share pages and uploads, read from the
// built catalogues as the plug-in loads them: each is in both, with its
// placeholder kept.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/System/PoManager.h"
#include "Mavrin/System/Settings.h"

namespace {

// One expected case per text: the English key looked up in the catalogues and the German text it
// must map to, with the label naming the case.
struct CatalogueRow
{
    // Used as the case name by the generator at 244 and by PrintTo, so each label must be unique
    // and made only of letters, digits or underscores, as gtest requires for parameter names.
    std::string label;
    std::string english;
    std::string german;
};

// gtest calls this to print a parameter in a failure message; printing only the label keeps the
// long texts out of the output.
void PrintTo(const CatalogueRow& row, std::ostream* out)
{
    *out << row.label;
}

class Catalogues : public ::testing::TestWithParam<CatalogueRow>
{
protected:
    // Loads the built translations archive under the given language and returns what the catalogue
    // gives for the English key.
    std::string translated(const std::string& language, const std::string& english)
    {
        // Saved so the process-wide Language setting is left as found; "english" stands in when
        // none is set.
        const std::string before = Mavrin::Settings().getString("Language", "english");
        Mavrin::Settings().set("Language", language);
        // The language is switched before the manager exists and before the archive is added, and
        // only switched back afterwards, so the archive is read under the requested language.
        Mavrin::System::PoManager manager;
        const bool loaded =
            manager.addPoVfs(std::string(MAVRIN_BUILD_DIR) + "/plugins/quorvalepro/translations.zip", "quorvalepro");
        // Restored before the expectation, so a failed load still leaves the setting as it was for
        // later tests.
        Mavrin::Settings().set("Language", before);
        EXPECT_TRUE(loaded);
        return manager.getTranslation(english);
    }
};

TEST_P(Catalogues, HoldTheTextInEnglishAndGerman)
{
    // In English the text must come back unchanged, for example "Log in again" gives "Log in
    // again", with any %d or %s placeholder kept.
    EXPECT_EQ(GetParam().english, translated("english", GetParam().english));
    // Each German row keeps the same placeholder as its English key, so the formatting code can
    // fill it in either language.
    EXPECT_EQ(GetParam().german, translated("german", GetParam().english));
}

// The lambda names each case after its label, for example
// Texts/Catalogues.HoldTheTextInEnglishAndGerman/LoginLock.
INSTANTIATE_TEST_SUITE_P(
    Texts, Catalogues,
    ::testing::Values(
        CatalogueRow{"LoginLock", "Too many failed logins from your address; try again in %d minutes",
                     "Zu viele fehlgeschlagene Anmeldungen von Ihrer Adresse; versuchen Sie es in %d Minuten erneut"},
        CatalogueRow{"PrivateShare", "This share is private.", "Diese Freigabe ist privat."},
        CatalogueRow{"HowToLogIn", "Log in with the name and password the owner gave you.",
                     "Melden Sie sich mit dem Namen und dem Passwort an, die Sie vom Besitzer erhalten haben."},
        CatalogueRow{"NotSharedWithTheGuest", "This share was not shared with the guest \"%s\".",
                     "Diese Freigabe wurde nicht für den Gast \"%s\" freigegeben."},
        CatalogueRow{"AnotherGuest", "Log in as a guest it was shared with to open it.",
                     "Melden Sie sich als ein Gast an, für den sie freigegeben wurde, um sie zu öffnen."},
        CatalogueRow{"LogInAgain", "Log in again", "Erneut anmelden"},
        CatalogueRow{"NameNotKept",
                     "The name \"%s\" cannot be stored as sent: it holds a backslash, a control character or bytes "
                     "that are not UTF-8.",
                     "Der Name \"%s\" kann nicht so gespeichert werden, wie er gesendet wurde: Er enthält einen "
                     "umgekehrten Schrägstrich, ein Steuerzeichen oder Bytes, die kein UTF-8 sind."},
        CatalogueRow{"HiddenName", "The name \"%s\" begins with \".\": such names are hidden and cannot be uploaded.",
                     "Der Name \"%s\" beginnt mit \".\": Solche Namen sind verborgen und können nicht hochgeladen "
                     "werden."},
        CatalogueRow{"FolderLocked", "The folder is locked by another user; nothing was uploaded.",
                     "Der Ordner ist von einem anderen Benutzer gesperrt; es wurde nichts hochgeladen."}),
    [](const ::testing::TestParamInfo<CatalogueRow>& info) { return info.param.label; });

} // namespace
