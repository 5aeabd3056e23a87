/*
 * Shows a native GTK chooser on the main thread and brings the user's choice back to the thread
 * that asked. run_dialog posts a job to the main loop and waits on a future; the job shows the
 * dialog and returns, and on_response later fulfils the promise behind that future. The two public
 * calls differ in the chooser action and in the extensions they pass on. One heap-allocated
 * Pending travels from the caller through the posted job to the signal handler, each step owning
 * it in turn.
 */
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/command.h"

namespace tolv::platform {

namespace {

// "zip" -> "*.[zZ][iI][pP]": the filter admits the extension in any case, as the user expects.
std::string any_case_pattern(const std::string& ext) {
  // Glob characters are bracketed so they match literally: "a*1" becomes "*.[aA][*]1".
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += static_cast<char>(g_ascii_tolower(c));
      p += static_cast<char>(g_ascii_toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

struct Pending {
  std::promise<Result<std::optional<std::string>>> answer;
  GtkFileChooserNative* dialog = nullptr;
};

// Every response other than accept, and an accept without a filename, leaves chosen empty, which
// the caller sees as a cancel.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // A name that is not valid UTF-8 comes back with replacement characters.
      gchar* text = g_utf8_make_valid(path, -1);
      chosen = std::string(text);
      g_free(text);
      g_free(path);
    }
  }
  // Drops the reference run_dialog got when it made the dialog; the answer goes out last because
  // it wakes the waiting thread.
  g_object_unref(p->dialog);
  p->answer.set_value(Result<std::optional<std::string>>(std::move(chosen)));
}

Result<std::optional<std::string>> run_dialog(const std::string& title, GtkFileChooserAction action,
                                              std::vector<std::string> extensions) {
  // The main thread would block in answer.get() while the job that shows the dialog waits for that
  // same thread.
  if (g_main_context_is_owner(g_main_context_default()))
    return fail("The file picker can't be opened from the window's own thread.");
  auto pending = std::make_unique<Pending>();
  auto answer = pending->answer.get_future();
  // The response handler takes the pending answer back when the dialog closes.
  tolv::shell::post_to_main([p = pending.release(), title, action, extensions]() mutable {
    // Without a dialog no response signal comes, so the job itself must answer and free the
    // Pending.
    if (!gdk_display_get_default()) {
      std::unique_ptr<Pending> own(p);
      own->answer.set_value(fail("The file picker needs the desktop's display, and none is open."));
      return;
    }
    p->dialog = gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
    if (!extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, "Files");
      for (const auto& e : extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(p->dialog), filter);  // takes the floating reference
    }
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(p->dialog), FALSE);
    g_signal_connect(p->dialog, "response", G_CALLBACK(on_response), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(p->dialog));
  });
  return answer.get();
}

}  // namespace

Result<std::optional<std::string>> open_folder_dialog(const std::string& title) {
  return run_dialog(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {});
}

Result<std::optional<std::string>> open_file_dialog(const std::string& title,
                                                    const std::vector<std::string>& extensions) {
  return run_dialog(title, GTK_FILE_CHOOSER_ACTION_OPEN, extensions);
}

}  // namespace tolv::platform
