#include "rail_entry.h"

#include <gtk/gtk-a11y.h>

#include "ui_kit/layout/widget_id.h"
#include "ui_kit/theme/context.h"
#include "ui_kit/theme/text.h"

// The entry's accessible: a button that adds SELECTED to its states and hides its icon and label, whose
// text is already its name.
extern "C" {
typedef struct {
  GtkButtonAccessible parent;
} QvRailEntryAccessible;
typedef struct {
  GtkButtonAccessibleClass parent_class;
} QvRailEntryAccessibleClass;

G_DEFINE_TYPE(QvRailEntryAccessible, qv_rail_entry_accessible, GTK_TYPE_BUTTON_ACCESSIBLE)

static AtkStateSet* qv_rail_entry_accessible_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(qv_rail_entry_accessible_parent_class)->ref_state_set(object);
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  if (widget != nullptr) {
    atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    if ((gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_SELECTED) != 0)
      atk_state_set_add_state(set, ATK_STATE_SELECTED);
  }
  return set;
}
static gint qv_rail_entry_accessible_get_n_children(AtkObject*) { return 0; }
static AtkObject* qv_rail_entry_accessible_ref_child(AtkObject*, gint) { return nullptr; }

static void qv_rail_entry_accessible_class_init(QvRailEntryAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->ref_state_set = qv_rail_entry_accessible_ref_state_set;
  atk->get_n_children = qv_rail_entry_accessible_get_n_children;
  atk->ref_child = qv_rail_entry_accessible_ref_child;
}
static void qv_rail_entry_accessible_init(QvRailEntryAccessible*) {}
}

namespace quorvel {

namespace {
constexpr const char* kEntryClass = "zq-rail-entry";
}

RailButton::RailButton() : Glib::ObjectBase("QvRailButton") {
  static const bool accessibleSet = [this] {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), qv_rail_entry_accessible_get_type());
    return true;
  }();
  (void)accessibleSet;
  get_style_context()->add_class(kEntryClass);
  set_relief(Gtk::RELIEF_NONE);
  set_focus_on_click(false);
  set_size_request(-1, kMinHeight);
}

void RailButton::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Never wider than 64, whatever the label asks for; the label ellipsizes.
  minimum = kMinWidth;
  natural = kWidth;
}

RailEntry::RailEntry(const ShellNavItem& item, std::function<void(const std::string&)> onSelect, WidgetStates states)
    : KeyboardFocusRing(tRadii(nullptr).smBr()),
      item_(item),
      onSelect_(std::move(onSelect)),
      states_(states),
      content_(Gtk::ORIENTATION_VERTICAL) {
  const QuorvelSpacing& s = tSpace(nullptr);
  content_.set_spacing(int(s.s1 + 1));
  content_.set_halign(Gtk::ALIGN_CENTER);
  content_.set_valign(Gtk::ALIGN_START);
  icon_.set_pixel_size(20);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  label_.set_lines(1);
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  applyTextStyle(label_, quorvelTypography(nullptr)->styles->micro);
  content_.pack_start(icon_, false, false);
  content_.pack_start(label_, false, false);
  button_.add(content_);
  add(button_);
  set_margin_top(int(s.s1));
  set_margin_bottom(int(s.s1));
  set_halign(Gtk::ALIGN_CENTER);
  button_.signal_clicked().connect([this] {
    if (!onSelect_) return;
    auto onSelect = onSelect_;  // the callback may replace the rail's items, and with them this entry
    const std::string id = item_.id;
    onSelect(id);
  });
  apply();
  show_all();
}

void RailEntry::setItem(const ShellNavItem& item) {
  if (item == item_) return;
  item_ = item;
  apply();
}

void RailEntry::setStates(WidgetStates states) {
  states_ = states;
  apply();
}

void RailEntry::apply() {
  const std::string key = "shell-rail-item-" + item_.id;
  setWidgetId(button_, key);
  icon_.set_from_icon_name(item_.icon, Gtk::ICON_SIZE_BUTTON);
  icon_.set_pixel_size(20);
  label_.set_text(item_.label);
  button_.set_sensitive(!states_.has(WidgetState::disabled));
  auto style = button_.get_style_context();
  states_.has(WidgetState::hovered) ? style->add_class("state-hovered") : style->remove_class("state-hovered");
  states_.has(WidgetState::pressed) ? style->add_class("state-pressed") : style->remove_class("state-pressed");
  const bool selected = shownSelected();
  const bool wasSelected = (button_.get_state_flags() & Gtk::STATE_FLAG_SELECTED) != 0;
  if (selected) button_.set_state_flags(Gtk::STATE_FLAG_SELECTED, false);
  else button_.unset_state_flags(Gtk::STATE_FLAG_SELECTED);
  setShowRing(states_.has(WidgetState::focused));

  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(button_.gobj()));
  atk_object_set_name(accessible, item_.label.c_str());
  if (selected != wasSelected) atk_object_notify_state_change(accessible, ATK_STATE_SELECTED, selected);
}

}  // namespace quorvel
