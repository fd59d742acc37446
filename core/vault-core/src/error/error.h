// Error vocabulary of the vault core: every operation reports one VaultError;
// the crypto layer reports CryptoError, converted by one fixed table at its edge.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vault_core::error {

enum class VaultError : uint8_t {
  Usage = 0,
  Locked = 1,
  PermissionDenied = 2,
  ApprovalRequired = 3,
  NotFound = 4,
  SchemaInvalid = 5,
  SyncConflict = 6,
  Offline = 7,
  Integrity = 8,
  Temporary = 9,
};

enum class CryptoError : uint8_t {
  AuthFailed = 0,
  BadVersion = 1,
  Malformed = 2,
  KdfFailed = 3,
  InvalidInput = 4,
  RngFailed = 5,
};

// The text the bridge sends to the UI; total over the ten codes.
std::string_view display(VaultError e) noexcept;

// The standard CryptoError -> VaultError table.
VaultError to_vault(CryptoError e) noexcept;

// A value or an error; a small stand-in for std::expected.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : v_(std::in_place_index<1>, error) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Success or an error.
template <typename E>
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(E error) : err_(error), ok_(false) {}

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  E error() const { return err_; }

 private:
  E err_{};
  bool ok_ = true;
};

template <typename T>
using Result = Expected<T, VaultError>;
using VoidResult = Status<VaultError>;
template <typename T>
using CryptoResult = Expected<T, CryptoError>;
using CryptoStatus = Status<CryptoError>;

inline constexpr Status<VaultError> ok() { return {}; }

// The crypto layer's result as the caller's, through the table above.
template <typename T>
Result<T> crypto_ok(CryptoResult<T> r) {
  if (!r) return to_vault(r.error());
  return std::move(r).value();
}
inline VoidResult crypto_ok(CryptoStatus s) {
  if (!s) return to_vault(s.error());
  return ok();
}

}  // namespace vault_core::error

// Early return on failure: QV_TRY(expr) for a Status, QV_TRY_ASSIGN(var, expr) for an Expected.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define QV_TRY(expr)                                  \
  do {                                                \
    auto&& qv_try_status = (expr);                    \
    if (!qv_try_status) return qv_try_status.error(); \
  } while (0)
#define QV_TRY_ASSIGN_IMPL(tmp, var, expr) \
  auto tmp = (expr);                       \
  if (!tmp) return tmp.error();            \
  var = std::move(tmp).value()
#define QV_TRY_ASSIGN(var, expr) QV_TRY_ASSIGN_IMPL(QV_CONCAT(qv_try_, __LINE__), var, expr)
