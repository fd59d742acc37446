#include "shell/rail.h"

#include <map>

#include "engine/errors.h"

namespace zenquil {
namespace {

class StandInRail final : public RailView {
 public:
  StandInRail() : box_(Gtk::ORIENTATION_VERTICAL), primary_(Gtk::ORIENTATION_VERTICAL), footer_(Gtk::ORIENTATION_VERTICAL) {
    box_.set_name("shell-rail");
    box_.set_size_request(80, -1);
    box_.pack_start(primary_, true, true);
    box_.pack_end(footer_, false, false);
  }

  Gtk::Widget& widget() override { return box_; }

  void setItems(const std::vector<ShellNavItem>& items, const std::vector<ShellNavItem>& footerItems) override {
    fill(primary_, items);
    fill(footer_, footerItems);
    box_.show_all();
  }

  void setOnSelect(std::function<void(const std::string&)> onSelect) override { onSelect_ = std::move(onSelect); }

 private:
  struct Entry {
    std::unique_ptr<Gtk::ToggleButton> button;
    std::unique_ptr<Gtk::Box> content;
    std::unique_ptr<Gtk::Image> icon;
    std::unique_ptr<Gtk::Label> label;
    sigc::connection clicked;
  };

  void fill(Gtk::Box& column, const std::vector<ShellNavItem>& items) {
    for (const ShellNavItem& item : items) {
      Entry& e = entries_[item.id];
      if (!e.button) {
        e.button = std::make_unique<Gtk::ToggleButton>();
        e.button->set_relief(Gtk::RELIEF_NONE);
        e.button->set_focus_on_click(false);
        e.button->set_name("shell-rail-item-" + item.id);
        e.content = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
        e.icon = std::make_unique<Gtk::Image>();
        e.label = std::make_unique<Gtk::Label>();
        e.label->set_ellipsize(Pango::ELLIPSIZE_END);
        e.content->pack_start(*e.icon, false, false);
        e.content->pack_start(*e.label, false, false);
        e.button->add(*e.content);
        column.pack_start(*e.button, false, false);
        std::string id = item.id;
        e.clicked = e.button->signal_clicked().connect([this, id] { selected(id); });
      }
      e.icon->set_from_icon_name(item.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
      e.icon->set_pixel_size(20);
      e.label->set_text(item.label);
      atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(e.button->gobj())), item.label.c_str());
      atk_object_set_accessible_id(gtk_widget_get_accessible(GTK_WIDGET(e.button->gobj())),
                                   ("shell-rail-item-" + item.id).c_str());
      setActive(e, item.selected);
      selected_[item.id] = item.selected;
    }
  }

  void setActive(Entry& e, bool on) {
    e.clicked.block();
    e.button->set_active(on);
    e.clicked.unblock();
  }

  void selected(const std::string& id) {
    // The button keeps the item's own state; the route change re-sets it.
    setActive(entries_[id], selected_[id]);
    engine::guard("ui-shell", "while selecting a rail item", [&] {
      if (onSelect_) onSelect_(id);
    });
  }

  Gtk::Box box_, primary_, footer_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, bool> selected_;
  std::function<void(const std::string&)> onSelect_;
};

}  // namespace

std::unique_ptr<RailView> makeStandInRail() { return std::make_unique<StandInRail>(); }

}  // namespace zenquil
