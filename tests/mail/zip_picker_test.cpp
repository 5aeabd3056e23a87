// The picker of an Instagram download: a real GTK dialog driven from the test.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "mail/commands.h"
#include "shell/command.h"
#include "shell/runtime.h"
#include "tests/shell/answers.h"
#include "tests/support/file_dialogs.h"
#include "tests/support/main_loop.h"
#include "tests/support/testsupport.h"

namespace {
using namespace std::chrono_literals;
using tolv::shell::Json;
using tolv::testing::pump_until;
using tolv::testing::open_file_dialogs;

// Runs the zip picker as a blocking job while the test thread pumps the GTK main loop and plays
// the user. The dialog is found by its title, its filter is checked, a file is selected and the
// accept response is sent. The job then returns the path, which arrives as the call's single
// answer. The order matters: the response may go out only once the chooser reports the selected
// file.
class ZipPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before GTK starts, so the chooser is a dialog in this process that the test can find and
    // drive.
    setenv("GTK_USE_PORTAL", "0", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the picker tests need a display (run under xvfb-run)";
  }
};

TEST_F(ZipPicker, OffersOneFilterForZipFilesInAnyCase) {
  tolv::testing::TempDir dir;
  tolv::testing::write_file(dir / "export.ZIP", "PK");
  tolv::testing::Answers a;
  auto c = tolv::testing::make_call(a, "pick_zip", {{"prompt", "Choose your Instagram download"}});
  // As the command runs it: one blocking job that answers the call when the dialog closes.
  tolv::shell::answer_blocking(c, [] { return tolv::mail::pick_zip("Choose your Instagram download"); });
  std::vector<GtkFileChooserDialog*> shown;
  // The assignment inside the condition keeps the list from the pass that found the dialog.
  ASSERT_TRUE(pump_until([&] { return !(shown = open_file_dialogs("Choose your Instagram download")).empty(); }));
  auto* chooser = GTK_FILE_CHOOSER(shown[0]);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  // Fatal, because filters->data below would dereference null on an empty list.
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* filter = GTK_FILE_FILTER(filters->data);
  // Frees the list cells alone; the chooser still owns the filter used below.
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Files");
  // The ending decides, dot included: "a.zip.txt" and a bare "zip" are both turned away.
  for (auto [name, admitted] : {std::pair{"a.zip", true}, {"A.ZIP", true}, {"a.Zip", true}, {"a.zip.txt", false},
                                {"zip", false}, {"a.jpg", false}}) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields of info are filled in, here just the display name.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(bool(gtk_file_filter_filter(filter, &info)), admitted) << name;
  }
  std::string path = (dir / "export.ZIP").string();
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, path.c_str()));
  // Selecting is asynchronous, as the folder has to load first, so poll until the chooser returns
  // this path. The name may be null until then, which g_free accepts.
  ASSERT_TRUE(pump_until([&] {
    gchar* f = gtk_file_chooser_get_filename(chooser);
    bool ok = f && path == f;
    g_free(f);
    return ok;
  }));
  gtk_dialog_response(GTK_DIALOG(shown[0]), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return a.count() == 1; }));
  // The answer is JSON text, so the expected path is dumped with its quotes too.
  EXPECT_EQ(a.all()[0].text, Json(path).dump());
}

}  // namespace
