// pick_watermark_logo as its command runs it (one blocking job), with the real file picker driven from the test
// (needs a display: scripts/test runs the suite under xvfb-run).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "galleries/commands.h"
#include "shell/command.h"
#include "shell/runtime.h"
#include "tests/galleries/photo_fixtures.h"
#include "tests/shell/answers.h"
#include "tests/support/main_loop.h"

namespace {
using namespace std::chrono_literals;
using tolv::shell::Json;
using tolv::testing::pump_until;
namespace fs = std::filesystem;

// Starts the pick as the command does; the job answers the call when the dialog closes.
void pick_logo(tolv::shell::CommandCall& c) {
  // The lambda holds its own copy of c.app, so the job doesn't reach back into the call object for
  // it.
  tolv::shell::answer_blocking(c, [app = c.app] { return tolv::galleries::pick_watermark_logo(app); });
}

// dialog() finds the picker by this exact text, so it has to change together with the title the
// picker sets; otherwise the waits below never see a dialog.
const char* kTitle = "Choose your logo (a PNG with a transparent background works best)";

// The config folder belongs to the whole suite because the environment must be in place before GTK
// starts: SetUpTestSuite sets it, and only then does SetUp initialise GTK.
class LogoPicker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config_ = new tolv::testing::TempDir();
    // Before GTK first looks the folder up: the kept copy goes to <config>/<bundle id>.
    setenv("XDG_CONFIG_HOME", config_->path().c_str(), 1);
    // Keeps GTK from handing the choice to the desktop portal, whose window lives in another
    // process and wouldn't appear among this one's toplevels.
    setenv("GTK_USE_PORTAL", "0", 1);
  }
  static void TearDownTestSuite() { delete config_; }
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)"; }

  // Answers null until a visible file chooser with the expected title exists, which lets the tests
  // poll it. Hidden choosers are skipped.
  static GtkFileChooserDialog* dialog() {
    GtkFileChooserDialog* out = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
      if (t && std::string(t) == kTitle) out = GTK_FILE_CHOOSER_DIALOG(l->data);
    }
    // Frees just the list; the windows in it stay GTK's.
    g_list_free(all);
    return out;
  }

  static fs::path data() { return config_->path() / "com.brenvoldt.tolvandreksa"; }
  static tolv::testing::TempDir* config_;
};
tolv::testing::TempDir* LogoPicker::config_ = nullptr;

TEST_F(LogoPicker, KeepsACopyOfTheChosenPictureOrAnswersNullOnCancel) {
  tolv::testing::TempDir dir;
  std::string logo = (dir / "Logo.PNG").string();
  photo_fixtures::write_png(logo, photo_fixtures::solid(8, 8, {10, 20, 30, 128}));

  tolv::testing::Answers a;
  auto c = tolv::testing::make_call(a, "pick_watermark_logo", Json::object());
  pick_logo(c);
  GtkFileChooserDialog* shown = nullptr;
  // The dialog needs a running main loop to appear, so the test pumps it; the condition also
  // stores the dialog in shown.
  ASSERT_TRUE(pump_until([&] { return (shown = dialog()) != nullptr; }));
  auto* chooser = GTK_FILE_CHOOSER(shown);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  // Exactly one filter means there's no "all files" choice beside it that would offer other types.
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* filter = GTK_FILE_FILTER(filters->data);
  // The list nodes belong to the caller, while the filter stays with the chooser and can still be
  // used below.
  g_slist_free(filters);
  for (auto [name, admitted] : {std::pair{"a.png", true}, {"a.JPG", true}, {"a.jpeg", true}, {"a.gif", false},
                                {"a.heic", false}}) {
    // Only the display name is filled in, so the filter has to decide by name; "a.JPG" checks that
    // case doesn't matter.
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(bool(gtk_file_filter_filter(filter, &info)), admitted) << name;
  }
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, logo.c_str()));
  // The chooser loads the folder asynchronously, so a selection isn't reported at once. Accepting
  // before the path comes back could answer without a file. Each poll gets a newly allocated
  // string and frees it.
  ASSERT_TRUE(pump_until([&] {
    gchar* f = gtk_file_chooser_get_filename(chooser);
    bool ok = f && logo == f;
    g_free(f);
    return ok;
  }));
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return a.count() == 1; }));
  ASSERT_TRUE(a.all()[0].ok) << a.all()[0].text;
  // The answer is JSON text, so the path has to be parsed out of its quotes and escapes.
  std::string kept = Json::parse(a.all()[0].text).get<std::string>();
  EXPECT_EQ(fs::path(kept).parent_path(), data());
  EXPECT_EQ(fs::path(kept).filename().string().rfind("watermark-logo-", 0), 0u);
  // The source is named "Logo.PNG"; the kept copy gets the extension in lower case.
  EXPECT_EQ(fs::path(kept).extension(), ".png");
  // Equal bytes show that the picture is copied as it is, not decoded and encoded again.
  EXPECT_EQ(tolv::testing::read_file(kept), tolv::testing::read_file(logo));

  // A second pick with its own Answers, so its count starts from zero; shown is then pointed at
  // the new dialog.
  tolv::testing::Answers b;
  auto d = tolv::testing::make_call(b, "pick_watermark_logo", Json::object());
  pick_logo(d);
  ASSERT_TRUE(pump_until([&] { return (shown = dialog()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return b.count() == 1; }));
  EXPECT_EQ(b.all()[0].text, "null");
  EXPECT_TRUE(fs::exists(kept));  // cancelling keeps the earlier copy
}

}  // namespace
