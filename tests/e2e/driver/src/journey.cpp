// Journeys: a journey's folders, its screenshots, and the one taken at the first failure.
#include "e2e/driver.h"

#include <cstdio>
#include <iostream>

#include "driver_parts.h"
#include "support/temp_dir.h"

namespace e2e {

namespace {
// Gives each journey a folder for screenshots and a scratch folder, and photographs the screen
// when a test first fails. The constructor registers the journey in current_journey, through which
// a listener added once per process reaches it. The destructor keeps the scratch folder after a
// failure and deletes it otherwise.
Journey* current_journey = nullptr;
}  // namespace

// The screen at the first failure, while the apps are still up: by the time
// the journey ends they have been closed.
class FailureShot : public testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed() || current_journey == nullptr || current_journey->failure_shot_) return;
    // Set before the shot, because shot_picture() can itself record a failure and would bring
    // control back here.
    current_journey->failure_shot_ = true;
    current_journey->shot("failure");
  }
};

static void listen_for_failures() {
  static bool added = false;
  if (added) return;
  added = true;
  // GoogleTest takes ownership of an appended listener and deletes it.
  testing::UnitTest::GetInstance()->listeners().Append(new FailureShot);
}

Journey::Journey(std::string name) : name_(std::move(name)) {
  if (name_.empty()) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    name_ = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "journey";
  }
  name_ = clean(name_);
  artefacts_ = fs::path(QV_E2E_ARTEFACTS_DIR) / name_;
  std::error_code ignored;
  fs::remove_all(artefacts_, ignored);
  fs::create_directories(artefacts_);
  scratch_ = qv_test::make_temp_dir("qv-e2e-" + name_);
  ensure_atspi();
  listen_for_failures();
  current_journey = this;
}

Journey::~Journey() {
  // Only its own registration is cleared, so a journey created later stays registered.
  if (current_journey == this) current_journey = nullptr;
  if (testing::Test::HasFailure()) {
    if (!failure_shot_) shot("failure");
    std::cerr << "journey " << name_ << " failed; screenshots in " << artefacts_.string() << ", its folders kept in "
              << scratch_.string() << "\n";
  } else {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
}

Picture Journey::shot_picture(const std::string& step) {
  char prefix[16];
  snprintf(prefix, sizeof prefix, "%02d-", ++step_);
  // Let the apps' last redraws reach the server.
  wait_until([] { return false; }, 60ms, 20ms);
  Picture picture = grab_screen();
  EXPECT_TRUE(picture) << "no screenshot for " << step;
  picture.save(artefacts_ / (prefix + clean(step) + ".png"));
  return picture;
}

fs::path Journey::shot(const std::string& step) {
  shot_picture(step);
  char prefix[16];
  // shot_picture() has already advanced step_, so this rebuilds the name it saved under: step 3,
  // "open menu", gives "03-open_menu.png". Both places must format alike.
  snprintf(prefix, sizeof prefix, "%02d-", step_);
  return artefacts_ / (prefix + clean(step) + ".png");
}

fs::path Journey::fresh_dir(const std::string& name) {
  fs::path dir = scratch_ / clean(name);
  // A name already taken gets a number: "app.home", then "app.home.2".
  for (int n = 2; fs::exists(dir); ++n) dir = scratch_ / (clean(name) + "." + std::to_string(n));
  fs::create_directories(dir);
  return dir;
}

}  // namespace e2e
