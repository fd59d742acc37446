// The real libcobalt_bridge.so through CoreLib, end to end on the main loop.
#include "support/bridge_fixture.h"
#include "wire/wire.h"

using namespace bridge_test;

namespace {

// Loads the real library through CoreLib, asks it for a password and decodes the reply taken from
// the main loop. Init has to succeed before the handler is used, and the reply arrives only while
// the loop is pumped.
TEST(CoreLibReal, InitialisesAndGeneratesAPassword) {
  setenv("COBALT_BRIDGE_DIR", COBALT_BRIDGE_DIR_REAL, 1);
  ASSERT_EQ(init_core(), "");
  EXPECT_EQ(zenquil::bridge::CoreLib::instance().library_description(),
            "by open(" + library_in(COBALT_BRIDGE_DIR_REAL) + ")");

  cobalt_bridge::wire::WireWriter args;
  args.u16(24);
  auto& h = zenquil::bridge::CoreLib::instance().api().handler();
  uint8_t* buf = h.buffer_new(8);
  std::memcpy(buf, args.data(), args.size());
  std::optional<std::vector<uint8_t>> reply;
  // The buffer holds 8 bytes but only the 2 of the u16 length 24 are used, so both sizes are
  // passed. The callback copies the span, which does not own its bytes.
  h.call(COBALT_OP_VAULT_GENERATE_PASSWORD, buf, 8, args.size(),
         [&](std::span<const uint8_t> r) { reply.emplace(r.begin(), r.end()); });
  ASSERT_TRUE(engine::testing::pump_until([&] { return reply.has_value(); }, std::chrono::seconds(30)));

  cobalt_bridge::wire::WireReader r(*reply);
  EXPECT_EQ(r.byte(), COBALT_REPLY_SUCCESS);
  std::string password(r.text());
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(password.size(), 24u);
  cobalt_bridge::wire::wipe(reply->data(), reply->size());
}

}  // namespace
