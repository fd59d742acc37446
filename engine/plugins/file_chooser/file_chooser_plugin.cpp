#include "plugins/file_chooser_plugin.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>

namespace {

// One open dialog. It holds itself (self_) until its answer has run, so a
// caller may drop its handle; close() hides the dialog and answers none.
class NativeDialog final : public engine::PendingDialog, public std::enable_shared_from_this<NativeDialog> {
 public:
  NativeDialog(GtkFileChooserNative* native, engine::FileChooser::Answer answer)
      : native_(native), answer_(std::move(answer)) {}
  ~NativeDialog() override {
    if (response_handler_ != 0) g_signal_handler_disconnect(native_, response_handler_);
    g_object_unref(native_);
  }

  void open() {
    self_ = shared_from_this();
    response_handler_ = g_signal_connect(native_, "response", G_CALLBACK(on_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native_));
  }

  void close() override {
    if (answered_) return;
    // Hiding aborts the interaction, and GTK then sends no response.
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native_));
    // The answer still comes from the main loop, never inside the caller's
    // close(), which may be running while its owner is torn down.
    answered_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, answer_none, new std::shared_ptr<NativeDialog>(self_),
                    [](gpointer p) { delete static_cast<std::shared_ptr<NativeDialog>*>(p); });
  }

 private:
  static void on_response(GtkNativeDialog*, gint response, gpointer data) {
    auto* self = static_cast<NativeDialog*>(data);
    if (self->answered_) return;
    self->answered_ = true;
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      // A choice without a local path (a remote location) counts as none.
      g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(self->native_));
      g_autofree gchar* local = file != nullptr ? g_file_get_path(file) : nullptr;
      if (local != nullptr) path = local;
    }
    self->finish(std::move(path));
  }

  static gboolean answer_none(gpointer data) {
    (*static_cast<std::shared_ptr<NativeDialog>*>(data))->finish(std::nullopt);
    return G_SOURCE_REMOVE;
  }

  void finish(std::optional<std::string> path) {
    std::shared_ptr<NativeDialog> keep = std::move(self_);
    engine::FileChooser::Answer answer = std::move(answer_);
    if (!answer) return;
    try {
      answer(std::move(path));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zenquil: a file dialog's answer failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "zenquil: a file dialog's answer failed with an unknown exception\n");
    }
  }

  GtkFileChooserNative* native_;
  engine::FileChooser::Answer answer_;
  std::shared_ptr<NativeDialog> self_;
  gulong response_handler_ = 0;
  bool answered_ = false;
};

class NativeFileChooser final : public engine::FileChooser {
 public:
  std::shared_ptr<engine::PendingDialog> pick_folder(GtkWindow* parent, Answer answer) override {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new("Choose a folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    return open(native, std::move(answer));
  }

  std::shared_ptr<engine::PendingDialog> save_file(GtkWindow* parent, const std::string& suggested_name,
                                                   Answer answer) override {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new("Save file", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    GtkFileFilter* pdf = gtk_file_filter_new();
    gtk_file_filter_set_name(pdf, "PDF");
    gtk_file_filter_add_pattern(pdf, "*.pdf");
    gtk_file_filter_add_pattern(pdf, "*.PDF");
    gtk_file_chooser_add_filter(chooser, pdf);
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    return open(native, std::move(answer));
  }

 private:
  static std::shared_ptr<engine::PendingDialog> open(GtkFileChooserNative* native, Answer answer) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
    // Without a folder GTK opens at "Recent", where a typed folder path does nothing.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), g_get_home_dir());
    auto dialog = std::make_shared<NativeDialog>(native, std::move(answer));
    dialog->open();
    return dialog;
  }
};

}  // namespace

std::unique_ptr<engine::FileChooser> file_chooser_plugin_new() { return std::make_unique<NativeFileChooser>(); }

void file_chooser_plugin_register_with_registrar(EnginePluginRegistrar* registrar) {
  engine_plugin_registrar_add_plugin(registrar, file_chooser_plugin_new().release());
}
