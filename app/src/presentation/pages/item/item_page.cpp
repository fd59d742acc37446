#include "presentation/pages/item/item_page.h"

#include "bridge/core_lib_api.h"
#include "clipboard/clipboard_guard.h"
#include "providers/providers.h"
#include "session/item_kind.h"
#include "ui_kit/buttons/kit_button.h"

namespace zenquil {

using quorvel::ButtonKind;
using quorvel::styleButton;

ItemPage::ItemPage(const PageContext& ctx, std::string id)
    : Page(ctx, "item"),
      id_(std::move(id)),
      session_(ctx.scope.read(vaultSessionProvider)),
      guard_(ctx.scope.read(clipboardGuardProvider)) {
  Gtk::Box* column = nullptr;
  auto scroller = scrollingColumn(column);
  styleButton(back_, ButtonKind::text);
  back_.set_halign(Gtk::ALIGN_START);
  styleLabel(title_, "t-h1", true, LabelWidth::Fill);
  styleLabel(kind_, "t-caption", true, LabelWidth::Fill);
  styleLabel(secret_, "t-mono", true, LabelWidth::Fill);
  styleLabel(historyHeading_, "t-h3", false, LabelWidth::Fill);
  styleButton(reveal_, ButtonKind::filled);
  styleButton(copy_, ButtonKind::outlined);
  styleButton(hide_, ButtonKind::text);
  setWidgetId(back_, "item.back");
  setWidgetId(title_, "item.title");
  setWidgetId(kind_, "item.kind");
  setWidgetId(secret_, "item.secret");
  setWidgetId(reveal_, "item.reveal");
  setWidgetId(copy_, "item.copy");
  setWidgetId(hide_, "item.hide");
  setWidgetId(history_, "item.history");
  setWidgetId(error_, "item.error");
  buttons_.pack_start(reveal_, false, false);
  buttons_.pack_start(copy_, false, false);
  buttons_.pack_start(hide_, false, false);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&back_, &title_, &kind_, &secret_, &buttons_, &error_,
                                                            &historyHeading_, &history_})
    column->pack_start(*w, false, false);
  scroller->show_all();

  back_.signal_clicked().connect([this] { itemBack(context().navigator); });
  reveal_.signal_clicked().connect([this] { reveal(); });
  copy_.signal_clicked().connect([this] { copy(); });
  hide_.signal_clicked().connect([this] { setRevealed(std::nullopt); });
  setRoot(std::move(scroller));

  // Load once: the list, then the history.
  auto token = alive();
  session_->listItems()
      .then(token,
            [this](std::vector<ItemSummary> items) {
              std::optional<ItemSummary> found;
              for (auto& it : items)
                if (it.id == id_) found = std::move(it);
              return session_->history(id_).then(
                  [found](std::vector<HistoryEntry> h) { return std::make_pair(found, std::move(h)); });
            })
      .done(
          token,
          [this](std::pair<std::optional<ItemSummary>, std::vector<HistoryEntry>> answer) {
            state_.succeeded(Action::load);
            auto& [item, history] = answer;
            if (item) {
              title_.set_text(item->title);
              kind_.set_text(std::string(typeLabel(item->kind)));
            }
            field_ = std::string(secretFieldFor(item ? item->kind : 1));
            std::vector<std::string> rows;
            for (const auto& h : history) rows.push_back(h.title + "\nVersion " + std::to_string(h.version));
            history_.setRows(rows);
          },
          [this](std::exception_ptr e) { state_.failed(Action::load, e); });
}

ItemPage::~ItemPage() {
  retire();
  setRevealed(std::nullopt);
}

void ItemPage::setRevealed(std::optional<SecretText> value) {
  revealed_ = std::move(value);
  if (revealed_) {
    secret_.set_text(std::string(revealed_->view()));
    secret_.set_selectable(true);
  } else {
    secret_.set_selectable(false);
    secret_.set_text("Hidden");
  }
}

void ItemPage::reveal() {
  if (!field_) return;
  bridgeClient(context().scope)
      .coreApiVaultRevealField(id_, *field_)
      .done(
          alive(),
          [this](SecretText value) {
            state_.succeeded(Action::reveal);
            setRevealed(std::move(value));
          },
          [this](std::exception_ptr e) { state_.failed(Action::reveal, e); });
}

void ItemPage::copy() {
  if (!field_) return;
  ClipboardGuard* guard = guard_;
  // A fresh reveal: the value on screen is not reused.
  bridgeClient(context().scope)
      .coreApiVaultRevealField(id_, *field_)
      .then(alive(), [guard](SecretText value) { return guard->copy(value); })
      .done(
          alive(),
          [this](engine::Unit) {
            state_.succeeded(Action::copy);
            setRevealed(std::nullopt);
          },
          [this](std::exception_ptr e) { state_.failed(Action::copy, e); });
}

}  // namespace zenquil
