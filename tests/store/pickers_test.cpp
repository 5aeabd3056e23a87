// The folder picker: a real GTK dialog driven from the test, answering through a blocking job.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "shell/command.h"
#include "shell/runtime.h"
#include "store/commands.h"
#include "tests/shell/answers.h"
#include "tests/support/file_dialogs.h"
#include "tests/support/main_loop.h"
#include "tests/support/testsupport.h"

namespace {
using namespace std::chrono_literals;
using tolv::shell::Json;
using tolv::testing::pump_until;
using tolv::testing::open_file_dialogs;

// Starts pick_folder as the command does: one blocking job that answers the call when the dialog closes.
void pick_folder(tolv::shell::CommandCall& c) {
  // The prompt is copied into the closure here, so the job holds no reference to the call's
  // arguments.
  tolv::shell::answer_blocking(c, [prompt = c.args.at("prompt").get<std::string>()] {
    return tolv::store::pick_folder(prompt);
  });
}

class Pickers : public ::testing::Test {
 protected:
  // The variable is set before GTK starts, so that the chooser is a dialog of this process, where
  // open_file_dialogs can find and answer it.
  void SetUp() override {
    setenv("GTK_USE_PORTAL", "0", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the picker tests need a display (run under xvfb-run)";
  }
};

// The call waits for the dialog; the chosen folder comes back as text, with replacement characters in place
// of a name's bytes that are not valid UTF-8.
TEST_F(Pickers, FolderPickerAnswersTheChosenFolder) {
  tolv::testing::TempDir dir;
  struct Case {
    std::string name;
    std::string answer;
  };
  // The second name holds the lone byte FF, which a Linux file name may contain. The folder on
  // disk keeps that byte, while the answer carries EF BF BD in its place.
  const Case cases[] = {{"Backups 2024", "Backups 2024"}, {"ph\xffotos", "ph\xEF\xBF\xBDotos"}};
  for (const auto& k : cases) {
    auto folder = dir / k.name;
    std::filesystem::create_directory(folder);
    tolv::testing::Answers a;
    auto c = tolv::testing::make_call(a, "pick_folder", {{"prompt", "Choose where backups go"}});
    pick_folder(c);
    std::vector<GtkFileChooserDialog*> shown;
    // The assignment inside the condition keeps the list of the last poll, so shown is filled once
    // the wait succeeds.
    ASSERT_TRUE(pump_until([&] { return !(shown = open_file_dialogs("Choose where backups go")).empty(); }));
    EXPECT_EQ(a.count(), 0u) << "the call waits for the dialog";
    auto* chooser = GTK_FILE_CHOOSER(shown[0]);
    ASSERT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
    gtk_file_chooser_select_filename(chooser, folder.c_str());
    // The chooser loads its folder and applies the selection from the main loop, so the test waits
    // until the filename reads back. Accepting earlier could answer with another folder.
    ASSERT_TRUE(pump_until([&] {
      gchar* f = gtk_file_chooser_get_filename(chooser);
      bool ok = f && folder == f;
      g_free(f);
      return ok;
    }));
    gtk_dialog_response(GTK_DIALOG(shown[0]), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pump_until([&] { return a.count() == 1; }));
    EXPECT_TRUE(a.all()[0].ok);
    // The answer is JSON text, so the expected path goes through the same dump and gains its
    // quotes and escapes.
    EXPECT_EQ(a.all()[0].text, Json(dir.path().string() + "/" + k.answer).dump());
  }
}

TEST_F(Pickers, TwoPickersOpenAtOnceEachAnsweredOnItsOwn) {
  tolv::testing::Answers a;
  std::vector<tolv::shell::CommandCall> calls;
  for (int i = 0; i < 2; ++i) {
    calls.push_back(tolv::testing::make_call(a, "pick_folder", {{"prompt", "Choose where gallery folders go"}}));
    pick_folder(calls.back());
  }
  std::vector<GtkFileChooserDialog*> shown;
  ASSERT_TRUE(pump_until([&] { return (shown = open_file_dialogs("Choose where gallery folders go")).size() == 2; }));
  // Cancelling one dialog must answer one call and leave the other dialog open. A cancelled picker
  // answers null, which is a success and not an error.
  gtk_dialog_response(GTK_DIALOG(shown[0]), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return a.count() == 1; }));
  EXPECT_EQ(a.all()[0].text, "null");
  ASSERT_EQ(open_file_dialogs("Choose where gallery folders go").size(), 1u);
  // GTK sends this response when the user closes the window itself, and it has to end the call
  // just as Cancel does.
  gtk_dialog_response(GTK_DIALOG(shown[1]), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(pump_until([&] { return a.count() == 2; }));
  EXPECT_TRUE(a.all()[1].ok);
  EXPECT_EQ(a.all()[1].text, "null");
}

}  // namespace
