// How CoreLib finds, checks and binds the core library. Runs with a working
// directory that holds a garbage libcobalt_bridge.so and with the good fake on
// the loader's library path.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/bridge_fixture.h"
#include "support/temp_dir.h"

using namespace bridge_test;
using zenquil::bridge::CoreLib;

namespace {

// Runs CoreLib's start-up against folders of fake libraries, with COBALT_BRIDGE_DIR choosing the
// folder. Each test sets the variable first where it needs one and then starts the core;
// init_core() answers an empty string on success and the error text otherwise. The outcome is read
// from three sides: library_description() for the path taken, loaded() for the libraries present
// in the process, and the fake's call log for the exports reached and their order. The order
// matters because the variable has to be in place before the library is opened, and a second init
// in the same process is refused.
class CoreLibLoad : public OwnProcess {
 protected:
  // Base set-up runs first. The relative stat guards the premise of the whole suite: without a
  // garbage copy in the working directory, a test showing that it is not picked up would prove
  // nothing. A fatal failure here keeps the test body from running.
  void SetUp() override {
    OwnProcess::SetUp();
    struct stat st;
    ASSERT_EQ(::stat("libcobalt_bridge.so", &st), 0) << "the working directory must hold the garbage copy";
    // A value inherited from the calling shell would otherwise decide which library the tests
    // without a folder open.
    unsetenv("COBALT_BRIDGE_DIR");
  }
  // Overwrites any earlier value, and must run before init_core() to have an effect.
  static void use_folder(const std::string& dir) { setenv("COBALT_BRIDGE_DIR", dir.c_str(), 1); }
};

// With no library in the folder, the bare name goes to the loader, whose library path leads to the
// good fake. The description keeps both facts: what was opened and which path was tried before it.
TEST_F(CoreLibLoad, FolderWithoutTheLibraryOpensTheBareNameWithTheNote) {
  use_folder(fake("empty"));
  ASSERT_EQ(init_core(), "");
  EXPECT_TRUE(loaded(library_in(fake("good"))));
  EXPECT_EQ(CoreLib::instance().library_description(),
            "by open(libcobalt_bridge.so) (after trying " + library_in(fake("empty")) + " but it does not exist)");
}

// A name without a slash makes the loader search its library path instead of the working
// directory, so the garbage copy lying there is not opened.
TEST_F(CoreLibLoad, UnsetOpensTheBareNameAndNothingInTheWorkingDirectory) {
  ASSERT_EQ(init_core(), "");
  EXPECT_TRUE(loaded(library_in(fake("good"))));
  EXPECT_EQ(CoreLib::instance().library_description(), "by open(libcobalt_bridge.so)");
}

TEST_F(CoreLibLoad, EmptyValueCountsAsUnset) {
  use_folder("");
  ASSERT_EQ(init_core(), "");
  EXPECT_TRUE(loaded(library_in(fake("good"))));
  // No "after trying" note, unlike the folder that lacks the library: no folder attempt was
  // recorded.
  EXPECT_EQ(CoreLib::instance().library_description(), "by open(libcobalt_bridge.so)");
}

// A file that exists in the folder but does not load ends the search.
TEST_F(CoreLibLoad, GarbageInTheFolderFailsWithTheLoaderMessageAndNoBareNameRetry) {
  use_folder(fake("garbage"));
  std::string error = init_core();
  EXPECT_NE(error.find("Failed to load the core library " + library_in(fake("garbage"))), std::string::npos) << error;
  // The path between two colons is the start of the loader's text, which follows CoreLib's own
  // prefix; the check above matches the prefix alone.
  EXPECT_NE(error.find(": " + library_in(fake("garbage")) + ": "), std::string::npos) << "the loader's own message";
  // Neither the good fake nor the bare name is present, which shows that the search ended at the
  // folder's file.
  EXPECT_FALSE(loaded(library_in(fake("good"))));
  EXPECT_FALSE(loaded("libcobalt_bridge.so"));
  EXPECT_FALSE(CoreLib::instance().initialised());
}

// The check before loading asks whether the path exists, not whether it is a regular file. A
// directory therefore passes it, the loader refuses it, and there is no fallback to the bare name.
TEST_F(CoreLibLoad, DirectoryNamedLikeTheLibraryCountsAsExistingAndFails) {
  use_folder(fake("directory"));
  std::string error = init_core();
  EXPECT_NE(error.find("Failed to load the core library " + library_in(fake("directory"))), std::string::npos) << error;
  EXPECT_FALSE(loaded(library_in(fake("good"))));
  EXPECT_FALSE(loaded("libcobalt_bridge.so"));
}

// The description repeats the relative path as given, so it is not made absolute on the way to the
// loader.
TEST_F(CoreLibLoad, RelativeFolderIsTakenFromTheWorkingDirectory) {
  use_folder("../good");
  ASSERT_EQ(init_core(), "");
  EXPECT_EQ(CoreLib::instance().library_description(), "by open(../good/libcobalt_bridge.so)");
  EXPECT_TRUE(loaded(library_in(fake("good"))));
}

TEST_F(CoreLibLoad, TrailingSlashNeedsNoSecondSeparator) {
  use_folder(fake("good") + "/");
  ASSERT_EQ(init_core(), "");
  EXPECT_EQ(CoreLib::instance().library_description(), "by open(" + library_in(fake("good")) + ")");
}

// The bytes 0xff and 0xfe cannot occur in UTF-8, so the folder name has to travel from the
// environment to the loader as raw bytes, without a conversion that rejects or replaces them.
TEST_F(CoreLibLoad, SpacesAndBytesThatAreNotUtf8InTheFolderName) {
  const std::string tmpl = qv_test::make_temp_dir("corelib");
  std::string dir = tmpl + "/with space \xff\xfe";
  std::filesystem::create_directory(dir);
  std::filesystem::copy_file(library_in(fake("good")), library_in(dir));
  use_folder(dir);
  std::string error = init_core();
  // Everything to be checked is collected in locals before the folder is removed, and the
  // assertions come after, so a failed ASSERT cannot leave the copy behind.
  std::string description = CoreLib::instance().initialised() ? CoreLib::instance().library_description() : "";
  bool copy_loaded = loaded(library_in(dir)), original_loaded = loaded(library_in(fake("good")));
  std::filesystem::remove_all(tmpl);
  ASSERT_EQ(error, "");
  EXPECT_EQ(description, "by open(" + library_in(dir) + ")");
  EXPECT_TRUE(copy_loaded);
  EXPECT_FALSE(original_loaded);
}

// The log ends after core_content_hash: on a mismatch neither the post function nor any later
// start-up step reaches the library.
TEST_F(CoreLibLoad, HashMismatchFailsBeforeThePostFunctionIsHandedOver) {
  use_folder(fake("other-hash"));
  std::string error = init_core();
  // XOR with a non-zero constant changes the value whatever the current hash is, so this
  // expectation survives a regenerated hash.
  const int32_t ours = zenquil::bridge::coreApiContentHash, theirs = ours ^ 0x2a;
  for (std::string part : {std::to_string(ours), std::to_string(theirs), std::string("out of sync"),
                           std::string("rebuild together"), std::string("an equal hash does not prove equal code")})
    EXPECT_NE(error.find(part), std::string::npos) << part << " in: " << error;
  EXPECT_EQ(call_log(fake("other-hash")), "core_content_hash");
  EXPECT_FALSE(CoreLib::instance().initialised());
  EXPECT_EQ(ours, COBALT_CONTENT_HASH);
}

TEST_F(CoreLibLoad, StartUpRunsItsStepsInOrderAndASecondInitLeavesTheFirstStateWorking) {
  use_folder(fake("good"));
  ASSERT_EQ(init_core(), "");
  EXPECT_EQ(call_log(fake("good")),
            "core_content_hash,core_store_post_message,core_init_host_api,core_create_shutdown_callback");
  EXPECT_EQ(stats(fake("good")).host_api_major, COBALT_HOST_API_MAJOR);

  // The second init is refused with an error, and the unchanged log below shows that it did not
  // touch the library again.
  std::string again = init_core();
  EXPECT_NE(again.find("must not run twice"), std::string::npos) << again;
  EXPECT_EQ(call_log(fake("good")),
            "core_content_hash,core_store_post_message,core_init_host_api,core_create_shutdown_callback");

  std::optional<std::vector<uint8_t>> reply;
  // A full round trip after the refused init: the reply bytes 0 and 7 come back only if the first
  // registration still works.
  call(fake_core::script(fake_core::kFromThread, 0, 1, {0, 7}), &reply);
  ASSERT_TRUE(engine::testing::pump_until([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, (std::vector<uint8_t>{0, 7}));
}

TEST_F(CoreLibLoad, AnOperationBeforeInitFailsWithoutLoadingAnything) {
  use_folder(fake("good"));
  try {
    CoreLib::instance().api();
    FAIL() << "no error";
  } catch (const zenquil::StateError& e) {
    EXPECT_NE(std::string(e.what()).find("not initialised"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("await CoreLib.init"), std::string::npos);
  }
  EXPECT_FALSE(loaded(library_in(fake("good"))));
  EXPECT_FALSE(loaded("libcobalt_bridge.so"));
}

// Init succeeds without the dispatcher because that symbol is looked up on the first call. The
// rfind from position 0 tests for a prefix, and this error has no stack trace, unlike a failed
// lookup during start-up.
TEST_F(CoreLibLoad, MissingDispatcherFailsTheFirstCallWithThePlainLookupError) {
  use_folder(fake("no-dispatcher"));
  ASSERT_EQ(init_core(), "");
  std::optional<std::vector<uint8_t>> reply;
  try {
    call({}, &reply);
    FAIL() << "no error";
  } catch (const zenquil::bridge::LookupError& e) {
    std::string text = e.what();
    EXPECT_EQ(text.rfind("Failed to look up the symbol core_dispatcher_primary: ", 0), 0u) << text;
    EXPECT_EQ(text.find("Stack trace"), std::string::npos);
  }
}

TEST_F(CoreLibLoad, MissingPostExportCarriesTheNoteTheDescriptionAndAStackTrace) {
  use_folder(fake("no-post"));
  std::string error = init_core();
  EXPECT_EQ(error.rfind("Failed to look up the symbol core_store_post_message: ", 0), 0u) << error;
  EXPECT_NE(error.find("not loaded correctly"), std::string::npos);
  EXPECT_NE(error.find("by open(" + library_in(fake("no-post")) + ")"), std::string::npos);
  // Skips the "Stack trace" heading line and parses the rest. One frame from the bridge namespace
  // is enough, so the test does not depend on exact function names or depth.
  auto trace = error.substr(error.find("Stack trace"));
  auto frames = engine::parse_stack(trace.substr(trace.find('\n') + 1));
  ASSERT_FALSE(frames.empty()) << error;
  bool names_core_lib = false;
  for (auto& f : frames) names_core_lib |= f.function.find("zenquil::bridge::") != std::string::npos;
  EXPECT_TRUE(names_core_lib) << trace;
  // The hash is read before the post export is looked up, so it is the one call logged.
  EXPECT_EQ(call_log(fake("no-post")), "core_content_hash");
  EXPECT_FALSE(CoreLib::instance().initialised());
}

}  // namespace
