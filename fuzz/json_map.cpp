// The flat JSON map reader, both forms: the plain and the wiping reader agree,
// and an accepted map writes and reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/bytes.h"
#include "text/json_map.h"

using namespace vault_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto plain = text::decode_map(in);
  auto secret = text::decode_secret_map(in);
  if (plain.has_value() != secret.has_value()) qv_fuzz::fault("the two map readers disagree");
  if (!plain) return 0;
  if (plain->size() != secret->size()) qv_fuzz::fault("the two map readers read different maps");
  text::SecretTextMap as_text;
  for (auto& [k, v] : *secret) {
    auto it = plain->find(k);
    if (it == plain->end() || it->second != std::string_view(reinterpret_cast<const char*>(v.data()), v.size()))
      qv_fuzz::fault("the two map readers read different values");
    as_text.emplace(k, keys::SecretText(it->second));
  }
  const std::string out = text::encode_map(*plain);
  if (out.size() != text::encoded_map_size(*plain) || out.size() != text::encoded_map_size(as_text))
    qv_fuzz::fault("encoded_map_size is not the written size");
  const keys::SecretBytes out_secret = text::encode_map(as_text);
  if (std::string_view(reinterpret_cast<const char*>(out_secret.data()), out_secret.size()) != out)
    qv_fuzz::fault("the two map writers write different bytes");
  auto back = text::decode_map(out);
  if (!back || *back != *plain) qv_fuzz::fault("map does not write and read back");
  return 0;
}
