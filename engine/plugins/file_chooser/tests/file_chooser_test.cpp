// The file-chooser plugin's dialogs, driven through GTK's own dialog (with
// GTK_USE_PORTAL=0 the native dialog falls back to a GtkFileChooserDialog
// among the toplevels).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "gui_harness/harness.h"
#include "plugins/file_chooser_plugin.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class FileChooserTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = qv_test::make_temp_dir("qv-chooser");
    parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(parent_), "parent");
    gtk_window_set_default_size(GTK_WINDOW(parent_), 900, 700);
    gtk_widget_show(parent_);
    ASSERT_TRUE(gui::pump_until([&] { return gtk_widget_get_mapped(parent_) != FALSE; }));
    chooser_ = file_chooser_plugin_new();
  }
  void TearDown() override {
    chooser_.reset();
    gtk_widget_destroy(parent_);
    gui::pump();
    fs::remove_all(dir_);
  }

  engine::FileChooser::Answer record() {
    return [this](std::optional<std::string> path) { answers_.push_back(std::move(path)); };
  }

  static void respond(GtkWidget* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr);
    gui::click(button);
  }

  bool wait_answers(size_t count) {
    return gui::pump_until([&] { return answers_.size() >= count; });
  }

  static bool dialog_shown() { return gui::shown_file_chooser() != nullptr; }

  fs::path dir_;
  GtkWidget* parent_ = nullptr;
  std::unique_ptr<engine::FileChooser> chooser_;
  std::vector<std::optional<std::string>> answers_;
};

TEST_F(FileChooserTest, SaveDialogOffersOnePdfFilterAndAnswersTheChosenPath) {
  auto pending = chooser_->save_file(GTK_WINDOW(parent_), "Quorvel-Vault-Emergency-Kit.pdf", record());
  GtkWidget* dialog = gui::wait_file_chooser();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(fc), GTK_FILE_CHOOSER_ACTION_SAVE);
  g_autofree gchar* name = gtk_file_chooser_get_current_name(fc);
  EXPECT_STREQ(name, "Quorvel-Vault-Emergency-Kit.pdf");
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(fc));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(parent_));

  GSList* filters = gtk_file_chooser_list_filters(fc);
  ASSERT_EQ(g_slist_length(filters), 1u);
  GVariant* filter = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(filters->data));
  g_autofree gchar* filter_text = g_variant_print(filter, FALSE);
  EXPECT_STREQ(filter_text, "('PDF', [(0, '*.pdf'), (0, '*.PDF')])");
  g_variant_unref(filter);
  g_slist_free(filters);
  gui::screenshot(dialog, "save");

  const std::string chosen = (dir_ / "kit.pdf").string();
  // For a file that does not exist yet this moves to its folder; the name
  // goes into the name field.
  gtk_file_chooser_set_filename(fc, chosen.c_str());
  gtk_file_chooser_set_current_name(fc, "kit.pdf");
  gui::pump_for(200ms);
  respond(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_answers(1));
  EXPECT_EQ(answers_, (std::vector<std::optional<std::string>>{chosen}));
  EXPECT_FALSE(dialog_shown());
}

TEST_F(FileChooserTest, FolderDialogAnswersTheChosenFolder) {
  fs::create_directories(dir_ / "vault folder");
  auto pending = chooser_->pick_folder(GTK_WINDOW(parent_), record());
  GtkWidget* dialog = gui::wait_file_chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));

  const std::string chosen = (dir_ / "vault folder").string();
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), chosen.c_str());
  gui::pump_for(300ms);
  gui::screenshot(dialog, "folder");
  respond(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_answers(1));
  EXPECT_EQ(answers_, (std::vector<std::optional<std::string>>{chosen}));
}

TEST_F(FileChooserTest, CancelAnswersNoneForBothDialogs) {
  for (bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "folder");
    answers_.clear();
    auto pending = save ? chooser_->save_file(GTK_WINDOW(parent_), "a.pdf", record())
                        : chooser_->pick_folder(GTK_WINDOW(parent_), record());
    GtkWidget* dialog = gui::wait_file_chooser();
    ASSERT_NE(dialog, nullptr);
    respond(dialog, GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(wait_answers(1));
    gui::pump_for(100ms);
    EXPECT_EQ(answers_, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_FALSE(dialog_shown());
  }
}

TEST_F(FileChooserTest, DialogOutlivesItsHandleAndCloseAnswersNoneOnce) {
  // Dropping the handle leaves the dialog open and its answer pending.
  chooser_->pick_folder(GTK_WINDOW(parent_), record()).reset();
  GtkWidget* dialog = gui::wait_file_chooser();
  ASSERT_NE(dialog, nullptr);
  respond(dialog, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_answers(1));

  // close() hides the dialog; the answer follows from the main loop, once.
  answers_.clear();
  auto pending = chooser_->save_file(GTK_WINDOW(parent_), "a.pdf", record());
  ASSERT_NE(gui::wait_file_chooser(), nullptr);
  pending->close();
  EXPECT_TRUE(answers_.empty()) << "answered inside close()";
  ASSERT_TRUE(wait_answers(1));
  pending->close();
  gui::pump_for(200ms);
  EXPECT_EQ(answers_, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_FALSE(dialog_shown());
}

}  // namespace
