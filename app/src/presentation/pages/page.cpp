#include "presentation/pages/page.h"

#include "engine/errors.h"

namespace zenquil {

void setWidgetId(Gtk::Widget& widget, const std::string& id) {
  widget.set_name(id);
  atk_object_set_accessible_id(gtk_widget_get_accessible(widget.gobj()), id.c_str());
}

Page::Page(const PageContext& context, std::string name) : context_(context), name_(std::move(name)) {}

Page::~Page() {
  // Continuations see a dead token before any widget goes.
  liveness_.reset();
}

void Page::setRoot(std::unique_ptr<Gtk::Widget> root) {
  root_ = std::move(root);
  setWidgetId(*root_, "page." + name_);
}

std::unique_ptr<Page> buildPage(std::string_view pageClass, const std::function<std::unique_ptr<Page>()>& build) {
  std::unique_ptr<Page> page;
  engine::guard(engine::kPageLibrary, engine::building_context(pageClass), [&] { page = build(); });
  return page;
}

}  // namespace zenquil
