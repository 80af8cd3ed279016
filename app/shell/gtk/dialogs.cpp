// File and folder dialogs: GtkFileChooserNative, which goes through the portal when there is
// one. The answer travels back through the caller's one-shot; nothing waits on the main thread.
#include <memory>

#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"

namespace qb::shell::gtk {
namespace {

using Answer = rt::OneShotSender<std::optional<std::string>>;

// Heap-allocated per shown dialog and owned by on_response from then on. Members are destroyed in
// reverse order, so `answer` goes first and the chooser reference is dropped last.
struct PendingDialog {
  GObjectPtr<GtkFileChooserNative> chooser;  // released last, after the dialog is gone
  Answer answer;
};

// Each extension is added as given and again upper-cased when that differs, so "png" gives "*.png"
// and "*.PNG", while "JPG" gives only "*.JPG". The given text is not lower-cased: "Png" gives
// "*.Png" and "*.PNG".
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    g_autoptr(GtkFileFilter) filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) {
      std::string lower = "*." + extension;
      std::string upper = lower;
      for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, lower.c_str());
      if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The unique_ptr takes back the PendingDialog made in open_dialog, so it is freed when this
// callback returns. That is after gtk_native_dialog_destroy, while the chooser is still
// referenced. `path` stays empty on cancel, on close, or when the chosen file has no local path,
// and the one-shot is sent that empty value.
void on_response(GtkNativeDialog* native, int response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
    g_autofree char* local = file ? g_file_get_path(file) : nullptr;
    if (local) path = std::string(local);
  }
  pending->answer.send(std::move(path));
  gtk_native_dialog_destroy(native);
}

const char* accept_label(GtkFileChooserAction action) {
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_SAVE: return "_Save";
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER: return "_Select";
    default: return "_Open";
  }
}

}  // namespace

void GtkShell::open_dialog(GtkFileChooserAction action, FileDialog dialog, Answer answer) {
  // A std::function must be copyable; the one-shot is not.
  auto shared_answer = std::make_shared<Answer>(std::move(answer));
  // The answer is copied into a shared_ptr so the lambda can be a copyable std::function. Inside,
  // it is moved out into the PendingDialog. With no "main" window open, the dialog has no parent.
  run_on_main([this, action, dialog = std::move(dialog), shared_answer] {
    WindowParts* parent = main_parts();
    auto held = adopt(gtk_file_chooser_native_new(dialog.title.c_str(), parent ? parent->window : nullptr, action,
                                                  accept_label(action), "_Cancel"));
    GtkFileChooserNative* chooser = held.get();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    add_filters(file_chooser, dialog.filters);
    // A suggested name is applied only to save dialogs. Open and folder dialogs ignore
    // `default_name`.
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE && dialog.default_name)
      gtk_file_chooser_set_current_name(file_chooser, dialog.default_name->c_str());
    // The chooser's only reference moves into `pending`, so the raw `chooser` pointer stays valid
    // until on_response releases it.
    auto* pending = new PendingDialog{std::move(held), std::move(*shared_answer)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkShell::pick_file(FileDialog dialog, Answer answer) {
  open_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, std::move(dialog), std::move(answer));
}

void GtkShell::pick_save_path(FileDialog dialog, Answer answer) {
  open_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(dialog), std::move(answer));
}

void GtkShell::pick_folder(FileDialog dialog, Answer answer) {
  open_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(dialog), std::move(answer));
}

void GtkShell::show_message(const std::string& message) {
  // The box destroys itself on any response. "%s" makes sure the message text is never read as a
  // format string.
  run_on_main([this, message] {
    WindowParts* parent = main_parts();
    GtkWidget* box = gtk_message_dialog_new(parent ? parent->window : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", message.c_str());
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer) {
                       gtk_window_destroy(GTK_WINDOW(d));
                     }),
                     nullptr);
    gtk_window_present(GTK_WINDOW(box));
  });
}

}  // namespace qb::shell::gtk
