#pragma once
// ShellRail: the narrow navigation bar at the window's left edge: the brand mark, the primary destinations
// (scrolling when the height budget says so) and the footer destinations pinned to the bottom. It holds no
// state of its own: each entry shows its item's selected flag, and a tap reports the item's id. New items
// update the rail in place, so an entry that has keyboard focus keeps it.
//
// Entries are buttons named (widget name and accessible id) "shell-rail-item-<id>", labelled by the item's
// label, exposing the selected state; the brand mark is named "shell-rail-brand-mark".
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "ui_kit/branding/quorvel_mark.h"

namespace quorvel {

struct ShellNavItem {
  std::string id;
  std::string label;
  std::string icon;  // an icon name of the icon theme, drawn at 20 px
  bool selected = false;
  // firstFlag and secondFlag keep the names the product's design gives them; no part
  // of the rail reads them.
  bool firstFlag = false;
  bool secondFlag = false;
  bool operator==(const ShellNavItem&) const = default;
};

// Whether the primary column scrolls in a padded area of height maxHeight (infinite or NaN: unbounded):
// from fixed budgets, 44 for the brand and 64 per entry, so that nothing is measured twice.
bool railPrimaryScrolls(double maxHeight, std::size_t primaryCount, std::size_t footerCount);

class RailEntry;

class ShellRail : public Gtk::Box {
 public:
  using OnSelect = std::function<void(const std::string& id)>;

  ShellRail(std::vector<ShellNavItem> items, std::vector<ShellNavItem> footerItems, OnSelect onSelect);
  ~ShellRail() override;

  void setItems(std::vector<ShellNavItem> items, std::vector<ShellNavItem> footerItems);
  void setOnSelect(OnSelect onSelect) { onSelect_ = std::move(onSelect); }

  // The first selected item, primary before footer.
  std::optional<std::string> selectedId() const;
  const std::vector<ShellNavItem>& items() const { return items_; }
  const std::vector<ShellNavItem>& footerItems() const { return footerItems_; }
  bool primaryScrolls() const { return scrolls_; }
  QuorvelMark& brand() { return brand_; }

  static constexpr int kWidth = 80;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_style_updated() override;

 private:
  struct Slot;
  void place(Gtk::Box& column, const std::vector<ShellNavItem>& items,
             std::map<std::string, std::unique_ptr<Slot>>& old);
  void select(const std::string& id);
  bool applyScrollPolicy();

  std::vector<ShellNavItem> items_, footerItems_;
  OnSelect onSelect_;
  QuorvelMark brand_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box primary_, footer_;
  std::map<std::string, std::unique_ptr<Slot>> slots_;
  std::vector<std::unique_ptr<Slot>> retired_;
  bool scrolls_ = false;
  bool wantScroll_ = false;
  sigc::connection policyIdle_, retireIdle_;
};

}  // namespace quorvel
