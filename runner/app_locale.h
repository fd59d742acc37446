#pragma once

// The process's locale, set before GTK starts: every category from the
// environment as usual, except messages, which are English (United States)
// like the app's own texts, so that GTK's texts (the file chooser, a label's
// menu) read the same. Where en_US.UTF-8 is not generated, messages are
// C.UTF-8, also English. Nothing is written to standard error.
void set_up_app_locale();
