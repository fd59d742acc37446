// The UI's list decoder against counts that a reply announces but does not hold.
#include <gtest/gtest.h>

#include "bridge/codec.h"

namespace zenquil::bridge {
namespace {

// 100,000 device rows are announced and the bytes left could hold them (13
// bytes each at least), but the first row's text is not UTF-8: the decoder
// fails having reserved no more than its cap, not 100,000 rows.
TEST(BridgeCodec, ListReserveIsCappedWhateverTheCountAnnounces) {
  constexpr int32_t kAnnounced = 100000;
  std::vector<uint8_t> reply(4 + static_cast<size_t>(kAnnounced) * 13 + 1, 0);
  reply[0] = kAnnounced & 0xFF;
  reply[1] = (kAnnounced >> 8) & 0xFF;
  reply[2] = (kAnnounced >> 16) & 0xFF;
  reply[4] = 1;     // the first row's id: one byte,
  reply[8] = 0xFF;  // which is not UTF-8
  WireReader r(reply);
  std::vector<DeviceRow> rows;
  get(r, rows);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(rows.empty());
  EXPECT_LE(rows.capacity(), static_cast<size_t>(kReserveCap));

  // A count the bytes left can hold decodes every row, past the cap.
  std::vector<uint8_t> valid(4 + 2000 * 13, 0);
  valid[0] = 2000 & 0xFF;
  valid[1] = 2000 >> 8;
  WireReader ok(valid);
  get(ok, rows);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(rows.size(), 2000u);
}

}  // namespace
}  // namespace zenquil::bridge
