/*
 * Fetches the account's devices from the session and turns them into rows that can be approved or
 * revoked. The constructor builds the fixed widgets and starts the first load(), whose answer goes
 * to setDevices(), which replaces the rows. A row's buttons call act(), and a successful act()
 * calls load() again, so the rows show a fresh list and not a local edit. Failures of either call
 * go to error_.
 */
#include "presentation/pages/devices/devices_page.h"

#include "bridge/core_lib_api.h"
#include "providers/providers.h"
#include "ui_kit/buttons/kit_button.h"

namespace zenquil {

using quorvel::ButtonKind;
using quorvel::styleButton;

DevicesPage::DevicesPage(const PageContext& ctx)
    : Page(ctx, "devices"), session_(ctx.scope.read(vaultSessionProvider)) {
  Gtk::Box* column = nullptr;
  auto scroller = scrollingColumn(column);
  styleLabel(heading_, "t-h1", false, LabelWidth::Fill);
  styleLabel(text_, "t-body", true, LabelWidth::Fill);
  setWidgetId(error_, "devices.error");
  setWidgetId(rows_, "devices.list");
  column->pack_start(heading_, false, false);
  column->pack_start(text_, false, false);
  column->pack_start(error_, false, false);
  column->pack_start(rows_, false, false);
  scroller->show_all();
  setRoot(std::move(scroller));
  load();
}

DevicesPage::~DevicesPage() { retire(); }

void DevicesPage::load() {
  session_->devices().done(
      alive(), [this](std::vector<DeviceSummary> d) { setDevices(d); },
      [this](std::exception_ptr e) { error_.show(e); });
}

void DevicesPage::act(bool approve, const std::string& id) {
  // Both bridge calls answer with Empty, so one chain below serves either. The answer carries no
  // new status, which is why success reloads the list.
  auto call = approve ? bridgeClient(context().scope).coreApiVaultApproveDevice(id)
                      : bridgeClient(context().scope).coreApiVaultRevokeDevice(id);
  call.done(
      alive(), [this](bridge::Empty) { load(); }, [this](std::exception_ptr e) { error_.show(e); });
}

void DevicesPage::setDevices(const std::vector<DeviceSummary>& devices) {
  // get_children() returns its own vector, so removing rows does not disturb the loop. An empty
  // device list simply leaves no rows.
  for (Gtk::Widget* child : rows_.get_children()) {
    rows_.remove(*child);
    delete child;
  }
  for (const auto& d : devices) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    setWidgetId(*row, "devices.row." + d.id);
    auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* first = Gtk::make_managed<Gtk::Label>(d.id + (d.isCurrent ? " (this device)" : ""));
    auto* second = Gtk::make_managed<Gtk::Label>(d.status + " " + d.createdAt);
    styleLabel(*first, "t-body-strong", false, LabelWidth::Fill);
    styleLabel(*second, "t-caption", false, LabelWidth::Fill);
    lines->pack_start(*first, false, false);
    lines->pack_start(*second, false, false);
    row->pack_start(*lines, true, true);
    // The current device gets no buttons, so it cannot be revoked from its own row. Another device
    // gets Approve and Revoke while its status is "pending", and Revoke alone otherwise.
    if (!d.isCurrent) {
      auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      buttons->set_valign(Gtk::ALIGN_CENTER);
      // The click handlers outlive this call and the vector d belongs to, so each captures its own
      // copy of the id.
      std::string id = d.id;
      if (d.status == "pending") {
        auto* approve = Gtk::make_managed<Gtk::Button>("Approve");
        styleButton(*approve, ButtonKind::filled);
        setWidgetId(*approve, "devices.row." + d.id + ".approve");
        approve->signal_clicked().connect([this, id] { act(true, id); });
        buttons->pack_start(*approve, false, false);
      }
      auto* revoke = Gtk::make_managed<Gtk::Button>("Revoke");
      styleButton(*revoke, ButtonKind::outlined);
      setWidgetId(*revoke, "devices.row." + d.id + ".revoke");
      revoke->signal_clicked().connect([this, id] { act(false, id); });
      buttons->pack_start(*revoke, false, false);
      row->pack_end(*buttons, false, false);
    }
    rows_.pack_start(*row, false, false);
  }
  // The constructor's show_all() ran before these rows existed.
  rows_.show_all();
}

}  // namespace zenquil
