#include "app_locale.h"

#include <gtk/gtk.h>

#include <clocale>
#include <initializer_list>

void set_up_app_locale() {
  // GTK would set every category itself, messages included, and warn about a
  // locale the machine lacks.
  gtk_disable_setlocale();
  if (std::setlocale(LC_ALL, "") == nullptr) {
    // One missing category fails the whole call; the others still apply.
    for (int category : {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_PAPER, LC_NAME, LC_ADDRESS,
                         LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION})
      std::setlocale(category, "");
  }
  if (std::setlocale(LC_MESSAGES, "en_US.UTF-8") == nullptr) std::setlocale(LC_MESSAGES, "C.UTF-8");
  // gettext ranks LANGUAGE above the messages locale. The platform's locale
  // (LC_ALL, LC_MESSAGES, LANG) stays in the environment for whoever reports it.
  g_unsetenv("LANGUAGE");
}
