// Stands in for libzenquil_app.so in test bundles. Controlled by the
// environment:
//   QV_TEST_UI_RECORD         file that receives what the entry point saw
//   QV_TEST_UI_ROOT_ON_SIGNAL the root is installed only when the process
//                             gets SIGUSR1 (recording "before-root" with the
//                             toplevel's state first), else at once
//   QV_TEST_UI_THROW          the entry point throws this text
//   QV_TEST_UI_EMPTY_ROOT     the root is an empty box (no text, so no fonts
//                             load: what a bare GTK window costs)
// The record is lines of "key value"; "arg", "gtk-text" and "language" lines carry their text with
// every byte outside printable ASCII (and '%') written as %XX.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/file_chooser.h"
#include "engine/host.h"

namespace {

engine::Host* g_host = nullptr;
Gtk::Widget* g_root = nullptr;

void record(const std::string& line) {
  const char* path = std::getenv("QV_TEST_UI_RECORD");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string escaped(const char* s) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    if (*p > 0x20 && *p < 0x7F && *p != '%') {
      out += static_cast<char>(*p);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", *p);
      out += hex;
    }
  }
  return out;
}

std::string size_text() {
  auto [w, h] = g_host->view_size();
  return std::to_string(w) + "x" + std::to_string(h);
}

gboolean install_root(gpointer) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  box->set_name("test-ui-root");
  if (std::getenv("QV_TEST_UI_EMPTY_ROOT") == nullptr) {
    auto* label = Gtk::manage(new Gtk::Label("test UI"));
    label->set_name("test-ui-label");
    auto css = Gtk::CssProvider::create();
    css->load_from_data("label { color: #ffffff; font-size: 32px; }");
    label->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    box->pack_start(*label, true, true);
  }
  box->show_all();
  g_root = box;
  record("root");
  g_host->set_root(box->Gtk::Widget::gobj());
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zenquil_app_main(engine::Host* host, int argc, char** argv) {
  Gtk::Main::init_gtkmm_internals();
  g_host = host;
  record("argc " + std::to_string(argc));
  for (int i = 0; i < argc; ++i) record("arg " + escaped(argv[i]));
  record(std::string("argv-terminated ") + (argv[argc] == nullptr ? "yes" : "no"));
  record("view-size " + size_text());
  GtkWindow* top = host->toplevel();
  record(std::string("toplevel-visible ") + (top != nullptr && gtk_widget_get_visible(GTK_WIDGET(top)) ? "yes" : "no"));
  record(std::string("plugin-file_chooser ") +
         (dynamic_cast<engine::FileChooser*>(host->plugin(engine::kFileChooserPlugin)) != nullptr ? "yes" : "no"));
  record(std::string("plugin-local_auth ") + (host->plugin("local_auth") != nullptr ? "yes" : "no"));
  record("assets " + host->assets_dir());
  // The locale the runner set up, and what GTK's own texts read as under it.
  record(std::string("locale-messages ") + std::setlocale(LC_MESSAGES, nullptr));
  record(std::string("locale-numeric ") + std::setlocale(LC_NUMERIC, nullptr));
  record("gtk-text " + escaped(g_dgettext("gtk30", "_Cancel")));
  record(std::string("language ") + escaped(g_get_language_names()[0]));
  GtkWidget* focus = top != nullptr ? gtk_window_get_focus(top) : nullptr;
  record(std::string("focus ") + (focus != nullptr ? G_OBJECT_TYPE_NAME(focus) : "none"));
  GApplication* app = g_application_get_default();
  record(std::string("application ") + (app != nullptr ? G_OBJECT_TYPE_NAME(app) : "none") + " " +
         (app != nullptr ? g_application_get_application_id(app) : "") + " flags " +
         std::to_string(app != nullptr ? static_cast<int>(g_application_get_flags(app)) : -1) + " prgname " +
         g_get_prgname());
  host->on_shutdown([] {
    record(std::string("shutdown root-alive ") + (g_root != nullptr && g_root->get_parent() != nullptr ? "yes" : "no") +
           " view-size " + size_text());
  });
  if (const char* text = std::getenv("QV_TEST_UI_THROW")) throw std::runtime_error(text);
  record("entry-done");

  if (std::getenv("QV_TEST_UI_ROOT_ON_SIGNAL") == nullptr) {
    install_root(nullptr);
    return;
  }
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer) -> gboolean {
        GtkWindow* window = g_host->toplevel();
        record(std::string("before-root toplevel-mapped ") +
               (window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window)) ? "yes" : "no"));
        return install_root(nullptr);
      },
      nullptr);
  record("waiting-for-signal");
}
