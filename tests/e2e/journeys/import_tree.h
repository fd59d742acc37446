// The small folder that the import journeys feed to the import page: a file at
// the root, a file in a subfolder, a .env file with two keys, a file whose
// variable name collides with the subfolder file's, an empty folder, and a
// MANIFEST.sha256 of every file as first written.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2e::import_tree {

struct File {
  const char* label;  // path below the root, as the preview names it
  const char* content;
};

inline constexpr const char* kRootFile = "root.txt";
inline constexpr const char* kNestedFile = "sub/nested.txt";
inline constexpr const char* kEnvFile = "sub/app.env";
// Its variable name is SUB_NESTED_TXT, as is sub/nested.txt's.
inline constexpr const char* kCollidingFile = "sub-nested.txt";
inline constexpr const char* kCollidingName = "SUB_NESTED_TXT";
inline constexpr const char* kEmptyDir = "empty";
// A .env key's item: its secret is stored under its variable name, which the
// item page's Reveal does not ask for, so it answers "not found".
inline constexpr const char* kEnvKeyLabel = "sub/app.env#API_TOKEN";
inline constexpr const char* kEnvKeyName = "API_TOKEN";

inline const std::vector<File>& files() {
  static const std::vector<File> all{
      {kRootFile, "root secret\n"},
      {kNestedFile, "nested secret\n"},
      {kEnvFile, "DB_PASSWORD=s3cret-db\nAPI_TOKEN=tok-123\n"},
      {kCollidingFile, "colliding secret\n"},
  };
  return all;
}

// Whole files, and with .env files expanded, the .env file's keys too.
inline constexpr int kFileRows = 4;
inline constexpr int kEnvKeyRows = 2;

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string sha256_hex(const std::string& bytes) {
  gchar* hex =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

// Writes the tree below `root` (created if missing) and its manifest in
// sha256sum's format.
inline void build(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "sub");
  std::filesystem::create_directories(root / kEmptyDir);
  std::string manifest;
  for (const File& f : files()) {
    write_text(root / f.label, f.content);
    manifest += sha256_hex(f.content) + "  " + f.label + "\n";
  }
  write_text(root / "MANIFEST.sha256", manifest);
}

}  // namespace e2e::import_tree
