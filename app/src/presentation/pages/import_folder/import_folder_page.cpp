#include "presentation/pages/import_folder/import_folder_page.h"

#include "engine/errors.h"
#include "forms/text.h"
#include "forms/widgets.h"
#include "providers/providers.h"

namespace zenquil {

using quorvel::ButtonKind;
namespace {

constexpr int kIndentPx = 16;
constexpr const char* kDefaultProject = "quorvel";
constexpr const char* kDefaultEnvironment = "prod";

void plain(Gtk::Label& label, const char* role = "body-medium") {
  styleLabel(label, (std::string("t-") + role).c_str());
  label.set_halign(Gtk::ALIGN_FILL);
}

}  // namespace

std::string manifestPath(const std::optional<std::string>& folder, bool checkManifest) {
  if (!checkManifest || !folder) return "";
  std::string path = *folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + "MANIFEST.sha256";
}

int importRowDepth(const FolderPreviewRow& row) {
  std::string_view label = row.label;
  if (row.fromEnv) label = label.substr(0, label.find('#'));
  int slashes = 0;
  for (char c : label) slashes += c == '/';
  return row.fromEnv ? slashes + 1 : slashes;
}

std::string importRowLine(const FolderPreviewRow& row) {
  size_t slash = row.label.rfind('/');
  std::string last = slash == std::string::npos ? row.label : row.label.substr(slash + 1);
  return last + "  size=" + std::to_string(row.size) + "  name=" + row.label +
         "  env=" + (row.envName.empty() ? std::string("-") : row.envName);
}

std::string importSummary(const FolderPreview& preview) {
  size_t keys = 0;
  for (const auto& row : preview.rows) keys += row.fromEnv;
  return std::to_string(preview.rows.size() - keys) + " files, " + std::to_string(keys) + " from .env keys, " +
         std::to_string(preview.collisions.size()) + " environment name collisions";
}

std::string importResultTitle(const FolderImportResult& result) {
  return "Imported. Created " + std::to_string(result.created) + ", unchanged " + std::to_string(result.unchanged) +
         ", revised " + std::to_string(result.revised) + ".";
}

std::string importName(std::string_view typed, std::string_view fallback) {
  std::string_view trimmed = trimUnicode(typed);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

ImportFolderPage::ImportFolderPage(const PageContext& context) : Page(context, "import") {
  columns_.add(textColumn_);
  columns_.add(indentColumn_);
  previewLines_ = Gtk::ListStore::create(columns_);
  resultLines_ = Gtk::ListStore::create(columns_);

  auto scroller = std::make_unique<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->get_style_context()->add_class("zq-page");
  column_.set_border_width(24);
  scroller->add(column_);

  heading_.set_text("Import a folder");
  plain(heading_, "headline-medium");
  intro_.set_text("Files become secrets in this vault. The list shows names and sizes, never the contents.");
  plain(intro_);
  column_.pack_start(heading_, false, false);
  column_.pack_start(intro_, false, false);

  styleButton(choose_, ButtonKind::filled, "import.choose");
  choose_.signal_clicked().connect([this] { choose(); });
  styleLabel(folderLabel_, "t-body-medium", false);
  folderLabel_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  setWidgetId(folderLabel_, "import.folder");
  chooseRow_.pack_start(choose_, false, false);
  chooseRow_.pack_start(folderLabel_, true, true);
  column_.pack_start(chooseRow_, false, false);

  project_.setText(kDefaultProject);
  environment_.setText(kDefaultEnvironment);
  column_.pack_start(project_, false, false);
  column_.pack_start(environment_, false, false);

  setWidgetId(expandEnv_, "import.expandEnv");
  setWidgetId(checkManifest_, "import.checkManifest");
  setWidgetId(allowCollisions_.switchWidget(), "import.allowCollisions");
  expandEnv_.signal_toggled().connect([this] { onOptionChanged(); });
  checkManifest_.signal_toggled().connect([this] { onOptionChanged(); });
  // The kit's switch moves only when told to: a toggle is shown first, then previewed.
  allowCollisions_.setOnChanged([this](bool on) {
    allowCollisions_.setValue(on);
    onOptionChanged();
  });
  column_.pack_start(expandEnv_, false, false);
  column_.pack_start(checkManifest_, false, false);
  column_.pack_start(allowCollisions_, false, false);

  setWidgetId(progress_, "import.progress");
  column_.pack_start(progress_, false, false);
  setWidgetId(errorLabel_, "import.error");
  plain(errorLabel_);
  errorLabel_.set_selectable(false);
  column_.pack_start(errorLabel_, false, false);

  auto lines = [this](Gtk::TreeView& view, const Glib::RefPtr<Gtk::ListStore>& model, const char* id) {
    view.set_model(model);
    view.set_headers_visible(false);
    view.set_enable_search(false);
    auto* renderer = Gtk::make_managed<Gtk::CellRendererText>();
    renderer->property_ellipsize() = Pango::ELLIPSIZE_END;
    auto* col = Gtk::make_managed<Gtk::TreeViewColumn>();
    col->pack_start(*renderer, true);
    col->add_attribute(renderer->property_text(), textColumn_);
    col->add_attribute(renderer->property_xpad(), indentColumn_);
    col->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    col->set_expand(true);
    view.append_column(*col);
    view.set_fixed_height_mode(true);
    setWidgetId(view, id);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_min_content_height(320);
    scroll->set_shadow_type(Gtk::SHADOW_NONE);
    scroll->add(view);
    return scroll;
  };

  setWidgetId(summary_, "import.summary");
  plain(summary_);
  setWidgetId(collisionNote_, "import.collisionNote");
  plain(collisionNote_, "title-small");
  previewBox_.pack_start(summary_, false, false);
  previewBox_.pack_start(collisionNote_, false, false);
  previewBox_.pack_start(*lines(previewView_, previewLines_, "import.preview"), false, false);
  styleButton(import_, ButtonKind::filled, "import.run");
  import_.set_halign(Gtk::ALIGN_START);
  import_.signal_clicked().connect([this] { runImport(); });
  previewBox_.pack_start(import_, false, false);
  column_.pack_start(previewBox_, false, false);

  setWidgetId(resultTitle_, "import.resultTitle");
  plain(resultTitle_, "title-medium");
  resultBox_.pack_start(resultTitle_, false, false);
  resultBox_.pack_start(*lines(resultView_, resultLines_, "import.result"), false, false);
  column_.pack_start(resultBox_, false, false);

  column_.show_all();
  setRoot(std::move(scroller));
  // Everything but what the state shows stays hidden, also after the router's show_all().
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&progress_), static_cast<Gtk::Widget*>(&errorLabel_),
                         static_cast<Gtk::Widget*>(&previewBox_), static_cast<Gtk::Widget*>(&resultBox_),
                         static_cast<Gtk::Widget*>(&collisionNote_)}) {
    w->set_no_show_all(true);
  }
  errorLabel_.hide();
  rebuild();
}

ImportFolderPage::~ImportFolderPage() {
  retire();
  stopPulse();
}

void ImportFolderPage::choose() {
  if (state_.busy()) return;
  FolderPicker picker = context().scope.read(importFolderPickerProvider);
  picker().done(alive(), [this](std::optional<std::string> path) {
    if (!path || path->empty()) return;
    folder_ = *path;
    result_.reset();
    fillResultLines();
    rebuild();
    previewFolder();
  });
}

void ImportFolderPage::onOptionChanged() {
  rebuild();
  previewFolder();
}

void ImportFolderPage::previewFolder() {
  if (!folder_) return;
  result_.reset();
  fillResultLines();
  state_.run(
      alive(),
      [this] {
        return context()
            .scope.read(vaultSessionProvider)
            ->previewImportFolder(*folder_, manifestPath(folder_, checkManifest_.get_active()), expandEnv_.get_active(),
                                  allowCollisions_.value());
      },
      [this](FolderPreview preview) {
        preview_ = std::move(preview);
        fillPreviewLines();
      },
      [this] {
        preview_.reset();
        fillPreviewLines();
      });
}

void ImportFolderPage::runImport() {
  if (!folder_ || !preview_ || preview_->blocked || state_.busy()) return;
  std::string project = importName(project_.view(), kDefaultProject);
  std::string environment = importName(environment_.view(), kDefaultEnvironment);
  state_.run(
      alive(),
      [this, project, environment] {
        return context()
            .scope.read(vaultSessionProvider)
            ->importFolder(*folder_, project, environment, manifestPath(folder_, checkManifest_.get_active()),
                           expandEnv_.get_active(), allowCollisions_.value());
      },
      [this](FolderImportResult result) {
        result_ = std::move(result);
        fillResultLines();
      });
}

gboolean ImportFolderPage::onPulse(gpointer self) {
  static_cast<ImportFolderPage*>(self)->progress_.pulse();
  return G_SOURCE_CONTINUE;
}

void ImportFolderPage::stopPulse() {
  if (pulseSource_ != 0) g_source_remove(pulseSource_);
  pulseSource_ = 0;
}

void ImportFolderPage::rebuild() {
  bool busy = state_.busy();
  // The pulse timer exists only while busy.
  if (busy && pulseSource_ == 0) {
    pulseSource_ = g_timeout_add(100, &ImportFolderPage::onPulse, this);
  } else if (!busy) {
    stopPulse();
  }
  choose_.set_sensitive(!busy);
  expandEnv_.set_sensitive(!busy);
  checkManifest_.set_sensitive(!busy);
  allowCollisions_.set_sensitive(!busy);
  folderLabel_.set_text(folder_ ? *folder_ : "No folder chosen");
  progress_.set_visible(busy);

  previewBox_.set_visible(preview_.has_value());
  if (preview_) {
    summary_.set_text(importSummary(*preview_));
    collisionNote_.set_visible(!preview_->collisions.empty());
    collisionNote_.set_text(preview_->blocked
                                ? "These environment names collide. Turn the option on to import them without an "
                                  "environment name."
                                : "Colliding files will be stored with no environment name.");
  }
  import_.set_sensitive(preview_ && !preview_->blocked && !busy && !state_.errorShown());

  resultBox_.set_visible(result_.has_value());
  if (result_) resultTitle_.set_text(importResultTitle(*result_));
}

void ImportFolderPage::fillPreviewLines() {
  // Detached while filled: one model change for the view, not one per line.
  previewView_.unset_model();
  previewLines_->clear();
  auto add = [this](const std::string& text, int depth) {
    auto row = *previewLines_->append();
    row[textColumn_] = text;
    row[indentColumn_] = depth * kIndentPx;
  };
  if (preview_) {
    for (const auto& c : preview_->collisions) {
      add(c.envName, 0);
      for (const auto& label : c.labels) add(label, 1);
    }
    for (const auto& dir : preview_->emptyDirs) add(dir + "/  (no regular files)", 0);
    for (const auto& link : preview_->skippedSymlinks) add("skipped symlink outside root: " + link, 0);
    for (const auto& row : preview_->rows) add(importRowLine(row), importRowDepth(row));
  }
  previewView_.set_model(previewLines_);
}

void ImportFolderPage::fillResultLines() {
  resultLines_->clear();
  if (!result_) return;
  for (const auto& r : result_->rows) {
    auto row = *resultLines_->append();
    row[textColumn_] = r.label + "  " + r.status;
    row[indentColumn_] = 0;
  }
}

}  // namespace zenquil
