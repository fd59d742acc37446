#include "import/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "text/unicode.h"

namespace mordrel::import {

namespace {

constexpr char kManifestName[] = "MANIFEST.sha256";

PlanError fail(VaultError code) { return PlanError::Vault{code}; }

std::string child_of(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

// One directory level: its listing is taken when it is entered; its
// subdirectories are walked one after the other, then its count is final.
struct Frame {
  std::string rel;
  std::string real;
  std::vector<std::pair<std::string, std::string>> subdirs;  // (rel, real), in name order
  size_t next = 0;
  uint64_t count = 0;
};

// Lists a directory's entry names, sorted as bytes.
PlanResult<std::vector<std::string>> list(DIR* d) {
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return fail(VaultError::Temporary);
      break;
    }
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  // std::string compares as unsigned bytes; a prefix sorts first.
  std::sort(names.begin(), names.end());
  return names;
}

struct DirCloser {
  DIR* d;
  ~DirCloser() {
    if (d != nullptr) ::closedir(d);
  }
};

// Enters directory rel: the follow-mode checks, then the listing of its own
// entries. nullopt when the directory contributes nothing (outside the root or
// already visited).
PlanResult<std::optional<Frame>> enter(WalkState& st, const std::string& rel, const std::string& real) {
  Frame f;
  f.rel = rel;
  f.real = real;
  const std::string dir = rel.empty() ? st.root : join_root(st.root, rel);
  if (st.follow_symlinks) {
    if (auto canon = canonical(dir)) {
      auto inside = below(st.canonical_root, *canon);
      if (!inside) {
        if (!rel.empty()) st.skipped_symlinks.push_back(rel);
        return std::optional<Frame>();
      }
      if (!st.visited.insert(*canon).second) return std::optional<Frame>();
      f.real = *inside;
    }
  }

  fs::Fd fd = fs::open_beneath(st.root_fd, f.real.empty() ? std::string_view(".") : std::string_view(f.real),
                               O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(VaultError::Temporary);
  DIR* d = ::fdopendir(fd.get());
  if (d == nullptr) return fail(VaultError::Temporary);
  fd.release();
  DirCloser closer{d};
  QV_TRY_ASSIGN(std::vector<std::string> names, list(d));

  for (const std::string& name : names) {
    if (!vault_core::text::is_valid_utf8(name)) return fail(VaultError::Usage);
    std::string child = child_of(rel, name);
    struct stat sb;
    if (::fstatat(::dirfd(d), name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return fail(VaultError::Temporary);
    auto take_file = [&](std::string real) {
      ++f.count;
      // Only a root-level MANIFEST.sha256 is skipped; it still counts.
      if (child == kManifestName || (st.manifest_rel && child == *st.manifest_rel)) return;
      st.found.push_back(WalkedFile{FoundFile{child, join_root(st.root, child)}, std::move(real)});
    };
    if (S_ISDIR(sb.st_mode)) {
      f.subdirs.emplace_back(child, child_of(f.real, name));
    } else if (S_ISREG(sb.st_mode)) {
      take_file(child_of(f.real, name));
    } else if (S_ISLNK(sb.st_mode) && st.follow_symlinks) {
      auto canon = canonical(join_root(st.root, child));
      if (!canon) continue;  // dangling or looping
      auto inside = below(st.canonical_root, *canon);
      if (!inside) {
        st.skipped_symlinks.push_back(child);
        continue;
      }
      struct stat tb;
      if (::stat(canon->c_str(), &tb) != 0) return fail(VaultError::Temporary);
      if (S_ISREG(tb.st_mode)) take_file(*inside);
      else if (S_ISDIR(tb.st_mode)) f.subdirs.emplace_back(child, *inside);
    }
    // Links (when not followed), FIFOs, sockets and devices are not counted.
  }
  return std::optional<Frame>(std::move(f));
}

}  // namespace

std::optional<std::string> canonical(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return p.string();
}

std::string join_root(const std::string& root, std::string_view rel) {
  return (std::filesystem::path(root) / std::filesystem::path(rel)).string();
}

std::optional<std::string> below(std::string_view root, std::string_view p) {
  if (root == "/") {
    if (p.empty() || p[0] != '/') return std::nullopt;
    return std::string(p.substr(1));
  }
  if (p == root) return std::string();
  if (p.size() > root.size() && p.substr(0, root.size()) == root && p[root.size()] == '/')
    return std::string(p.substr(root.size() + 1));
  return std::nullopt;
}

std::string rel_to_slash(const std::filesystem::path& rel) {
  std::string out;
  for (const auto& part : rel) {
    const std::string& s = part.native();
    if (s.empty()) continue;
    if (!out.empty()) out.push_back('/');
    for (size_t i = 0; i < s.size();) {
      char32_t c;
      size_t n = vault_core::text::decode_utf8(s, i, c);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s, i, n);
        i += n;
      }
    }
  }
  return out;
}

PlanResult<uint64_t> walk(WalkState& st, const std::string& rel) {
  QV_TRY_ASSIGN(std::optional<Frame> first, enter(st, rel, rel));
  if (!first) return uint64_t{0};
  std::vector<Frame> stack;
  stack.push_back(std::move(*first));
  while (true) {
    Frame& top = stack.back();
    if (top.next < top.subdirs.size()) {
      auto [child_rel, child_real] = std::move(top.subdirs[top.next++]);
      QV_TRY_ASSIGN(std::optional<Frame> child, enter(st, child_rel, child_real));
      if (child) stack.push_back(std::move(*child));
      continue;
    }
    const uint64_t count = top.count;
    if (count == 0) st.empty_dirs.push_back(top.rel.empty() ? std::string(".") : top.rel);
    stack.pop_back();
    if (stack.empty()) return count;
    stack.back().count += count;
  }
}

}  // namespace mordrel::import
