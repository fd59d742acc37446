// A signed-in screen that lists texts the core answers with: a heading, a
// line of text, the error line, the empty note and the rows, in one scrolling
// column. The vaults and conflicts pages are this page with their own texts.
//
// Ids (for a page named N): page.N, N.empty, N.list, N.error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bridge/core_lib_api.h"
#include "presentation/pages/page.h"
#include "presentation/widgets/screen_parts.h"

namespace zenquil {

class TextListPage : public Page {
 public:
  struct Texts {
    const char* name;  // the page's name and the prefix of its ids
    const char* heading;
    const char* text;
    const char* empty;
  };
  using Load = std::function<engine::Future<std::vector<std::string>>(bridge::CoreLibApi&)>;
  ~TextListPage() override;

 protected:
  // Starts the load through the scope's bridge client once the column is built.
  TextListPage(const PageContext& ctx, const Texts& texts, const Load& load);
  // The column, for what a page adds below the rows (shown by the page).
  Gtk::Box& column() { return *column_; }

 private:
  Gtk::Label heading_, text_, empty_;
  ScreenErrorLine error_;
  TextRows rows_;
  Gtk::Box* column_ = nullptr;
};

}  // namespace zenquil
