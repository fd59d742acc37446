// J8, a large vault: the core benchmarks' local vault of 10,000 items, unlocked
// in the real app; the list scrolled to its end, narrowed by a search typed key
// by key, an item opened and left with Back. Each step's time is measured from
// the input to the state that AT-SPI reads back, and reported (never failed on).
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_items.h"
#include "e2e/driver.h"
#include "e2e_vaults.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The rows the core's search answers for a query: item i's overview as its
// index holds it ("key value " per field, lower-cased), matched as a substring.
size_t expected_hits(const std::string& query) {
  size_t hits = 0;
  for (size_t i = 0; i < e2e::vaults::kLargeItems; ++i) {
    std::string text;
    for (const auto& [key, value] : vault_core::bench::password_draft(i).overview) text += key + ' ' + value + ' ';
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    hits += text.find(query) != std::string::npos;
  }
  return hits;
}

// Row `row`'s first cell, straight from the table interface.
e2e::Node cell_at(const e2e::Node& table, int row) {
  AtspiTable* iface = atspi_accessible_get_table_iface(table.raw());
  if (iface == nullptr) return {};
  GError* error = nullptr;
  AtspiAccessible* cell = atspi_table_get_accessible_at(iface, row, 0, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(iface);
  if (cell == nullptr) return {};
  e2e::Node node(cell);
  g_object_unref(cell);
  return node;
}

// Whether the cell lies wholly inside the view's visible part.
bool inside(const e2e::Node& cell, const e2e::Node& view) {
  if (!cell) return false;
  e2e::Box c = cell.extents(), v = view.extents();
  return c.height > 0 && c.y >= v.y && c.y + c.height <= v.y + v.height;
}

struct Timing {
  std::string step;
  double ms;
};

TEST(J8, LargeVault) {
  e2e::Journey j;
  e2e::AppOptions options;
  options.data_home = j.fresh_dir("data");
  ASSERT_TRUE(e2e::vaults::install(e2e::vaults::kLarge, options.data_home))
      << "the fixture " << e2e::vaults::kLarge << " is missing from " << e2e::vaults::fixtures_dir();
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  std::vector<Timing> timings;

  // 1-2. Unlock: home lists all 10,000.
  ASSERT_TRUE(app.find("page.unlock", 20s)) << app.read_stderr();
  EXPECT_EQ(app.text("unlock.folder"), e2e::vaults::app_vault_dir(options.data_home).string());
  ASSERT_TRUE(app.type_into("unlock.password", e2e::vaults::kPassword));
  e2e::Node unlock = app.find("unlock.unlock");
  ASSERT_TRUE(e2e::wait_until([&] { return unlock.sensitive(); }, 5s));
  j.shot("unlock");
  auto start = Clock::now();
  ASSERT_TRUE(unlock.press());
  e2e::Node list;
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        if (!list) list = app.try_find("home.list");
        return list && list.rows() == static_cast<int>(e2e::vaults::kLargeItems);
      },
      60s, 5ms))
      << "rows: " << list.rows() << "\n"
      << app.read_stderr();
  timings.push_back({"unlock to home with 10,000 rows", ms_since(start)});
  EXPECT_EQ(list.cell(0), "Service account 0\nPassword");
  j.shot("home-10000");

  // 3. Scroll to the end by keyboard: the last item comes into view.
  const int last = static_cast<int>(e2e::vaults::kLargeItems) - 1;
  ASSERT_TRUE(list.focus());
  e2e::Node lastCell = cell_at(list, last);
  ASSERT_TRUE(lastCell);
  EXPECT_EQ(lastCell.text(), "Service account 9999\nPassword");
  EXPECT_FALSE(inside(lastCell, list));
  start = Clock::now();
  app.key(XK_End);
  EXPECT_TRUE(e2e::wait_until([&] { return inside(lastCell, list); }, 10s, 5ms));
  timings.push_back({"End to the last row in view", ms_since(start)});
  j.shot("scrolled-to-end");

  // 4. Search as you type: each key narrows the list to what the core's index
  // holds for the text so far.
  const std::string query = "1234";
  e2e::Node search = app.find("home.search");
  ASSERT_TRUE(search.focus());
  for (size_t n = 1; n <= query.size(); ++n) {
    const std::string typed = query.substr(0, n);
    const int want = static_cast<int>(expected_hits(typed));
    start = Clock::now();
    app.type(query.substr(n - 1, 1));
    EXPECT_TRUE(e2e::wait_until([&] { return list.rows() == want && search.text() == typed; }, 10s, 5ms))
        << "'" << typed << "': " << list.rows() << " rows, " << want << " expected";
    timings.push_back({"search '" + typed + "' (" + std::to_string(want) + " rows)", ms_since(start)});
    j.shot("search-" + typed);
  }
  ASSERT_EQ(list.rows(), 1);
  EXPECT_EQ(list.cell(0), "Service account 1234\nPassword");

  // 5. Open it by keyboard, then Back: the same home page, search kept.
  ASSERT_TRUE(list.focus());
  start = Clock::now();
  app.key(XK_Return);
  e2e::Node title = app.find("item.title", 20s);
  ASSERT_TRUE(title);
  EXPECT_TRUE(e2e::wait_until([&] { return title.text() == "Service account 1234"; }, 20s, 5ms)) << title.text();
  timings.push_back({"open the item", ms_since(start)});
  EXPECT_EQ(app.text("item.secret"), "Hidden");
  j.shot("item");

  start = Clock::now();
  ASSERT_TRUE(app.press("item.back"));
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        e2e::Node back = app.try_find("home.list");
        return back && back.rows() == 1;
      },
      20s, 5ms));
  timings.push_back({"Back to home", ms_since(start)});
  EXPECT_EQ(app.text("home.search"), query);
  j.shot("back-home");

  std::string report;
  for (const Timing& t : timings) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-40s %8.1f ms\n", t.step.c_str(), t.ms);
    report += line;
  }
  std::printf("J8 timings (10,000 items):\n%s", report.c_str());
  RecordProperty("timings", report);

  ASSERT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(30s), std::optional<int>(0)) << app.read_stderr();
}

}  // namespace
