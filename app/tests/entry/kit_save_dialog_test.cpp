// The Emergency Kit saver through the real file-chooser plugin (GTK's own
// dialog, no portal): accept writes a private file under the exact name
// chosen, cancel answers false and writes nothing.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "emergency_kit/emergency_kit_pdf.h"
#include "plugins/file_chooser_plugin.h"
#include "support/screens_fixture.h"

namespace screens_test {
namespace {

namespace fs = std::filesystem;

// Drives two saves through GTK's own dialog, one accepted and one cancelled, by finding the
// dialog's response buttons and clicking them. The outcome arrives through the future's callbacks
// while the loop is pumped. After the accept the test checks bytes and mode; after the cancel it
// checks that the folder still holds only the first file.
TEST(KitSaveDialog, AcceptWritesAPrivateFileAndCancelWritesNothing) {
  // Has to be set before the chooser is created, so that the dialog opens inside this process,
  // where the test can reach its widgets.
  setenv("GTK_USE_PORTAL", "0", 1);
  engine::init_ui_context();
  fs::path dir = fs::temp_directory_path() / ("kit-save-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Gtk::Window parent;
  parent.set_default_size(400, 300);
  parent.show();
  gui::pump();
  std::unique_ptr<engine::FileChooser> chooser = file_chooser_plugin_new();
  const std::string bytes = "%PDF-1.4 kit bytes";

  std::optional<bool> answer;
  auto save = [&] {
    // Clearing the previous answer makes the later wait depend on this save and not on the one
    // before.
    answer.reset();
    auto pdf = std::make_shared<zenquil::WipingBytes>(bytes.begin(), bytes.end());
    zenquil::saveEmergencyKitPdf(*chooser, parent.gobj(), pdf)
        .done([&](bool b) { answer = b; },
              [&](std::exception_ptr e) {
                ADD_FAILURE() << engine::describe(e).text;
                // An error also sets an answer, so the wait ends at once instead of running into
                // its timeout.
                answer = false;
              });
  };

  save();
  GtkWidget* dialog = gui::wait_file_chooser();
  ASSERT_NE(dialog, nullptr);
  gui::screenshot(dialog, "save-dialog");
  const fs::path chosen = dir / "my-kit";  // no ".pdf": the name stays as chosen
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), chosen.c_str());
  // For a file that does not exist yet, set_filename only changes the folder, so the name has to
  // be entered separately.
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "my-kit");
  gui::pump_for(200ms);
  ASSERT_TRUE(gui::click(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
  ASSERT_TRUE(gui::pump_until([&] { return answer.has_value(); }, 10s));
  EXPECT_TRUE(*answer);
  struct stat st {};
  ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream in(chosen, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), bytes);

  save();
  dialog = gui::wait_file_chooser();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(gui::click(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)));
  ASSERT_TRUE(gui::pump_until([&] { return answer.has_value(); }, 10s));
  EXPECT_FALSE(*answer);
  // Exactly one entry, and it is the first save's file: the cancelled save left neither a kit nor
  // a temporary file.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path(), chosen);
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  chooser.reset();
  gui::pump();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace screens_test
