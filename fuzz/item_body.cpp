// Sealed item bodies and the secrets plaintext inside them. The first byte picks
// the reader: 0 cuts a body and opens it under the fixed item keys (the seeds
// are sealed under them), 1 reads the bytes as an opened secrets part ("QM" or
// a JSON object), the form a body's plaintext takes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "support/bytes.h"
#include "support/fixed.h"
#include "sync/item.h"
#include "text/unicode.h"

using namespace vault_core;

namespace {

void body(std::span<const uint8_t> in) {
  static const qv_fuzz::ItemKeys keys;
  auto parts = sync::split(in);
  if (parts) {
    const size_t total = 15 + parts->overview.size() + parts->secrets.size() + parts->item_key.size();
    if (total != in.size()) qv_fuzz::fault("split leaves bytes unaccounted for");
  }
  const sync::ItemContext ctx = keys.context(1, 1);
  auto whole = sync::open_item(ctx, in);
  auto overview = sync::open_overview(ctx, in);
  auto secrets = sync::open_secret_bytes(ctx, in);
  if (whole && (!overview || !secrets || *overview != whole->overview || secrets->size() != whole->secrets.size()))
    qv_fuzz::fault("the whole body opens, a part of it does not agree");
}

void plaintext(std::span<const uint8_t> in) {
  auto as_bytes = sync::decode_secret_bytes(in);
  auto as_text = sync::decode_secrets_as_strings(in);
  if (as_text && (!as_bytes || as_bytes->size() != as_text->size())) qv_fuzz::fault("text form without byte form");
  if (as_bytes && !as_text) {
    bool all_utf8 = true;
    for (const auto& [k, v] : *as_bytes)
      all_utf8 = all_utf8 && text::is_valid_utf8({reinterpret_cast<const char*>(v.data()), v.size()});
    if (all_utf8) qv_fuzz::fault("UTF-8 secrets refused as text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  if (data[0] % 2 == 0) body(in);
  else plaintext(in);
  return 0;
}
