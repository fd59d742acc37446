// The base of every screen. A page owns its widgets and a liveness token; its
// continuations hold the token and apply an answer only while the page still
// exists. A page is built inside the framework handler's guard (library
// "ui-pages", context "while building <Page>"); failures it does not catch go
// to the dispatcher handler. Its root widget carries the widget name and the
// accessible id "page.<name>".
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/async.h"
#include "forms/widget_id.h"
#include "presentation/router/routes.h"
#include "providers/provider_scope.h"

namespace zenquil {

class DialogLayer;

// What every page receives through its constructor.
struct PageContext {
  const ProviderScope& scope;
  Navigator& navigator;
  DialogLayer& dialogs;
};

class Page {
 public:
  Page(const PageContext& context, std::string name);
  virtual ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  const std::string& name() const { return name_; }
  Gtk::Widget& widget() { return *root_; }
  engine::Liveness::Token alive() const { return liveness_.token(); }
  // Its continuations stop applying answers from now on.
  void retire() { liveness_.reset(); }

 protected:
  // Takes the page's root; the page keeps owning it.
  void setRoot(std::unique_ptr<Gtk::Widget> root);
  const PageContext& context() const { return context_; }

 private:
  PageContext context_;
  std::string name_;
  std::unique_ptr<Gtk::Widget> root_;
  engine::Liveness liveness_;
};

using PageFactory = std::function<std::unique_ptr<Page>(const PageContext&, const Route&)>;

// A page leaving the screen may be the one whose own callback navigated
// (a button handler calling go): it is retired at once and deleted from the
// main loop, after that callback has returned.
void discardLater(std::unique_ptr<Page> page);

// Runs build inside the framework guard; none when it threw.
std::unique_ptr<Page> buildPage(std::string_view pageClass, const std::function<std::unique_ptr<Page>()>& build);

}  // namespace zenquil
