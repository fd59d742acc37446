// Fixed keys and identities shared by the harnesses and fuzz_seeds, so that the
// seeds open and the fuzzer starts from the paths past the cryptographic checks.
#pragma once

#include <cstdint>

#include "aad/aad.h"
#include "keys/keys.h"
#include "model/uuid.h"
#include "sync/item.h"

namespace qv_fuzz {

inline vault_core::aad::Id16 id16(uint8_t tag) {
  vault_core::aad::Id16 id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(tag + 17 * i);
  return id;
}

template <typename Key>
Key key32(uint8_t tag) {
  uint8_t b[32];
  for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(tag * 31 + i);
  return Key(b);
}

inline vault_core::model::Uuid uuid(uint8_t tag) {
  vault_core::model::Uuid u;
  u.bytes = id16(tag);
  return u;
}

// The envelope harness's key and associated data.
inline vault_core::aad::Aad envelope_aad() {
  vault_core::aad::Aad a;
  a.kid = id16(1);
  a.purpose = vault_core::aad::kItemOverview;
  a.container_id = id16(2);
  a.object_id = id16(3);
  a.object_version = 1;
  a.name = "fuzz";
  a.type_id = 1;
  return a;
}

// One item's keys and identity, for the item-body harness.
struct ItemKeys {
  vault_core::keys::SymKey overview_key = key32<vault_core::keys::SymKey>(4);
  vault_core::aad::Id16 overview_kid = id16(5);
  vault_core::keys::SymKey item_key_key = key32<vault_core::keys::SymKey>(6);
  vault_core::aad::Id16 item_key_kid = id16(7);
  vault_core::model::Uuid container = uuid(8);
  vault_core::model::Uuid item = uuid(9);

  vault_core::sync::ItemContext context(uint64_t version, uint16_t type_id) const {
    return {overview_key, overview_kid, item_key_key, item_key_kid, container, item, version, type_id};
  }
};

// The one trusted author of the page harness.
inline vault_core::keys::Ed25519Secret trusted_seed() { return key32<vault_core::keys::Ed25519Secret>(10); }
inline vault_core::model::Uuid trusted_author() { return uuid(0x11); }

}  // namespace qv_fuzz
