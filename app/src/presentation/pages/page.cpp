#include "presentation/pages/page.h"

#include "engine/errors.h"

namespace zenquil {

Page::Page(const PageContext& context, std::string name) : context_(context), name_(std::move(name)) {}

Page::~Page() {
  // Continuations see a dead token before any widget goes.
  liveness_.reset();
}

void Page::setRoot(std::unique_ptr<Gtk::Widget> root) {
  root_ = std::move(root);
  setWidgetId(*root_, "page." + name_);
}

void discardLater(std::unique_ptr<Page> page) {
  if (!page) return;
  page->retire();
  std::shared_ptr<Page> held(std::move(page));
  engine::idle([held]() mutable { held.reset(); }, G_PRIORITY_HIGH_IDLE);
}

std::unique_ptr<Page> buildPage(std::string_view pageClass, const std::function<std::unique_ptr<Page>()>& build) {
  std::unique_ptr<Page> page;
  engine::guard(engine::kPageLibrary, engine::building_context(pageClass), [&] { page = build(); });
  return page;
}

}  // namespace zenquil
