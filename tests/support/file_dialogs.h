// The file choosers a test's picker has open, found by their title.
#pragma once
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace tolv::testing {

inline std::vector<GtkFileChooserDialog*> open_file_dialogs(const std::string& title) {
  std::vector<GtkFileChooserDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && title == t) out.push_back(GTK_FILE_CHOOSER_DIALOG(l->data));
  }
  g_list_free(all);
  return out;
}

}  // namespace tolv::testing
