#include "clipboard/clipboard_guard.h"

#include <gtk/gtk.h>

namespace zenquil {

using engine::Unit;

engine::Future<Unit> ClipboardGuard::copy(const SecretText& text) {
  copied_ = text;
  due_ = ops_.clock() + kClearAfter;
  ++generation_;
  return ops_.write(text);
}

engine::Future<Unit> ClipboardGuard::tick() {
  if (!copied_ || !due_ || ops_.clock() < *due_) return engine::make_ready(Unit{});
  uint64_t generation = generation_;
  return ops_.read().then([this, generation](std::optional<SecretText> current) -> engine::Future<Unit> {
    if (generation != generation_) return engine::make_ready(Unit{});
    bool ours = current && copied_ && *current == *copied_;
    copied_.reset();
    due_.reset();
    if (!ours) return engine::make_ready(Unit{});
    return ops_.clear();
  });
}

namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Clipboard managers that honour this target keep no history of the copy.
constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";
constexpr guint kHintInfo = 1;

// The copied text lives in a wiping buffer until the clipboard lets it go.
void offer(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto* text = static_cast<const SecretText*>(owner);
  if (info == kHintInfo) {
    static constexpr char kSecret[] = "secret";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(kSecret),
                           sizeof kSecret - 1);
  } else {
    gtk_selection_data_set_text(data, text->c_str(), static_cast<gint>(text->size()));
  }
}

void release(GtkClipboard*, gpointer owner) { delete static_cast<SecretText*>(owner); }

void writeSecret(const SecretText& text) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordManagerHint), 0, kHintInfo);
  int n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  auto* owned = new SecretText(text);
  if (!gtk_clipboard_set_with_data(clipboard(), targets, static_cast<guint>(n), offer, release, owned)) delete owned;
  gtk_target_table_free(targets, n);
  gtk_target_list_unref(list);
}

void onText(GtkClipboard*, const gchar* text, gpointer data) {
  auto* promise = static_cast<engine::Promise<std::optional<SecretText>>*>(data);
  if (text != nullptr) {
    promise->resolve(SecretText(text));
  } else {
    promise->resolve(std::nullopt);
  }
  delete promise;
}

}  // namespace

ClipboardGuard::Ops gtkClipboardOps(const engine::Clock& clock) {
  ClipboardGuard::Ops ops;
  ops.clock = [&clock] { return clock.steady_now(); };
  ops.write = [](const SecretText& text) {
    writeSecret(text);
    return engine::make_ready(Unit{});
  };
  ops.read = [] {
    auto* promise = new engine::Promise<std::optional<SecretText>>();
    auto future = promise->future();
    gtk_clipboard_request_text(clipboard(), onText, promise);
    return future;
  };
  ops.clear = [] {
    gtk_clipboard_set_text(clipboard(), "", 0);
    return engine::make_ready(Unit{});
  };
  return ops;
}

}  // namespace zenquil
