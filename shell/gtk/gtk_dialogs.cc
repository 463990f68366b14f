// Message, question and confirmation boxes and the open and save pickers. Each dialog is
// modal to the main window and answers the call when the user closes it; picked paths are
// admitted to the file commands' scope.
#include <fmt/format.h>

#include "shell/gtk/gtk_shell.h"

namespace shell::gtk {

namespace {

// Carries a call to its answer. It lives on the heap for the response handler and is deleted by
// the signal's destroy notifier once the handler is disconnected.
struct DialogCall {
  BuiltinCall call;
  GtkShell* shell;
};

// Any other kind, including a missing one, shows as information.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Each object in "filters" becomes one named filter, and the extension "png" becomes the pattern
// "*.png" while "*" stays "*" to match everything. Filters that are not objects and extensions
// that are not strings are skipped.
void add_filters(GtkFileChooser* chooser, const core::json& args) {
  if (!args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) continue;
        std::string e = ext.get<std::string>();
        gtk_file_filter_add_pattern(filter, (e == "*" ? std::string("*") : "*." + e).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

// cmd is a copy because call is moved into the DialogCall before the dialog answers.
void GtkShell::run_dialog(BuiltinCall call) {
  const std::string cmd = call.command;
  const core::json& args = call.args;
  std::string title = optional_text_arg(args, "title");
  GtkWidget* dialog = nullptr;

  // These three share one message box with no stock buttons; each adds its own buttons, whose
  // labels the caller may override and which otherwise take fixed defaults.
  if (cmd == "message" || cmd == "ask" || cmd == "confirm") {
    auto message = text_arg(args, "message");
    if (!message) return call.respond(core::fail(message.error()));
    dialog = gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                    message_type(optional_text_arg(args, "kind", "info")), GTK_BUTTONS_NONE, "%s",
                                    message->c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (cmd == "message") {
      gtk_dialog_add_button(GTK_DIALOG(dialog), optional_text_arg(args, "okLabel", "确定").c_str(), GTK_RESPONSE_OK);
    } else if (cmd == "ask") {
      gtk_dialog_add_button(GTK_DIALOG(dialog), optional_text_arg(args, "noLabel", "否").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), optional_text_arg(args, "yesLabel", "是").c_str(), GTK_RESPONSE_YES);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(dialog), optional_text_arg(args, "cancelLabel", "取消").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), optional_text_arg(args, "okLabel", "确定").c_str(), GTK_RESPONSE_OK);
    }
  } else if (cmd == "open" || cmd == "save") {
    // Folder picking and multiple selection apply only to open; save always picks a single file.
    bool directory = cmd == "open" && flag_arg(args, "directory");
    GtkFileChooserAction action = cmd == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory   ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    dialog = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), window_, action, "取消",
                                         GTK_RESPONSE_CANCEL, cmd == "save" ? "保存" : "打开", GTK_RESPONSE_ACCEPT,
                                         nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, cmd == "open" && flag_arg(args, "multiple"));
    // The save picker asks before an existing file is chosen to be overwritten.
    if (cmd == "save") gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, args);
    std::string default_path = optional_text_arg(args, "defaultPath");
    // An existing folder becomes the starting folder. Otherwise the path's parent is the folder
    // and, for save only, its last part is the proposed name: "/home/u/notes.txt" opens in /home/u
    // with the name notes.txt.
    if (!default_path.empty()) {
      std::filesystem::path p(default_path);
      std::error_code ec;
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        if (cmd == "save") gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
  } else {
    return call.respond(core::fail(command_not_found(call.name)));
  }

  // From here the dialog owns the pending call, which is answered once, in the response handler.
  auto* pending = new DialogCall{std::move(call), this};
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<DialogCall*>(data);
        const std::string& c = p->call.command;
        core::Result<std::string> answer = std::string("null");
        // ask answers true only for Yes and confirm only for OK; closing the box any other way
        // answers false, and message always answers null.
        if (c == "ask") {
          answer = std::string(response == GTK_RESPONSE_YES ? "true" : "false");
        } else if (c == "confirm") {
          answer = std::string(response == GTK_RESPONSE_OK ? "true" : "false");
        } else if ((c == "open" || c == "save") && response == GTK_RESPONSE_ACCEPT) {
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
          GSList* files = gtk_file_chooser_get_filenames(chooser);
          core::json picked = core::json::array();
          // A folder picked in a folder picker admits everything below it to the file commands,
          // while a picked file admits only itself.
          bool folders = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
          for (GSList* f = files; f; f = f->next) {
            std::string path = static_cast<char*>(f->data);
            if (folders) {
              p->shell->fs_commands().scope().allow_directory(path);
            } else {
              p->shell->fs_commands().scope().allow_file(path);
            }
            picked.push_back(path);
          }
          g_slist_free_full(files, g_free);
          // An open with multiple selection answers an array, and every other pick answers the
          // first path as a JSON string; a cancel or an empty pick answers null.
          bool many = c == "open" && gtk_file_chooser_get_select_multiple(chooser);
          answer = picked.empty() ? std::string("null")
                                  : core::to_compact(many ? picked : picked.front());
        }
        p->call.respond(std::move(answer));
        // Destroying the dialog disconnects the handler, which runs the destroy notifier and
        // deletes the DialogCall.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<DialogCall*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace shell::gtk
