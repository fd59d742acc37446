#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/uuid.h"
#include "search/search.h"

using namespace vault_core;
using search::SearchHit;
using search::SearchIndex;
using Overview = std::map<std::string, std::string>;

namespace {

model::Uuid id(uint8_t n) {
  model::Uuid u;
  u.bytes[15] = n;
  return u;
}

SearchHit hit(uint8_t n, model::item_type::ItemType kind = model::item_type::kPassword) {
  return SearchHit{id(n), id(200), kind};
}

std::vector<uint8_t> ids(const std::vector<SearchHit>& hits) {
  std::vector<uint8_t> out;
  for (const auto& h : hits) out.push_back(h.item_id.bytes[15]);
  return out;
}

}  // namespace

// Queries against one item with the overview "name" = "Work Mail", "username" = "Bob".
TEST(SearchIndex, QueriesAgainstOneItem) {
  SearchIndex index;
  index.insert(hit(1), Overview{{"username", "bOb"}, {"name", "Work Mail"}});
  struct Case {
    const char* query;
    bool hits;
  };
  const Case cases[] = {
      {"", false},
      {" \t\n", false},
      {"\u3000\u00a0", false},  // non-ASCII White_Space only
      {"name", true},           // keys are part of the text
      {"username", true},
      {"mail username", true},  // spans an entry boundary
      {"name work", true},      // spans key and value
      {"mail bob", false},      // a key sits between them
      {"work  mail", false},    // inner whitespace is exact
      {"  Work Mail\t", true},  // outer whitespace is trimmed
      {"\u2003bob\u3000", true},
      {"BOB", true},
      {"Bob", true},
      {"bob", true},
      {"bob ", true},  // trimmed, so no trailing-space match is needed
      {"name work mail username bob", true},
      {"username bob  ", true},
      {"x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index.query(c.query).size(), c.hits ? 1u : 0u) << '"' << c.query << '"';
  }
}

TEST(SearchIndex, LowerCasingIsNotFolding) {
  SearchIndex index;
  index.insert(hit(1), Overview{{"street", "Straße"}});
  index.insert(hit(2), Overview{{"city", "İstanbul"}});  // U+0130 lowers to i + U+0307
  index.insert(hit(3), Overview{{"word", "ΟΔΟΣ"}});      // final sigma at the end of the value
  index.insert(hit(4), Overview{{"ΣΑΣ", "x"}});          // key lowered on its own
  struct Case {
    const char* query;
    std::vector<uint8_t> expect;
  };
  const Case cases[] = {
      {"STRASSE", {}},         {"strasse", {}},   {"STRAßE", {1}},  {"straße", {1}},
      {"i\u0307stanbul", {2}}, {"İSTANBUL", {2}}, {"istanbul", {}},  // the combining dot stays in between
      {"οδος", {3}},                                                 // U+03C2 in the query after lowering
      {"ΟΔΟΣ", {3}},           {"οδοσ", {}},                         // medial sigma is a different code point
      {"σας x", {4}},          {"ΣΑΣ", {4}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(index.query(c.query)), c.expect) << c.query;
}

// Capital sigma lowers to the final form only after a cased letter and before
// no cased letter, skipping case-ignorable characters such as the full stop.
TEST(SearchIndex, FinalSigmaContext) {
  SearchIndex index;
  index.insert(hit(1), Overview{{"a", "ΑΣ.Β"}});
  index.insert(hit(2), Overview{{"a", "ΑΣ."}});
  index.insert(hit(3), Overview{{"a", "Σ"}});
  EXPECT_EQ(ids(index.query("ασ.β")), std::vector<uint8_t>{1});
  EXPECT_EQ(ids(index.query("ας.")), std::vector<uint8_t>{2});
  EXPECT_EQ(ids(index.query("a σ")), std::vector<uint8_t>{3});
  EXPECT_EQ(ids(index.query("ΑΣ.")), std::vector<uint8_t>{2});  // the query is lowered the same way
}

TEST(SearchIndex, ReinsertMovesToEndAndReplacesText) {
  SearchIndex index;
  index.insert(hit(1), Overview{{"name", "alpha shared"}});
  index.insert(hit(2), Overview{{"name", "beta shared"}});
  index.insert(hit(3), Overview{{"name", "gamma shared"}});
  EXPECT_EQ(ids(index.query("shared")), (std::vector<uint8_t>{1, 2, 3}));

  // Same item id with another container and kind: still the same row.
  index.insert(SearchHit{id(1), id(201), model::item_type::kSecureNote}, Overview{{"name", "delta shared"}});
  EXPECT_EQ(ids(index.query("shared")), (std::vector<uint8_t>{2, 3, 1}));
  EXPECT_TRUE(index.query("alpha").empty());
  auto d = index.query("delta");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], (SearchHit{id(1), id(201), model::item_type::kSecureNote}));

  index.insert(hit(2), Overview{});
  EXPECT_EQ(ids(index.query("shared")), (std::vector<uint8_t>{3, 1}));
  EXPECT_TRUE(index.query("beta").empty());
}

TEST(SearchIndex, EmptyOverviewNeverReturnedAndRowOrderKept) {
  SearchIndex index;
  index.insert(hit(5), Overview{});
  index.insert(hit(4), Overview{{"note", "bob bob bob"}});
  index.insert(hit(3), Overview{{"name", "bob"}});
  for (const char* q : {" ", "a", "bob", "note"}) {
    for (const auto& h : index.query(q)) EXPECT_NE(h.item_id, id(5)) << q;
  }
  // Row order, not how well or how often they match.
  EXPECT_EQ(ids(index.query("bob")), (std::vector<uint8_t>{4, 3}));

  index.clear();
  EXPECT_TRUE(index.query("bob").empty());
  index.insert(hit(3), Overview{{"name", "bob"}});
  EXPECT_EQ(ids(index.query("bob")), std::vector<uint8_t>{3});
}

// Many re-inserts (which compact the tombstones) must give the same rows and
// order as a naive list that removes and appends.
TEST(SearchIndex, ManyReinsertsMatchNaiveModel) {
  SearchIndex index;
  std::vector<std::pair<uint8_t, std::string>> model;
  uint32_t x = 12345;
  for (int step = 0; step < 5000; ++step) {
    x = x * 1103515245u + 12345u;
    auto n = static_cast<uint8_t>((x >> 16) % 150);
    std::string value = "v" + std::to_string((x >> 8) % 7);
    index.insert(hit(n), Overview{{"k", value}});
    std::erase_if(model, [&](const auto& r) { return r.first == n; });
    model.emplace_back(n, "k " + value + " ");
    if (step % 500 == 499) {
      for (const char* q : {"k", "v3", "k v5"}) {
        std::vector<uint8_t> expect;
        for (const auto& [rid, text] : model)
          if (text.find(q) != std::string::npos) expect.push_back(rid);
        ASSERT_EQ(ids(index.query(q)), expect) << "step " << step << " query " << q;
      }
    }
  }
}
