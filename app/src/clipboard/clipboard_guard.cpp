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
    gtk_clipboard_set_text(clipboard(), text.c_str(), static_cast<gint>(text.size()));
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
