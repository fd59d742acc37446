// The busy flag, error line and info line of a screen over real labels: which
// success clears a shared error line, busy around a call that ends either way,
// and nothing applied once the page is gone.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "forms/screen_state.h"
#include "forms/widgets.h"
#include "gui_harness/harness.h"
#include "support/themes.h"

namespace zenquil {
namespace {

// Two actions that share one error line. The cases below cross them to show whose success may
// clear it.
enum class Action { load, sync };

// Counts what reaches the uncaught-error handling while it lives.
class UncaughtCount {
 public:
  // Keeps the handler that was installed before, so the destructor can put it back. The new
  // handler captures this, so the object must stay where it is while installed, and nested
  // counters must end in reverse order.
  UncaughtCount() : previous_(engine::dispatcher_handler()) {
    engine::set_dispatcher_handler([this](std::exception_ptr, const std::string&) {
      ++count;
      return true;
    });
  }
  ~UncaughtCount() { engine::set_dispatcher_handler(previous_); }
  int count = 0;

 private:
  engine::DispatcherHandler previous_;
};

std::exception_ptr failure(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }

TEST(ScreenState, TheNextSuccessOfTheActionThatFailedLastClearsTheLine) {
  struct Step {
    bool fails;
    Action action;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    const char* shown;  // the line's text at the end
  } cases[] = {
      {"same action succeeds", {{true, Action::load}, {false, Action::load}}, ""},
      {"other action succeeds", {{true, Action::load}, {false, Action::sync}}, "load failed"},
      {"earlier failure's action succeeds",
       {{true, Action::load}, {true, Action::sync}, {false, Action::load}},
       "sync failed"},
      {"last failure's action succeeds", {{true, Action::load}, {true, Action::sync}, {false, Action::sync}}, ""},
      {"cleared once only",
       {{true, Action::sync}, {false, Action::sync}, {true, Action::load}, {false, Action::sync}},
       "load failed"},
  };
  // The state has to remember which action failed last. In "earlier failure's action succeeds",
  // load fails, then sync fails and replaces the text; the success of load no longer matches, so
  // "sync failed" stays. In "cleared once only", the second success of sync finds a failure of
  // load and leaves it alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UncaughtCount uncaught;
    ErrorLine error("test.error");
    // With reportFailures on, a failure is shown in the line and also passed to the uncaught-error
    // handler, which is why the count below must equal the failures.
    ScreenState state({.error = error, .reportFailures = true});
    int failures = 0;
    for (const Step& s : c.steps) {
      if (s.fails) {
        state.failed(s.action, failure(s.action == Action::load ? "load failed" : "sync failed"));
        ++failures;
      } else {
        state.succeeded(s.action);
      }
    }
    EXPECT_EQ(error.get_text(), c.shown);
    // The line is visible exactly when it has text; an empty line must not keep its place on the
    // page.
    EXPECT_EQ(error.get_visible(), *c.shown != '\0');
    EXPECT_EQ(state.errorShown(), *c.shown != '\0');
    EXPECT_EQ(uncaught.count, failures);
  }
}

TEST(ScreenState, ABusyCallClearsTheErrorAndEndsWithItsValueOrItsFailure) {
  const struct {
    const char* name;
    bool fails;
  } cases[] = {{"resolved", false}, {"failed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UncaughtCount uncaught;
    Gtk::Window window;
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 8);
    Gtk::Entry field;
    Gtk::Button button("Go");
    ErrorLine error("test.error");
    Gtk::Label info;
    styleLabel(info, "t-body");
    box.set_border_width(16);
    box.pack_start(field, false, false);
    box.pack_start(button, false, false);
    box.pack_start(error, false, false);
    box.pack_start(info, false, false);
    window.add(box);
    window.show_all();
    // Focus starts on the button so that the later check sees it move to the field named as
    // focusWhileBusy.
    button.grab_focus();

    struct Seen {
      bool busy;
      std::string error;
    };
    std::vector<Seen> rebuilds;
    // The rebuild callback needs the state, which does not exist until its options are built, so
    // it goes through this pointer. It is set right after construction; a rebuild before that
    // would dereference null.
    ScreenState* self = nullptr;
    ScreenState state({.error = error,
                       .info = &info,
                       .rebuild =
                           [&] {
                             rebuilds.push_back({self->busy(), error.get_text()});
                           },
                       .focusWhileBusy = &field});
    self = &state;
    // Neither of these two calls triggers a rebuild: the list still holds only one entry after the
    // call below has started.
    state.showError("an earlier failure");
    state.showInfo("an earlier answer");

    engine::Liveness page;
    engine::Promise<int> answer;
    int value = 0;
    bool failureSeen = false;
    state.run(
        page.token(), [&] { return answer.future(); }, [&](int v) { value = v; }, [&] { failureSeen = true; });

    // Nothing has pumped the main loop yet, so busy, the cleared error, the rebuild and the focus
    // move all happen inside run itself.
    ASSERT_EQ(rebuilds.size(), 1u);
    EXPECT_TRUE(rebuilds[0].busy);
    EXPECT_EQ(rebuilds[0].error, "");
    EXPECT_TRUE(state.busy());
    EXPECT_FALSE(error.get_visible());
    EXPECT_EQ(window.get_focus(), &field);

    if (c.fails) {
      answer.reject(failure("no route to server"));
    } else {
      answer.resolve(7);
    }
    ASSERT_TRUE(gui::pump_until([&] { return !state.busy(); }));
    // One rebuild per call end, not one for busy and another for the error. By then busy is off
    // and the message is set, so a page can draw its final state from it.
    ASSERT_EQ(rebuilds.size(), 2u);
    EXPECT_FALSE(rebuilds[1].busy);
    EXPECT_EQ(rebuilds[1].error, c.fails ? "no route to server" : "");
    EXPECT_EQ(error.get_visible(), c.fails);
    EXPECT_EQ(value, c.fails ? 0 : 7);
    EXPECT_EQ(failureSeen, c.fails);
    // An error leaves the info line as it was; this state reports nothing.
    EXPECT_EQ(info.get_text(), "an earlier answer");
    EXPECT_TRUE(info.get_visible());
    // reportFailures was not set here, so the failure stays with the screen and its failure
    // callback.
    EXPECT_EQ(uncaught.count, 0);
    if (c.fails) page_themes::screenshotBoth(window, "screen-state-failed");
  }
}

TEST(ScreenState, NothingRunsOnceThePageIsGone) {
  ErrorLine error("test.error");
  int rebuilds = 0;
  bool succeeded = false;
  ScreenState state({.error = error, .rebuild = [&] { ++rebuilds; }});
  engine::Liveness page;
  engine::Promise<engine::Unit> answer;
  state.run(
      page.token(), [&] { return answer.future(); }, [&](engine::Unit) { succeeded = true; });
  ASSERT_EQ(rebuilds, 1);
  // The page goes while the answer is still pending, so its token is dead by the time the answer
  // arrives.
  page.reset();
  answer.resolve({});
  // Posted after the answer, so it runs after the answer's continuation would.
  bool later = false;
  engine::post_to_ui([&] { later = true; });
  ASSERT_TRUE(gui::pump_until([&] { return later; }));
  EXPECT_FALSE(succeeded);
  // Still the one rebuild from the start of the call: even the end of busy is not announced to a
  // page that is gone.
  EXPECT_EQ(rebuilds, 1);
}

}  // namespace
}  // namespace zenquil
