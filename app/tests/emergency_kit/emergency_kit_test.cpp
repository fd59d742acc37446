// The kit PDF (checked with poppler-utils), the private kit file and the
// Secret Key reader.
#include "emergency_kit/emergency_kit_pdf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "forms/text.h"
#include "private_file.h"
#include "support/temp_dir.h"
#include "ui_kit/theme/fonts.h"

namespace fs = std::filesystem;
using zenquil::WipingBytes;

namespace {

// Covers the path of the kit from text to paper: reading the key out of the text, rendering the
// PDF and writing it as a private file. The file tests compare content, mode and the folder's full
// listing, so a leftover temporary file counts as a failure. The PDF tests write the rendered
// bytes to a temporary folder and examine them with external command-line tools. The same sample
// text serves as plain bytes for the file tests and as input for the renderer.
const std::string kKit =
    "Quorvel Vault Emergency Kit\nversion: 1\naccount: 0190a0b1-7c2d-7e3f-8a4b-5c6d7e8f9a0b\n"
    "secret_key: QV1-ABCDEF-GHJKLM-NPQRST-UVWXYZ-23456-789AB\n";

// Owns a fresh folder and removes it with all its contents on scope exit, also after a failed
// ASSERT. names() lists every entry, hidden ones included, which is how the tests notice temporary
// files left by the writer.
struct TempDir {
  fs::path path;
  TempDir() : path(qv_test::make_temp_dir("kit-test")) {}
  ~TempDir() { fs::remove_all(path); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(path)) out.insert(e.path().filename().string());
    return out;
  }
};

// Reads the raw bytes. A file that cannot be opened gives an empty string, not an error, so the
// comparison in the caller fails instead.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the command's standard output and ignores its exit status. A missing tool therefore
// shows up as empty output and fails the caller's content checks. The command goes through the
// shell, which is why callers put paths in single quotes.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Keeps the permission bits and drops the file type: 0100600 becomes 0600. The zeroed struct makes
// a missing file read as mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// The first line that starts with "secret_key:" after leading white space decides, even when its
// value is empty: the CCCC row gives no key although a good line follows. The name is matched with
// its case and underscore. White space around the value is dropped, including a carriage return
// and U+2003, and a byte order mark before the name does no harm.
TEST(SecretKeyFromKit, FirstKeyLineDecides) {
  struct Case {
    std::string kit;
    std::optional<std::string> key;
  } cases[] = {
      {kKit, "QV1-ABCDEF-GHJKLM-NPQRST-UVWXYZ-23456-789AB"},
      {"title\n   \tsecret_key:   QV1-AAAA  \t\n", "QV1-AAAA"},
      {"title\r\nsecret_key: QV1-BBBB\r\nnext\r\n", "QV1-BBBB"},
      {"secret_key:   \nsecret_key: QV1-CCCC\n", std::nullopt},
      {"Secret_key: QV1-DDDD\n", std::nullopt},
      {"secret key: QV1-EEEE\n", std::nullopt},
      {"no key here\n", std::nullopt},
      {"", std::nullopt},
      {"secret_key:QV1-FFFF", "QV1-FFFF"},
      {"\xEF\xBB\xBFsecret_key: QV1-GGGG\xE2\x80\x83\n", "QV1-GGGG"},
  };
  for (const auto& c : cases) {
    const auto got = zenquil::secretKeyFromKit(c.kit);
    // Comparing presence first, fatally, means that the expected key is dereferenced below only
    // when there is one.
    ASSERT_EQ(got.has_value(), c.key.has_value()) << c.kit;
    if (got) EXPECT_EQ(std::string(*got), *c.key) << c.kit;
  }
}

TEST(TextHelpers, Utf16LengthAndTrim) {
  EXPECT_EQ(zenquil::utf16Length(""), 0u);
  EXPECT_EQ(zenquil::utf16Length("1234567"), 7u);
  // U+1F600 lies outside the basic plane and takes a surrogate pair, so four of them count 8, not
  // 4 characters or 16 bytes.
  EXPECT_EQ(zenquil::utf16Length("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 8u);
  // Three letters, a two-byte and a three-byte character: 8 bytes in UTF-8, but one UTF-16 unit
  // each, so 5.
  EXPECT_EQ(zenquil::utf16Length("abc\xC3\xA9\xE2\x82\xAC"), 5u);
  EXPECT_EQ(zenquil::trimUnicode(" \t\r\n x y \xC2\xA0\xE3\x80\x80"), "x y");
  EXPECT_EQ(zenquil::trimUnicode("\xEF\xBB\xBF\xE2\x80\x8A"), "");
  // The literal is split because a hex escape takes every hex digit that follows, and the "a"
  // would become part of it.
  EXPECT_EQ(zenquil::trimUnicode("\xE2\x80\x8B"
                                 "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B is not White_Space
  // The trailing space goes while the byte that is not UTF-8 stays: malformed input is neither
  // dropped nor replaced.
  EXPECT_EQ(zenquil::trimUnicode("a\xFF "), "a\xFF");
}

TEST(KitFile, WritesPrivateFileWithExactBytes) {
  TempDir dir;
  const WipingBytes bytes(kKit.begin(), kKit.end());
  ::umask(022);
  // Under the umask 022 a file created with the usual 0666 would end as 0644, so the 0600 below
  // has to come from the writer itself.
  const fs::path fresh = dir.path / "kit.pdf";
  zenquil::writeKitFile(fresh, bytes);
  EXPECT_EQ(read_file(fresh), kKit);
  EXPECT_EQ(mode_of(fresh), 0600u);

  const fs::path existing = dir.path / "old.pdf";
  { std::ofstream(existing) << "old"; }
  ::chmod(existing.c_str(), 0644);
  // Replacing a file must not inherit its wider mode: 0644 before, 0600 after.
  zenquil::writeKitFile(existing, bytes);
  EXPECT_EQ(read_file(existing), kKit);
  EXPECT_EQ(mode_of(existing), 0600u);

  const fs::path bare = dir.path / "kit";
  zenquil::writeKitFile(bare, bytes);
  EXPECT_EQ(read_file(bare), kKit);
  // The exact listing shows that no temporary file remains, and that "kit" did not gain an
  // extension.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"kit", "kit.pdf", "old.pdf"}));
}

// Five targets are refused: a missing parent, a parent that is a file, a directory, a FIFO and a
// symbolic link. Each error has to contain the full path, since that text tells the user what went
// wrong.
TEST(KitFile, RefusalsNameThePathAndLeaveTheFolderAsItWas) {
  TempDir dir;
  const WipingBytes bytes(kKit.begin(), kKit.end());
  { std::ofstream(dir.path / "plain") << "x"; }
  fs::create_directory(dir.path / "folder");
  // Opening a FIFO for writing normally blocks until a reader appears, so a writer that did not
  // refuse it could hang here.
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  { std::ofstream(dir.path / "target") << "keep"; }
  fs::create_symlink(dir.path / "target", dir.path / "link");
  const auto before = dir.names();

  const fs::path paths[] = {dir.path / "missing" / "kit.pdf", dir.path / "plain" / "kit.pdf", dir.path / "folder",
                            dir.path / "fifo", dir.path / "link"};
  for (const auto& p : paths) {
    try {
      zenquil::writeKitFile(p, bytes);
      ADD_FAILURE() << "accepted " << p;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(dir.names(), before) << p;
  }
  // The link was not followed: its target still has the old content.
  EXPECT_EQ(read_file(dir.path / "target"), "keep");
}

TEST(KitFile, AFailedStepSaysWhichAndAMediumWithoutModesStillGetsTheKit) {
  using vault_core::files::WriteStep;
  // Arms a failure at one step of the writer and disarms it on scope exit by setting error 0. The
  // setting outlives the call, so without the destructor it would leak into the next case or test.
  struct Fault {
    Fault(WriteStep step, int err) { vault_core::files::fail_writes_at(step, err); }
    ~Fault() { vault_core::files::fail_writes_at(WriteStep::Create, 0); }
  };
  TempDir dir;
  const WipingBytes bytes(kKit.begin(), kKit.end());
  const fs::path target = dir.path / "kit.pdf";
  { std::ofstream(target) << "old"; }
  const struct {
    WriteStep step;
    const char* what;
  } cases[] = {{WriteStep::Random, "no random source"}, {WriteStep::Create, "the file cannot be created"},
               {WriteStep::Write, "writing failed"},    {WriteStep::Sync, "flushing to disk failed"},
               {WriteStep::Close, "closing failed"},    {WriteStep::Rename, "the file cannot be replaced"}};
  for (const auto& c : cases) {
    // Every step gets the same errno, so the message differs only in the part that names the step.
    Fault fault(c.step, ENOSPC);
    try {
      zenquil::writeKitFile(target, bytes);
      ADD_FAILURE() << "saved despite " << c.what;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "Could not save the Emergency Kit to " + target.string() + ": " + c.what + " (" +
                                           std::system_category().message(ENOSPC) + ")");
    }
    // Whichever step fails, the old kit is intact and nothing else is in the folder: the new bytes
    // replace it only with the final rename.
    EXPECT_EQ(read_file(target), "old") << c.what;
    EXPECT_EQ(dir.names(), std::set<std::string>{"kit.pdf"}) << c.what;
  }
  // A FAT stick refuses the chmod to 0600.
  Fault fat(WriteStep::Mode, EPERM);
  // Mode is the one step whose failure is tolerated: the call returns normally and the content is
  // replaced.
  zenquil::writeKitFile(target, bytes);
  EXPECT_EQ(read_file(target), kKit);
}

TEST(KitPdf, OneA4PageWithTheKitText) {
  TempDir dir;
  const WipingBytes pdf = zenquil::renderEmergencyKitPdf(kKit);
  ASSERT_GT(pdf.size(), 1000u);
  EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
  const fs::path file = dir.path / "kit.pdf";
  zenquil::writeKitFile(file, pdf);

  const std::string info = run("pdfinfo '" + file.string() + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << info;
  EXPECT_NE(info.find("595.28 x 841.89 pts (A4)"), std::string::npos) << info;
  // The document carries no title or author, so neither line appears in the tool's report.
  EXPECT_EQ(info.find("Title:"), std::string::npos) << info;
  EXPECT_EQ(info.find("Author:"), std::string::npos) << info;

  const std::string text = run("pdftotext -layout '" + file.string() + "' -");
  for (const char* line :
       {"Quorvel Vault Emergency Kit", "Store this away from the computer. The password cannot be reset.", "version: 1",
        "account: 0190a0b1-7c2d-7e3f-8a4b-5c6d7e8f9a0b", "secret_key: QV1-ABCDEF-GHJKLM-NPQRST-UVWXYZ-23456-789AB"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // The title's first word: left edge at the margin, glyph box about 18 pt high.
  const std::string bbox = run("pdftotext -bbox '" + file.string() + "' -");
  const size_t word = bbox.find(">Quorvel</word>");
  ASSERT_NE(word, std::string::npos) << bbox;
  // Steps back from the word to the start of its own tag, where the four coordinates stand. sscanf
  // must fill all four before they are compared.
  const size_t open = bbox.rfind("<word", word);
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  ASSERT_EQ(std::sscanf(bbox.c_str() + open, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x_min,
                        &y_min, &x_max, &y_max),
            4);
  // The margin is 20 mm: 20 / 25.4 * 72 = 56.7 points.
  EXPECT_NEAR(x_min, 56.7, 1.0);
  // pdftotext's box spans the face's ascent and descent: about 1.2 em, so
  // 18 pt type gives ~21.8 (at a wrong 96 dpi it would be ~29).
  EXPECT_NEAR(y_max - y_min, 18.0 * 1.2, 1.5);

  // A picture of the page to look at.
  const char* artefacts = std::getenv("QV_ARTEFACTS_DIR");
  if (artefacts) {
    fs::create_directories(fs::path(artefacts) / "KitPdf");
    run("pdftoppm -png -r 60 -singlefile '" + file.string() + "' '" + artefacts + "/KitPdf/OneA4Page-page'");
  }
}

// With fontconfig seeing only the bundle's fonts (the system's Inter has a Bold
// too), the title is the bundled Inter Bold, though the screens' loader keeps
// to its four faces.
TEST(KitPdf, TitleIsTheBundledInterBold) {
  TempDir dir;
  const fs::path conf = dir.path / "fonts.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before fontconfig is pointed at it. The cache goes into the same folder and disappears with
  // it.
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << QV_BUNDLE_DATA << "/fonts</dir><cachedir>"
                      << (dir.path / "cache").string() << "</cachedir></fontconfig>\n";
  ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  const auto failure = quorvel::loadQuorvelFonts(QV_BUNDLE_DATA);
  ASSERT_FALSE(failure) << failure->message;

  const fs::path file = dir.path / "kit.pdf";
  zenquil::writeKitFile(file, zenquil::renderEmergencyKitPdf(kKit));
  const std::string fonts = run("pdffonts '" + file.string() + "'");
  // Embedded subsets are listed as "ABCDEF+<PostScript name>".
  const std::regex subset("[A-Z]{6}\\+(\\S+)");
  std::set<std::string> names;
  // The capture group drops the subset tag, so "ABCDEF+Inter-Bold" is recorded as "Inter-Bold".
  // Comparing whole sets also catches a fallback face that slipped in.
  for (auto it = std::sregex_iterator(fonts.begin(), fonts.end(), subset); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  EXPECT_EQ(names, (std::set<std::string>{"Inter-Bold", "Inter-Regular", "JetBrainsMono-Regular"})) << fonts;

  const fs::path pictures = fs::path(QV_ARTEFACTS) / "KitPdf";
  fs::create_directories(pictures);
  run("pdftoppm -png -r 72 -singlefile '" + file.string() + "' '" +
      (pictures / "TitleIsTheBundledInterBold-page").string() + "'");
  EXPECT_TRUE(fs::exists(pictures / "TitleIsTheBundledInterBold-page.png"));
}

TEST(KitPdf, LongAndOddKitsStayOnOnePage) {
  std::string huge;
  // Each line mixes characters that markup would interpret, a right-to-left mark (U+200F) and a
  // CRLF ending. With 20,000 of them the text far exceeds a page, yet the result must still have
  // exactly one.
  for (int i = 0; i < 20000; ++i) huge += "line <b>&amp; " + std::to_string(i) + " \xE2\x80\x8F\r\n";
  const WipingBytes pdf = zenquil::renderEmergencyKitPdf(huge);
  TempDir dir;
  zenquil::writeKitFile(dir.path / "big.pdf", pdf);
  EXPECT_TRUE(std::regex_search(run("pdfinfo '" + (dir.path / "big.pdf").string() + "'"), std::regex("Pages: +1\n")));
}
