#include "../mimeapps_list.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_output.hpp"
#include "test_dir.hpp"

namespace quillmere {
namespace {

using testing_support::TempDir;
using testing_support::write_file;
using vlib::testing::command_output;
using xdg::MimeAppsText;

std::size_t tiff_entries(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("image/tiff="); at != std::string::npos; at = text.find("image/tiff=", at + 1)) ++n;
  return n;
}

// A list may repeat a type's entry, in one group or in a repeated group. The
// desktop's key-file reader (gio) merges the groups and takes the last entry:
// so must we, and an edit leaves the type one entry that every reader takes.
TEST(MimeAppsText, RepeatedEntriesReadAsTheDesktopReadsThemAndEditToOne) {
  if (command_output("command -v gio").empty()) GTEST_SKIP() << "gio missing";
  TempDir dir;
  testing_support::use_private_home(dir);
  for (const char* app : {"eog", "gimp", "quillmere"})
    write_file(dir / "data" / "applications" / (std::string(app) + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=" + std::string(app) +
                   "\nExec=/bin/true %f\nMimeType=image/tiff;\n");
  const auto gio_default = [&](const std::string& text) {
    write_file(dir / "config" / "mimeapps.list", text);
    const std::string out = command_output("gio mime image/tiff");
    const auto colon = out.find(": ");
    return out.substr(colon + 2, out.find('\n') - colon - 2);
  };
  const std::string lists[] = {
      "[Default Applications]\nimage/tiff=eog.desktop;\n",
      "[Default Applications]\nimage/tiff=gimp.desktop;\n image/tiff = eog.desktop;\n",
      "[Default Applications]\nimage/tiff=gimp.desktop;\n[Added Associations]\nimage/tiff=gimp.desktop;\n"
      "[Default Applications]\nimage/png=gimp.desktop;\nimage/tiff=eog.desktop;\n",
  };
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    // The [Added Associations] entry is no default and stays.
    const std::size_t added = list.find("[Added") != std::string::npos ? 1 : 0;
    MimeAppsText text(list);
    EXPECT_EQ(text.defaults("image/tiff"), std::vector<std::string>{"eog.desktop"});
    EXPECT_EQ(gio_default(list), "eog.desktop");

    const std::vector<std::string> ours = {"quillmere.desktop", "eog.desktop"};
    EXPECT_TRUE(text.set_defaults("image/tiff", ours));
    EXPECT_EQ(tiff_entries(text.text()), 1 + added) << text.text();
    EXPECT_EQ(MimeAppsText(text.text()).defaults("image/tiff"), ours);
    EXPECT_EQ(gio_default(text.text()), "quillmere.desktop") << text.text();
    EXPECT_FALSE(text.set_defaults("image/tiff", ours));
    if (added) { EXPECT_NE(text.text().find("image/png=gimp.desktop;\n"), std::string::npos); }

    EXPECT_TRUE(text.set_defaults("image/tiff", {}));
    EXPECT_EQ(tiff_entries(text.text()), added) << text.text();
    EXPECT_EQ(MimeAppsText(text.text()).defaults("image/tiff"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quillmere
