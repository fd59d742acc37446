#include "ui_kit/shell/shell_rail.h"

#include <glibmm/main.h>
#include <gtkmm/viewport.h>

#include <cmath>

#include "rail_entry.h"
#include "ui_kit/layout/widget_id.h"
#include "ui_kit/theme/context.h"

namespace quorvel {

namespace {
constexpr double kBrandBudget = 44;
constexpr double kEntryBudget = 64;
constexpr int kPaddingTop = 10;     // s3 + s1
constexpr int kPaddingBottom = 12;  // s4
constexpr double kGap = 10;         // s3 + s1
}  // namespace

bool railPrimaryScrolls(double maxHeight, std::size_t primaryCount, std::size_t footerCount) {
  const double primaryHeight = double(primaryCount) * kEntryBudget;
  if (!std::isfinite(maxHeight)) return false;
  const double room = maxHeight - (kBrandBudget + kGap + double(footerCount) * kEntryBudget);
  return primaryHeight > room;
}

struct ShellRail::Slot {
  RailEntry entry;
  Slot(const ShellNavItem& item, std::function<void(const std::string&)> onSelect) : entry(item, std::move(onSelect)) {}
};

ShellRail::ShellRail(std::vector<ShellNavItem> items, std::vector<ShellNavItem> footerItems, OnSelect onSelect)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      onSelect_(std::move(onSelect)),
      brand_(22, tColors(nullptr).fg, tColors(nullptr).bgCanvas),
      primary_(Gtk::ORIENTATION_VERTICAL),
      footer_(Gtk::ORIENTATION_VERTICAL) {
  set_name("shell-rail");
  get_style_context()->add_class("zq-rail");
  set_size_request(kWidth, -1);
  set_hexpand(false);

  setWidgetId(brand_, "shell-rail-brand-mark");
  brand_.set_halign(Gtk::ALIGN_CENTER);
  brand_.set_valign(Gtk::ALIGN_START);

  primary_.set_halign(Gtk::ALIGN_CENTER);
  primary_.set_valign(Gtk::ALIGN_START);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_EXTERNAL);
  scroller_.set_kinetic_scrolling(false);  // clamped: no overshoot bounce
  scroller_.set_shadow_type(Gtk::SHADOW_NONE);
  scroller_.set_propagate_natural_width(true);
  scroller_.set_margin_top(int(kGap));
  scroller_.set_vexpand(true);
  scroller_.add(primary_);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller_.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  primary_.set_focus_vadjustment(scroller_.get_vadjustment());

  pack_start(brand_, false, false);
  pack_start(scroller_, true, true);
  pack_start(footer_, false, false);
  setItems(std::move(items), std::move(footerItems));
  show_all_children();
}

ShellRail::~ShellRail() {
  // Neither idle may run on a rail that is gone (the retiring one captures this).
  retireIdle_.disconnect();
  policyIdle_.disconnect();
}

void ShellRail::setItems(std::vector<ShellNavItem> items, std::vector<ShellNavItem> footerItems) {
  items_ = std::move(items);
  footerItems_ = std::move(footerItems);
  std::map<std::string, std::unique_ptr<Slot>> old;
  old.swap(slots_);
  place(primary_, items_, old);
  place(footer_, footerItems_, old);
  // Entries that went away may be the one whose tap is being reported: let that emission finish first.
  for (auto& [id, slot] : old) {
    if (auto* parent = slot->entry.get_parent()) static_cast<Gtk::Container*>(parent)->remove(slot->entry);
    retired_.push_back(std::move(slot));
  }
  if (!retired_.empty() && !retireIdle_.connected())
    retireIdle_ = Glib::signal_idle().connect([this] {
      retired_.clear();
      return false;
    });
  queue_resize();
}

void ShellRail::place(Gtk::Box& column, const std::vector<ShellNavItem>& items,
                      std::map<std::string, std::unique_ptr<Slot>>& old) {
  int position = 0;
  for (const ShellNavItem& item : items) {
    if (slots_.count(item.id) != 0) continue;  // a repeated id keeps its first entry
    std::unique_ptr<Slot> slot;
    if (auto it = old.find(item.id); it != old.end()) {
      slot = std::move(it->second);
      old.erase(it);
      slot->entry.setItem(item);
    } else {
      slot = std::make_unique<Slot>(item, [this](const std::string& id) { select(id); });
    }
    Gtk::Widget& w = slot->entry;
    if (w.get_parent() != &column) {
      if (auto* parent = w.get_parent()) static_cast<Gtk::Container*>(parent)->remove(w);
      column.pack_start(w, false, false);
    }
    column.reorder_child(w, position++);
    w.show();
    slots_[item.id] = std::move(slot);
  }
}

void ShellRail::select(const std::string& id) {
  if (!onSelect_) return;
  auto onSelect = onSelect_;
  onSelect(id);
}

std::optional<std::string> ShellRail::selectedId() const {
  for (const auto* list : {&items_, &footerItems_})
    for (const ShellNavItem& item : *list)
      if (item.selected) return item.id;
  return std::nullopt;
}

void ShellRail::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const double height = allocation.get_height() - kPaddingTop - kPaddingBottom;
  const bool scroll = railPrimaryScrolls(height, items_.size(), footerItems_.size());
  // The policy changes outside the allocation pass.
  if (scroll != wantScroll_) {
    wantScroll_ = scroll;
    if (!policyIdle_.connected())
      policyIdle_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &ShellRail::applyScrollPolicy));
  }
}

bool ShellRail::applyScrollPolicy() {
  scrolls_ = wantScroll_;
  scroller_.set_policy(Gtk::POLICY_NEVER, scrolls_ ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_EXTERNAL);
  if (!scrolls_) scroller_.get_vadjustment()->set_value(0);
  return false;
}

void ShellRail::on_style_updated() {
  Gtk::Box::on_style_updated();
  const QuorvelColors& c = tColors(*this);
  brand_.setColors(c.fg, c.bgCanvas);
}

}  // namespace quorvel
