#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "import/fs.h"
#include "import/manifest.h"
#include "import/plan.h"
#include "import/walk.h"
#include "support/tree.h"
#include "support/unprivileged.h"

using namespace mordrel::import;
using mordrel_test::sha256_hex;
using mordrel_test::TempDir;

namespace {

std::vector<std::string> labels(const ImportPlan& p) {
  std::vector<std::string> out;
  for (const auto& s : p.secrets) out.push_back(s.label);
  return out;
}

std::string value(const PlannedSecret& s) { return std::string(reinterpret_cast<const char*>(s.value.data()), s.size); }

// "ok" or the text the person would see.
std::string outcome(const PlanResult<ImportPlan>& r) { return r ? std::string("ok") : display(r.error()); }

PlanOptions with_manifest(std::string path) {
  PlanOptions o;
  o.manifest = std::move(path);
  return o;
}

PlanOptions following() {
  PlanOptions o;
  o.follow_symlinks = true;
  return o;
}

std::string line(std::string_view content, std::string_view path, char mode = ' ') {
  return sha256_hex(content) + " " + mode + std::string(path) + "\n";
}

using Strings = std::vector<std::string>;

// ---- order ----

TEST(WalkOrder, FilesComeOutInByteOrderNotPathOrder) {
  TempDir t;
  // '.' (0x2E) < '/' (0x2F) < 'b'; a path compares component-wise and puts a/c first.
  t.file("b", "1");
  t.file("a/c", "2");
  t.file("a.txt", "3");
  t.file("a-b/x", "4");     // '-' (0x2D) sorts before '.'
  t.file("\xC3\xA9", "5");  // U+00E9: bytes above 0x7F sort after every ASCII name
  t.file("z", "6");
  t.file("ab", "7");
  ASSERT_TRUE(std::filesystem::path("a/c") < std::filesystem::path("a.txt"));

  auto r = plan_dir(t.path(), {});
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(labels(*r), (Strings{"a-b/x", "a.txt", "a/c", "ab", "b", "z", "\xC3\xA9"}));
  EXPECT_EQ(value(r->secrets[2]), "2");
  EXPECT_EQ(r->secrets[2].path, "a/c");
  EXPECT_EQ(r->secrets[2].kind, SecretKind::WholeFile);
  EXPECT_FALSE(r->secrets[2].source);
}

TEST(WalkOrder, FoundFilesCarryRelAndAbsAsGiven) {
  TempDir t;
  t.file("d/e/f", "x");
  WalkState st;
  // A trailing slash on the root as given stays in abs, joined without a doubled one.
  st.root = t.path() + "/";
  st.canonical_root = std::filesystem::canonical(t.path()).string();
  mordrel::import::fs::Fd fd(::open(st.canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  st.root_fd = fd.get();
  auto count = walk(st, "");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1u);
  ASSERT_EQ(st.found.size(), 1u);
  EXPECT_EQ(st.found[0].file.rel, "d/e/f");
  EXPECT_EQ(st.found[0].file.abs, t.path() + "/d/e/f");
}

TEST(WalkOrder, RelativeRootStaysRelative) {
  TempDir t;
  t.file("k", "v");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(t.path()).parent_path());
  std::string rel_root = std::filesystem::path(t.path()).filename().string();
  auto r = plan_dir(rel_root, {});
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(labels(*r), Strings{"k"});
}

// ---- empty directories and special entries ----

TEST(WalkEmpty, EmptyRootAndNestedEmptyDirsArePostOrder) {
  {
    TempDir t;
    auto r = plan_dir(t.path(), {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->secrets.empty());
    EXPECT_EQ(r->empty_dirs, Strings{"."});
    EXPECT_TRUE(r->skipped_symlinks.empty());
  }
  {
    TempDir t;
    t.dir("x/y");
    t.dir("w");
    auto r = plan_dir(t.path(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->empty_dirs, (Strings{"w", "x/y", "x", "."}));
  }
  {
    TempDir t;
    t.dir("full/none");
    t.file("full/f", "1");
    auto r = plan_dir(t.path(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->empty_dirs, Strings{"full/none"});
  }
}

TEST(WalkEmpty, LinksFifosAndSocketsAreNotCountedNorRead) {
  TempDir t;
  t.file("target", "t");
  t.link("onlylink/l", "../target");
  t.fifo("onlyfifo/p");  // opening it for reading would block forever
  auto r = plan_dir(t.path(), {});
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(labels(*r), Strings{"target"});
  EXPECT_EQ(r->empty_dirs, (Strings{"onlyfifo", "onlylink"}));
  EXPECT_TRUE(r->skipped_symlinks.empty());
}

TEST(WalkEmpty, RootManifestNameIsSkippedButCounted) {
  TempDir t;
  t.file("MANIFEST.sha256", "");
  t.file("sub/MANIFEST.sha256", "inner");
  auto r = plan_dir(t.path(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(labels(*r), Strings{"sub/MANIFEST.sha256"});
  EXPECT_TRUE(r->empty_dirs.empty());

  TempDir u;
  u.file("MANIFEST.sha256", "");
  auto s = plan_dir(u.path(), {});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->secrets.empty());
  EXPECT_TRUE(s->empty_dirs.empty());  // the skipped manifest still counts
}

// ---- roots and names ----

TEST(WalkErrors, RootsAndNames) {
  TempDir t;
  t.file("plain", "x");
  EXPECT_EQ(outcome(plan_dir(t / "missing", {})), "not found");
  EXPECT_EQ(outcome(plan_dir("", {})), "not found");
  EXPECT_EQ(outcome(plan_dir(t / "plain", {})), "temporary failure");

  TempDir bad;
  bad.file("ok", "1");
  bad.file("a/b/\xFF\xFE", "2");
  EXPECT_EQ(outcome(plan_dir(bad.path(), {})), "usage error");

  // Even an entry that would be ignored fails the plan when its name is not UTF-8.
  TempDir fifo;
  fifo.fifo("\xC3");
  EXPECT_EQ(outcome(plan_dir(fifo.path(), {})), "usage error");
}

// Modes bind only a user other than root: the walk runs as one.
TEST(WalkErrors, UnlistableDirectoryIsTemporary) {
  TempDir t;
  t.file("locked/f", "x");
  qv_test::give_tree(t.path());
  EXPECT_EQ(qv_test::run_unprivileged([&]() -> std::string {
              if (std::string r = outcome(plan_dir(t.path(), {})); r != "ok") return "readable tree: " + r;
              ::chmod((t / "locked").c_str(), 0);
              std::string r = outcome(plan_dir(t.path(), {}));
              ::chmod((t / "locked").c_str(), 0700);
              return r == "temporary failure" ? "" : "unlistable directory: " + r;
            }),
            "");
}

TEST(WalkDepth, DeepTreeIsWalkedWithoutRecursion) {
  TempDir t;
  std::string rel;
  for (int i = 0; i < 1500; ++i) rel += (i ? "/d" : "d");
  int inner = t.deep(1500);
  int leaf = ::openat(inner, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::write(leaf, "deep", 4), 4);
  ::close(leaf);
  ASSERT_EQ(::mkdirat(inner, "empty", 0700), 0);
  ::close(inner);
  // On a thread whose stack is far too small for one frame per level.
  struct Job {
    std::string root;
    std::optional<PlanResult<ImportPlan>> result;
  } job{t.path(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t th;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->result.emplace(plan_dir(j->root, {}));
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &job), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(job.result);
  auto& r = *job.result;
  ASSERT_TRUE(r) << outcome(r);
  ASSERT_EQ(r->secrets.size(), 1u);
  EXPECT_EQ(r->secrets[0].label, rel + "/leaf");
  EXPECT_EQ(value(r->secrets[0]), "deep");
  EXPECT_EQ(r->empty_dirs, Strings{rel + "/empty"});
}

TEST(WalkDepth, TreeDeeperThanAPathFailsCleanly) {
  TempDir t;
  // 2100 levels name a path longer than PATH_MAX.
  ::close(t.deep(2100));
  EXPECT_EQ(outcome(plan_dir(t.path(), {})), "temporary failure");
}

// ---- links ----

class WalkLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    out.file("secret", "outside");
    out.dir("dir");
    out.file("dir/inner", "outside too");
    t.file("f", "file");
    t.file("d/g", "in d");
    t.link("d/up", "..");
    t.link("lf", "f");
    t.link("ld", "d");
    t.link("lo", out / "secret");
    t.link("lodir", out / "dir");
    t.link("dangling", "nowhere");
    t.link("loop1", "loop2");
    t.link("loop2", "loop1");
    t.link("abs", t / "f");  // absolute, but inside the root
  }
  TempDir t, out;
};

TEST_F(WalkLinks, NotFollowedAreIgnored) {
  auto r = plan_dir(t.path(), {});
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(labels(*r), (Strings{"d/g", "f"}));
  EXPECT_TRUE(r->skipped_symlinks.empty());
  EXPECT_TRUE(r->empty_dirs.empty());
}

TEST_F(WalkLinks, FollowedOnlyInsideTheRootAndOnlyOnce) {
  auto r = plan_dir(t.path(), following());
  ASSERT_TRUE(r) << outcome(r);
  // d is walked before ld (name order), so ld and d/up contribute nothing.
  EXPECT_EQ(labels(*r), (Strings{"abs", "d/g", "f", "lf"}));
  EXPECT_EQ(value(r->secrets[0]), "file");
  EXPECT_EQ(value(r->secrets[3]), "file");
  EXPECT_EQ(r->skipped_symlinks, (Strings{"lo", "lodir"}));
  EXPECT_TRUE(r->empty_dirs.empty());
  for (const auto& s : r->secrets) EXPECT_EQ(value(s).find("outside"), std::string::npos);
}

TEST_F(WalkLinks, FirstPathInWalkOrderWinsForALinkedDirectory) {
  TempDir u;
  u.file("z/file", "z");
  u.link("a-link", "z");
  auto r = plan_dir(u.path(), following());
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(labels(*r), Strings{"a-link/file"});
  EXPECT_TRUE(r->empty_dirs.empty());  // z, reached second, is not listed
}

TEST_F(WalkLinks, ManifestAndLinks) {
  // A manifest line naming an ignored link: it exists, but is no found file.
  std::string m = line("in d", "d/g") + line("file", "f") + line("file", "lf");
  out.file("m1", m);
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out / "m1"))), "manifest mismatch lf");
  // A line naming a path through a link that leaves the root is not looked up outside.
  out.file("m2", line("in d", "d/g") + line("file", "f") + line("outside", "lo"));
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out / "m2"))), "manifest mismatch lo");
  // A dangling link is missing, as its target is.
  out.file("m3", line("in d", "d/g") + line("x", "dangling") + line("file", "f"));
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out / "m3"))), "manifest missing dangling");
  // Followed, the link is a found file under its own name, hashed through its target.
  auto o = following();
  o.manifest = out / "m4";
  out.file("m4", line("file", "abs") + line("in d", "d/g") + line("file", "f") + line("file", "lf"));
  auto r = plan_dir(t.path(), o);
  EXPECT_TRUE(r) << outcome(r);
}

// ---- manifest ----

class Manifest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.file("a", "alpha\n");
    t.file("dir/b", "beta");
    t.dir("dir/empty");
  }
  std::string good() const { return line("alpha\n", "a") + line("beta", "dir/b"); }
  std::string run(const std::string& manifest_text) {
    out.file("m", manifest_text);
    return outcome(plan_dir(t.path(), with_manifest(out / "m")));
  }
  TempDir t, out;
};

TEST_F(Manifest, MatchingManifestPlansTheSameAsNone) {
  out.file("m", good());
  auto r = plan_dir(t.path(), with_manifest(out / "m"));
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(labels(*r), (Strings{"a", "dir/b"}));
  EXPECT_EQ(value(r->secrets[0]), "alpha");
  EXPECT_EQ(r->empty_dirs, Strings{"dir/empty"});

  // Binary mode, ./ prefixes, doubled slashes, upper-case digits and CR LF endings.
  std::string upper = sha256_hex("beta");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run(sha256_hex("alpha\n") + " *././a\r\n" + upper + "  dir//./b\r\n\n"), "ok");
  // An empty manifest for an empty tree passes.
  TempDir empty;
  out.file("none", "");
  EXPECT_EQ(outcome(plan_dir(empty.path(), with_manifest(out / "none"))), "ok");
  out.file("one", line("x", "x"));
  EXPECT_EQ(outcome(plan_dir(empty.path(), with_manifest(out / "one"))), "manifest missing x");
}

TEST_F(Manifest, ChangedMissingUnlistedAndDirectory) {
  EXPECT_EQ(run(line("alpha", "a") + line("beta", "dir/b")), "manifest mismatch a");
  EXPECT_EQ(run(good() + line("gone", "dir/gone")), "manifest missing dir/gone");
  // Listed entries are all checked before an unlisted file is reported.
  EXPECT_EQ(run(line("beta", "dir/b") + line("z", "zz")), "manifest missing zz");
  EXPECT_EQ(run(line("beta", "dir/b")), "manifest mismatch a");
  EXPECT_EQ(run(good() + line("", "dir/empty")), "manifest mismatch dir/empty");
  // Entries are checked in byte order of their paths, not line order.
  EXPECT_EQ(run(line("x", "dir/b") + line("y", "a")), "manifest mismatch a");
}

TEST_F(Manifest, FifoListedIsAMismatchAndIsNeverOpened) {
  t.fifo("p");
  EXPECT_EQ(run(good() + line("", "p")), "manifest mismatch p");
  EXPECT_EQ(run(good()), "ok");
}

TEST_F(Manifest, ManifestInsideTheRootIsSkipped) {
  t.file("sums/list", good());
  auto r = plan_dir(t.path(), with_manifest(t / "sums/list"));
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(labels(*r), (Strings{"a", "dir/b"}));
  EXPECT_TRUE(r->empty_dirs == Strings{"dir/empty"});  // sums counts its skipped file
  // Reached through another spelling of the same path, it is still recognised.
  r = plan_dir(t.path(), with_manifest(t.path() + "/dir/../sums/./list"));
  EXPECT_TRUE(r) << outcome(r);
  // A line naming the manifest itself fails, since the walk skipped it.
  t.file("sums/list", good() + line("", "sums/list"));
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(t / "sums/list"))), "manifest mismatch sums/list");
  // A root-level MANIFEST.sha256 is skipped with a manifest elsewhere too.
  t.file("sums/list", good());
  t.file("MANIFEST.sha256", "whatever");
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(t / "sums/list"))), "ok");
}

TEST_F(Manifest, UnreadableManifestIsNotFound) {
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out / "absent"))), "not found");
  out.file("latin1", "\xE9t\xE9");
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out / "latin1"))), "not found");
  out.fifo("pipe");  // refused, not waited on
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out / "pipe"))), "not found");
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out.path()))), "not found");
}

TEST_F(Manifest, ManifestErrorsComeBeforeReadingFiles) {
  // The bad line is reported although a found file is unreadable (to a user
  // other than root, as whom this runs).
  qv_test::give_tree(t.path());
  qv_test::give_tree(out.path());
  EXPECT_EQ(qv_test::run_unprivileged([&]() -> std::string {
              if (std::string r = run(good()); r != "ok") return "readable tree: " + r;
              ::chmod((t / "a").c_str(), 0);
              std::string bad = run("bad\n"), unreadable = run(good());
              ::chmod((t / "a").c_str(), 0600);
              if (bad != "schema validation failed") return "bad line: " + bad;
              return unreadable == "temporary failure" ? "" : "unreadable file: " + unreadable;
            }),
            "");
}

struct LineCase {
  std::string text;
  std::string want;  // "ok", a VaultError text, or a normalised path expected in the map
};

TEST(ManifestLines, Table) {
  const std::string h = sha256_hex("x");
  const std::vector<LineCase> cases = {
      {h + "  a", "a"},
      {h + " *a", "a"},
      {h + "  ./././a", "a"},
      {h + "  a//b/./c", "a/b/c"},
      {h + "  a b ", "a b "},  // spaces inside and at the end belong to the path
      {h + "  a\r", "a\r"},    // the last line has no LF: its CR stays
      {h + "  ../x", "usage error"},
      {h + "  a/../x", "usage error"},
      {h + "  /etc/x", "usage error"},
      {h + "  ././/etc", "usage error"},
      {h + "  a\\b", "usage error"},
      {h + "  ./", "usage error"},
      {h + "  .", "usage error"},
      {h + "  //", "usage error"},
      {h + std::string("  a\0b", 5), "usage error"},
      {h + " ", "schema validation failed"},   // nothing after the space
      {h + "  ", "schema validation failed"},  // empty path
      {h + " -a", "schema validation failed"},
      {h + "\t a", "schema validation failed"},
      {h.substr(1) + "  a", "schema validation failed"},
      {h + "0  a", "schema validation failed"},
      {"g" + h.substr(1) + "  a", "schema validation failed"},
      {"    ", "schema validation failed"},
      {"no-space-at-all", "schema validation failed"},
      {h + "  a\n" + h + " *./a\n", "schema validation failed"},
      // The path is checked before the digest.
      {"zz" + h.substr(2) + "  ../a", "usage error"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.text);
    std::string got;
    if (!r) got = display(r.error());
    else if (r->size() == 1) got = r->begin()->first;
    else got = "entries: " + std::to_string(r->size());
    EXPECT_EQ(got, c.want) << "line: " << c.text;
  }
}

TEST(ManifestLines, RandomAndTruncatedInputNeverCrash) {
  const std::string h = sha256_hex("x");
  const std::string base = h + "  a/b\n" + h + " *./c d\r\n\n" + h + "  e";
  for (size_t n = 0; n <= base.size(); ++n) (void)parse_manifest(base.substr(0, n));
  std::mt19937 rng(7);
  const std::string alphabet = std::string("0123456789abcdefABCDEF ./\\*\r\n\t", 31) + std::string(1, '\0');
  for (int i = 0; i < 4000; ++i) {
    std::string s = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < edits; ++k) s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
    auto r = parse_manifest(s);
    if (r) {
      for (const auto& [path, digest] : *r) {
        // Whatever passes names something strictly below the root.
        ASSERT_FALSE(path.empty());
        size_t start = 0;
        while (start <= path.size()) {
          size_t slash = std::min(path.find('/', start), path.size());
          std::string seg = path.substr(start, slash - start);
          EXPECT_TRUE(!seg.empty() && seg != "." && seg != "..") << path;
          start = slash + 1;
        }
      }
    }
  }
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 200, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    (void)parse_manifest(s);
  }
}

// ---- oversize files ----

TEST(Oversize, SparseFileIsRefusedAndNeverReadWhole) {
  TempDir t;
  const off_t size = 8 << 20;
  t.sparse("big", size);
  t.file("small", "s");
  EXPECT_EQ(outcome(plan_dir(t.path(), {})), "schema validation failed");

  // The same gate as a 4 GiB file: the size fstat gives, not the bytes read.
  mordrel::import::fs::Fd root(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY));
  vault_core::keys::SecretBytes scratch;
  auto unread = mordrel::import::fs::load_file(root.get(), "big", kMaxValue + 2, false, scratch);
  ASSERT_TRUE(unread);
  EXPECT_TRUE(unread->oversize);
  EXPECT_TRUE(unread->bytes.empty());
  EXPECT_TRUE(scratch.empty());  // nothing was read at all
  auto hashed = mordrel::import::fs::load_file(root.get(), "big", kMaxValue + 2, true, scratch);
  ASSERT_TRUE(hashed);
  EXPECT_TRUE(hashed->oversize);
  EXPECT_TRUE(hashed->bytes.empty());
  EXPECT_LT(scratch.size(), static_cast<size_t>(size));  // streamed through a small buffer
  EXPECT_EQ(vault_core::keys::hex(hashed->digest), sha256_hex(std::string(size, '\0')));

  // With a manifest it is hashed and checked first: a right line passes the check...
  TempDir out;
  out.file("m", sha256_hex(std::string(size, '\0')) + "  big\n" + line("s", "small"));
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out / "m"))), "schema validation failed");
  // ...and a wrong one is a mismatch, reported before the size.
  out.file("m", line("other", "big") + line("s", "small"));
  EXPECT_EQ(outcome(plan_dir(t.path(), with_manifest(out / "m"))), "manifest mismatch big");
}

TEST(Oversize, FourGibSparseFileWithoutManifestIsRefusedAtOnce) {
  TempDir t;
  t.sparse("huge", off_t{4} << 30);
  struct rusage before, after;
  ::getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(plan_dir(t.path(), {})), "schema validation failed");
  auto took = std::chrono::steady_clock::now() - start;
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
}

TEST(Oversize, LimitIsExactAfterTheLineEnding) {
  TempDir t;
  std::string v(kMaxValue, 'v');
  t.file("exact", v + "\n");
  t.file("crlf", v + "\r\n");
  auto r = plan_dir(t.path(), {});
  ASSERT_TRUE(r) << outcome(r);
  ASSERT_EQ(r->secrets.size(), 2u);
  EXPECT_EQ(r->secrets[0].size, kMaxValue);
  EXPECT_EQ(r->secrets[1].size, kMaxValue);
  t.file("over", v + "w");
  EXPECT_EQ(outcome(plan_dir(t.path(), {})), "schema validation failed");
}

// ---- the file layer: no link, no FIFO, both resolvers ----

class Beneath : public ::testing::TestWithParam<mordrel::import::fs::Resolver> {};

TEST_P(Beneath, OpensOnlyLinkFreeRegularFilesBelowTheRoot) {
  using namespace mordrel::import::fs;
  TempDir t, out;
  out.file("secret", "outside");
  t.file("d/f", "inside");
  t.link("ld", "d");
  t.link("lf", "d/f");
  t.link("lo", out / "secret");
  t.fifo("p");
  Fd root(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY));
  vault_core::keys::SecretBytes scratch;
  auto load = [&](const char* rel) { return load_file(root.get(), rel, 1024, true, scratch, GetParam()); };

  auto ok = load("d/f");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ok->bytes.data()), ok->bytes.size()), "inside");
  EXPECT_EQ(vault_core::keys::hex(ok->digest), sha256_hex("inside"));
  for (const char* refused : {"ld/f", "lf", "lo", "p", "d", "missing", "../x", "/etc/passwd"}) {
    auto r = load(refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), VaultError::Temporary) << refused;
  }
  Fd dir = open_beneath(root.get(), ".", O_RDONLY | O_DIRECTORY, GetParam());
  EXPECT_TRUE(dir);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, Beneath,
                         ::testing::Values(mordrel::import::fs::Resolver::Openat2,
                                           mordrel::import::fs::Resolver::Components));

TEST(Beneath, ProbeFollowsLinksOnlyInsideTheRoot) {
  using namespace mordrel::import::fs;
  TempDir t, out;
  out.file("secret", "x");
  t.file("d/f", "x");
  t.link("ld", "d");
  t.link("lo", out / "secret");
  t.link("lgone", out / "gone");
  Fd root(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(probe_beneath(root.get(), "ld/f"), Presence::Present);
  EXPECT_EQ(probe_beneath(root.get(), "d/nope"), Presence::Absent);
  EXPECT_EQ(probe_beneath(root.get(), "lo"), Presence::Outside);
  EXPECT_EQ(probe_beneath(root.get(), "lgone"), Presence::Outside);
}

TEST(WalkHelpers, BelowComparesWholeComponents) {
  EXPECT_EQ(below("/r/a", "/r/a"), std::optional<std::string>(""));
  EXPECT_EQ(below("/r/a", "/r/a/b/c"), std::optional<std::string>("b/c"));
  EXPECT_EQ(below("/r/a", "/r/ab"), std::nullopt);
  EXPECT_EQ(below("/r/a", "/r"), std::nullopt);
  EXPECT_EQ(below("/", "/x/y"), std::optional<std::string>("x/y"));
  EXPECT_EQ(rel_to_slash(std::filesystem::path("a/\xFF/b")), "a/\xEF\xBF\xBD/b");
}

}  // namespace
