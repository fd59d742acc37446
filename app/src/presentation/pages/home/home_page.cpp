#include "presentation/pages/home/home_page.h"

#include "providers/providers.h"
#include "ui_kit/buttons/kit_button.h"

namespace zenquil {

using quorvel::ButtonKind;
using quorvel::styleButton;

HomePage::HomePage(const PageContext& ctx) : Page(ctx, "home"), session_(ctx.scope.read(vaultSessionProvider)) {
  auto root = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column_ = root.get();
  root->set_border_width(24);
  styleLabel(heading_, "t-h1", false, LabelWidth::Fill);
  setWidgetId(search_.entry(), "home.search");
  actions_.set_halign(Gtk::ALIGN_START);
  struct B {
    Gtk::Button& b;
    const char* id;
    ButtonKind kind;
  };
  for (B b : {B{new_, "home.new", ButtonKind::filled}, B{generator_, "home.generator", ButtonKind::outlined},
              B{sync_, "home.sync", ButtonKind::outlined}, B{import_, "home.import", ButtonKind::outlined}}) {
    setWidgetId(b.b, b.id);
    styleButton(b.b, b.kind);
    actions_.pack_start(b.b, false, false);
  }
  styleLabel(info_, "t-body", true, LabelWidth::Fill);
  setWidgetId(info_, "home.info");
  info_.set_no_show_all(true);
  setWidgetId(error_, "home.error");
  styleLabel(empty_, "t-body", false, LabelWidth::Fill);
  setWidgetId(empty_, "home.empty");
  empty_.set_no_show_all(true);
  root->pack_start(heading_, false, false);
  root->pack_start(search_, false, false);
  root->pack_start(actions_, false, false);
  root->pack_start(info_, false, false);
  root->pack_start(error_, false, false);
  root->pack_start(empty_, false, false);
  root->pack_start(list_, true, true);
  root->show_all();
  empty_.show();

  search_.entry().signal_changed().connect([this] {
    fromTop_ = true;
    load();
  });
  new_.signal_clicked().connect([this] { openEditor(); });
  generator_.signal_clicked().connect([this] { openGenerator(); });
  sync_.signal_clicked().connect([this] {
    session_->syncNow().done(
        alive(),
        [this](engine::Unit) {
          state_.succeeded(Action::sync);
          state_.showInfo("Synced");
          load();
        },
        [this](std::exception_ptr e) { state_.failed(Action::sync, e); });
  });
  import_.signal_clicked().connect([this] { ImportFolderRoute{}.go(context().navigator); });
  list_.signalActivated().connect([this](const std::string& id) { ItemRoute{id}.push(context().navigator); });
  setRoot(std::move(root));
  load();
}

HomePage::~HomePage() {
  retire();
  editor_.reset();
  generatorDialog_.reset();
}

void HomePage::load() {
  uint64_t mine = ++query_;
  std::string text = search_.entry().get_text().raw();
  auto answer = text.empty() ? session_->listItems() : session_->search(text);
  answer.done(
      alive(),
      [this, mine](std::vector<ItemSummary> items) {
        if (mine != query_) return;
        state_.succeeded(Action::load);
        items_ = std::move(items);
        list_.setItems(items_);
        if (fromTop_) list_.scrollToTop();
        fromTop_ = false;
        empty_.set_visible(items_.empty());
      },
      [this, mine](std::exception_ptr e) {
        if (mine != query_) {
          engine::report_uncaught(e);
          return;
        }
        state_.failed(Action::load, e);
      });
}

void HomePage::openEditor() {
  if (editor_ && editor_->isOpen()) return;
  dropLater(editor_);
  editor_ = std::make_unique<EditorDialog>(context(), [this](bool saved) {
    if (saved) load();
  });
}

void HomePage::openGenerator() {
  if (generatorDialog_ && generatorDialog_->isOpen()) return;
  dropLater(generatorDialog_);
  generatorDialog_ = std::make_unique<GeneratorDialog>(context(), nullptr);
}

}  // namespace zenquil
