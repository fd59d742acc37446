// The driver's small things: waiting, the port check, where the build put things,
// and the accessibility client.
#include "e2e/driver.h"

#include <arpa/inet.h>
#include <atspi/atspi.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "driver_parts.h"
#include "gui_harness/harness.h"

namespace e2e {

bool wait_until(const std::function<bool()>& pred, ms timeout, ms every) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Pumping comes before the test so that pred sees the effect of events already queued. It also
    // lets the driver answer other programs, such as one asking for a clipboard text the driver
    // owns.
    gui::pump();
    if (pred()) return true;
    // The deadline is checked after pred, so pred runs at least once: a timeout of 0ms means one
    // look, which try_find uses by default. A slow pred is not interrupted; one that takes 300 ms
    // under a 100 ms timeout returns after 300 ms.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// Tries the bind a server would do and closes the socket again, so the port is not held
// afterwards. The answer describes that moment only.
testing::AssertionResult require_port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  // Without this, connections of an earlier run still in TIME_WAIT could make a port with no
  // listener look taken. On Linux a listening socket still makes the bind fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Saved before close(), which may change errno, so that the message gives the reason for the
  // failed bind.
  int error = errno;
  close(fd);
  if (free) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "127.0.0.1:" << port << " is taken (" << strerror(error)
                                     << "): the journeys that need the test vault server on it cannot run; stop "
                                        "whatever listens there (ss -ltnp 'sport = :"
                                     << port << "') and run them again";
}

fs::path bundle_dir() { return QV_E2E_BUNDLE_DIR; }
fs::path fake_cores_dir() { return QV_E2E_FAKE_CORES_DIR; }
fs::path bare_window_exe() { return QV_E2E_BARE_WINDOW; }

// For strings the caller has to free: copies the text, frees the original and turns null into an
// empty string, so a failed AT-SPI read looks the same as an empty one.
std::string take(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

// Frees the error but cannot clear the caller's pointer. GLib wants a null GError* on entry, so
// callers set theirs back to nullptr before using it in another call.
void drop(GError* error) {
  if (error != nullptr) g_error_free(error);
}

// Makes a name usable as a single path component: "Suite.case/0" becomes "Suite.case_0". Without
// it a slash from a parameterised test would be read as a subfolder.
std::string clean(std::string s) {
  for (char& c : s)
    if (c == '/' || c == ' ') c = '_';
  return s;
}

// The static's initialiser runs once per process, on the first call; later journeys find the
// connection already set up.
void ensure_atspi() {
  static bool started = [] {
    atspi_init();
    // An app busy with a page build answers late; blocking a little beats
    // reading a missing answer as "not there".
    atspi_set_timeout(5000, 20000);
    // Everything is read fresh: nothing is cached but each object's state
    // set, and that is dropped before each read (has_state). With no state
    // set at all, libatspi's handler of an app's first GetItems reply asks the
    // bus for states while it dispatches, and deadlocks. The cache's change
    // signals are not subscribed: nothing here would use them.
    DBusConnection* bus = atspi_get_a11y_bus();
    for (const char* rule : {"type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
                             "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'"})
      dbus_bus_remove_match(bus, rule, nullptr);
    // With a null error argument dbus_bus_remove_match does not wait for a reply, so the requests
    // may still sit in the queue until this flush sends them.
    dbus_connection_flush(bus);
    AtspiAccessible* desktop = atspi_get_desktop(0);
    // The mask is set here for the desktop object; the App constructor sets it again on the
    // application it finds.
    atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_STATES);
    atspi_accessible_clear_cache(desktop);
    g_object_unref(desktop);
    return true;
  }();
  (void)started;
}

}  // namespace e2e
