/*
 * Tests the autostart desktop file. The Exec line must start the same program for paths with
 * blanks, quotes, "$", "`", "\" and "%", and whole entries must match byte for byte. Unwritable
 * entries must fail. A fixture points XDG_CONFIG_HOME at a temporary folder and restores it and
 * HOME afterwards, so enable, is_enabled and disable work on a real file.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace vexo {
namespace {

using testing::TempDir;

std::string exec_line(const AutostartEntry& entry) {
  auto text = desktop_entry_text(entry);
  EXPECT_TRUE(text) << (text ? "" : text.error());
  if (!text) return "";
  const auto start = text->find("\nExec=");
  // 6 is the length of "\nExec=", and the value runs to the next newline.
  return text->substr(start + 6, text->find('\n', start + 1) - start - 6);
}

TEST(DesktopEntry, QuotesThePathSoTheSameProgramStarts) {
  const struct {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/opt/vexo/morvantide-ro-assistant", "\"/opt/vexo/morvantide-ro-assistant\" --tray"},
      {"/home/ann/My Apps/assistant", "\"/home/ann/My Apps/assistant\" --tray"},
      {"/opt/a\"b/$HOME/`x`", "\"/opt/a\\\\\"b/\\\\$HOME/\\\\`x\\\\`\" --tray"},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\" --tray"},
      {"/opt/100%/app", "\"/opt/100%%/app\" --tray"},
  };
  // In the expected values each C++ "\\\\" is two backslashes in the file: one added by the Exec
  // quoting, then doubled by the string-value escaping.
  for (const auto& entry : cases) {
    EXPECT_EQ(exec_line({"Morvantide Ro Assistant", "\"" + entry.path + "\"", {"--tray"}}), entry.exec)
        << entry.path;
  }
}

TEST(DesktopEntry, NamesTheProductAndRefusesWhatCannotBeWritten) {
  auto text = desktop_entry_text({"Morvantide Ro Assistant", "\"/opt/app\"", {"--tray"}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=Morvantide Ro Assistant\nExec=\"/opt/app\" --tray\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(desktop_entry_text({"Morvantide Ro Assistant", "\"/opt/a\nb\"", {"--tray"}}));
  // Two quotes with nothing between them leave no program path.
  EXPECT_FALSE(desktop_entry_text({"Morvantide Ro Assistant", "\"\"", {}}));
}

struct AutostartFolder : ::testing::Test {
  AutostartFolder() {
    if (const char* old = getenv("XDG_CONFIG_HOME")) saved = old;
    // HOME is saved as well because one test overwrites it.
    if (const char* old = getenv("HOME")) saved_home = old;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  }
  ~AutostartFolder() override {
    if (saved) setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    if (saved_home) setenv("HOME", saved_home->c_str(), 1);
    else unsetenv("HOME");
  }
  TempDir config;
  std::optional<std::string> saved;
  std::optional<std::string> saved_home;
};

TEST_F(AutostartFolder, EnableWritesTheEntryIsEnabledSeesItDisableRemovesIt) {
  XdgAutostart autostart("Morvantide Ro Assistant", {"--tray"});
  const auto file = config.path() / "autostart" / "morvantide-ro-assistant.desktop";
  EXPECT_EQ(autostart.is_enabled(), false);
  // The state is checked before any file exists, then after enable, then after disable.
  EXPECT_TRUE(autostart.disable());  // nothing there: still fine

  ASSERT_TRUE(autostart.enable({"Morvantide Ro Assistant", "\"/opt/app\"", {}}));
  EXPECT_EQ(autostart.is_enabled(), true);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The entry brings no arguments, so the "--tray" given to the constructor is written.
  EXPECT_NE(text.find("Exec=\"/opt/app\" --tray\n"), std::string::npos);  // the configured arguments
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST_F(AutostartFolder, ARelativeConfigHomeFallsBackToHomeAndARelativeHomeCountsAsNone) {
  const struct {
    const char* home;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {"/home/ann", std::filesystem::path("/home/ann") / ".config" / "autostart"},
      {"relative/home", std::nullopt},
  };
  // The relative config home is ignored in both cases, so only HOME decides the folder.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  for (const auto& entry : cases) {
    setenv("HOME", entry.home, 1);
    EXPECT_EQ(autostart_folder(), entry.folder) << entry.home;
  }
}

TEST_F(AutostartFolder, AFailedWriteIsReported) {
  // A plain file where the autostart folder belongs makes creating the folder fail, and the error
  // must name that path.
  std::ofstream(config.path() / "autostart") << "a file where the folder belongs";
  XdgAutostart autostart("Morvantide Ro Assistant", {"--tray"});
  auto result = autostart.enable({"Morvantide Ro Assistant", "\"/opt/app\"", {}});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("autostart"), std::string::npos);
}

}  // namespace
}  // namespace vexo
