// Writes the binary seed corpora (envelope, keyset, item_body, verify_page,
// bridge_args) below the folder given, from the same shapes the tests build,
// sealed and signed with the fixed keys the harnesses use:
//   fuzz_seeds fuzz/corpus
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "keyset/keyset.h"
#include "support/bytes.h"
#include "support/fixed.h"
#include "sync/item.h"
#include "sync/log.h"
#include "wire/table.h"
#include "wire/wire.h"

using namespace vault_core;
namespace fs = std::filesystem;

namespace {

fs::path g_root;

void put(const std::string& target, const std::string& name, std::span<const uint8_t> bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }

void envelopes() {
  const auto key = qv_fuzz::key32<keys::SymKey>(1);
  for (std::string_view plain : {"", "x", "a longer plaintext for the envelope seed"}) {
    auto env = crypto::seal(key.bytes(), qv_fuzz::envelope_aad(), b(plain));
    put("envelope", "sealed-" + std::to_string(plain.size()), env->to_bytes());
  }
}

void keysets() {
  auto part = [](size_t n, uint8_t fill) {
    keys::SecretBytes s(n);
    for (size_t i = 0; i < n; ++i) s[i] = fill;
    return s;
  };
  keyset::KeysetParts p{part(91, 0xa1), part(92, 0xc2), part(93, 0xc3), part(94, 0x14)};
  put("keyset", "four-parts", *keyset::encode_keyset(p));
}

void item_bodies() {
  const qv_fuzz::ItemKeys keys;
  text::Overview overview{{"title", "Mail"}, {"url", "https://example.org"}};
  text::SecretTextMap secrets;
  secrets.emplace("password", keys::SecretText("hunter2"));
  auto body = sync::seal_item(keys.context(1, 1), overview, secrets);
  std::vector<uint8_t> json_form{0};
  json_form.insert(json_form.end(), body->begin(), body->end());
  put("item_body", "body-json", json_form);

  text::SecretBytesMap binary;
  binary.emplace("key.bin", keys::SecretBytes(reinterpret_cast<const uint8_t*>("\xff\x00\xfe"), 3));
  auto body2 = sync::seal_item_bytes(keys.context(1, 1), overview, binary);
  std::vector<uint8_t> qm_form{0};
  qm_form.insert(qm_form.end(), body2->begin(), body2->end());
  put("item_body", "body-qm", qm_form);

  put("item_body", "plain-json", b(std::string_view("\x01{\"a\":\"1\",\"b\":\"\\u00e9\"}")));
  put("item_body", "plain-qm", b(std::string_view("\x01QM\x01\0\0\0\x01\0\0\0\x01" "a\0\0\0\x02xy", 19)));
}

void pages() {
  const auto seed = qv_fuzz::trusted_seed();
  const model::Uuid author = qv_fuzz::trusted_author();
  sync::Head local;
  local.container_id = qv_fuzz::uuid(8);
  for (uint8_t flags : {0, 3}) {
    qv_fuzz::Writer w;
    w.u8(flags);
    // The local head: an empty log. The page head: after three entries.
    std::vector<sync::LogEntry> page;
    sync::Hash32 prev{};
    for (uint64_t seq = 1; seq <= 3; ++seq) {
      sync::LogEntry e;
      e.kind = sync::kItemVersionKind;
      e.seq = seq;
      e.record_id = qv_fuzz::uuid(static_cast<uint8_t>(0x20 + seq));
      e.base_version = seq - 1;
      e.ciphertext = b("sealed body " + std::to_string(seq));
      e.header = *sync::canonical_json(sync::item_header_fields(e.base_version, qv_fuzz::uuid(0x30), e.ciphertext.size(), 1));
      e.prev_hash = prev;
      e.author_device = author;
      e.sig = *sync::sign_log(seed, local.container_id, e.record_id, e.kind, e.base_version, e.header, e.ciphertext);
      e.entry_hash = sync::change_entry_hash(e.prev_hash, e.header, e.ciphertext, e.sig);
      prev = e.entry_hash;
      page.push_back(e);
    }
    auto head = [&w](const sync::Head& h) {
      w.fixed(h.hash);
      w.fixed(h.container_id.bytes);
      w.u64(h.seq);
    };
    head(local);
    head(sync::Head{prev, local.container_id, 3});
    for (const auto& e : page) {
      w.text(e.kind);
      w.bytes(e.header);
      w.bytes(e.ciphertext);
      w.u64(e.seq);
      w.fixed(e.record_id.bytes);
      w.fixed(e.prev_hash);
      w.fixed(e.entry_hash);
      w.fixed(e.author_device.bytes);
      w.u64(e.base_version);
      w.fixed(e.sig);
    }
    put("verify_page", flags ? "three-entries-rechained" : "three-entries", w.out);
  }
}

// One seed per operation: its id, no slack, and arguments as the tests send them.
template <typename Op>
void op_seed(const typename Op::Args& args) {
  cobalt_bridge::wire::WireWriter w;
  cobalt_bridge::wire::encode(w, args);
  std::vector<uint8_t> out{static_cast<uint8_t>(Op::id - 1), 0};
  out.insert(out.end(), w.data(), w.data() + w.size());
  put("bridge_args", std::string(Op::name), out);
}

void bridge_args() {
  using namespace cobalt_bridge::wire;
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) op_seed<Name##Op>({});
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
  // Filled ones, from the codec's golden cases.
  put("bridge_args", "vault_generate_password-20", std::vector<uint8_t>{COBALT_OP_VAULT_GENERATE_PASSWORD - 1, 0, 20, 0});
  op_seed<VaultImportDirOp>({"d", "p", "e", "", true, false});
  op_seed<VaultImportBytesOp>({"env", {1, 2, 3}});
  op_seed<VaultPutItemOp>({17, {{"name", "n"}}, {{"pw", "s"}}});
  op_seed<VaultUnlockOp>({"", "/v", "pw"});
  op_seed<VaultJoinOp>({"https://127.0.0.1:1", "/v", "a@b", "pw", "kit", "123456"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <corpus folder>\n";
    return 2;
  }
  g_root = argv[1];
  envelopes();
  keysets();
  item_bodies();
  pages();
  bridge_args();
  return 0;
}
