#include "tray/missing_tray.h"

#include <gtest/gtest.h>

#include <string>

namespace bipanel {
namespace {

// Each case names what is missing and how to get it, on one line.
TEST(MissingTray, HintNamesWhatIsMissingAndHowToGetIt) {
    const struct {
        GnomeTrayExtension extension;
        std::string names;
        std::string fix;
    } cases[] = {
        {GnomeTrayExtension::NotInstalled, "AppIndicator extension, which is not installed",
         "gnome-shell-extension-appindicator"},
        {GnomeTrayExtension::Off, "installed but switched off",
         "gnome-extensions enable appindicatorsupport@rgcjonas.gmail.com"},
        {GnomeTrayExtension::On, "extension is on but its tray has not come", ""},
        {GnomeTrayExtension::NotGnome, "a panel with a tray", "waybar with its tray module"},
    };
    for (const auto& c : cases) {
        const std::string hint = noTrayHint(c.extension).toStdString();
        EXPECT_NE(hint.find(c.names), std::string::npos) << hint;
        EXPECT_NE(hint.find(c.fix), std::string::npos) << hint;
        EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
    }
    // The extension to switch on is the one GNOME Shell has (Debian 12's is Ubuntu's).
    EXPECT_NE(noTrayHint(GnomeTrayExtension::Off, "ubuntu-appindicators@ubuntu.com")
                  .toStdString()
                  .find("gnome-extensions enable ubuntu-appindicators@ubuntu.com"),
              std::string::npos);
}

}  // namespace
}  // namespace bipanel
