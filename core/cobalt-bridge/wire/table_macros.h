// Macros that expand the sequences of cobalt_ops.def, (Type, name)(Type, name)...,
// into struct members, a field visitor and a minimum wire size. Each expansion
// alternates between an _A and a _B macro, so one sequence of any length is walked
// without recursion; the trailing _A or _B is pasted to _END, which is empty.
#pragma once

#define COBALT_CAT(a, b) COBALT_CAT_I(a, b)
#define COBALT_CAT_I(a, b) a##b

#define COBALT_SEQ_DECL(seq) COBALT_CAT(COBALT_DECL_A seq, _END)
#define COBALT_DECL_A(T, n) \
  T n{};                    \
  COBALT_DECL_B
#define COBALT_DECL_B(T, n) \
  T n{};                    \
  COBALT_DECL_A
#define COBALT_DECL_A_END
#define COBALT_DECL_B_END

#define COBALT_SEQ_VISIT(seq) COBALT_CAT(COBALT_VISIT_A seq, _END)
#define COBALT_VISIT_A(T, n) \
  f(n);                      \
  COBALT_VISIT_B
#define COBALT_VISIT_B(T, n) \
  f(n);                      \
  COBALT_VISIT_A
#define COBALT_VISIT_A_END
#define COBALT_VISIT_B_END

#define COBALT_SEQ_MIN(seq) COBALT_CAT(COBALT_MIN_A seq, _END)
#define COBALT_MIN_A(T, n) +::cobalt_bridge::wire::WireDecode<decltype(n)>::min_size() COBALT_MIN_B
#define COBALT_MIN_B(T, n) +::cobalt_bridge::wire::WireDecode<decltype(n)>::min_size() COBALT_MIN_A
#define COBALT_MIN_A_END
#define COBALT_MIN_B_END

// A record or argument struct: its fields in wire order, wire_fields(f) calling
// f on each of them, and the fewest bytes one value takes on the wire.
#define COBALT_WIRE_STRUCT(Name, seq)                                \
  struct Name {                                                      \
    COBALT_SEQ_DECL(seq)                                             \
    template <typename F>                                            \
    void wire_fields([[maybe_unused]] F&& f) {                       \
      COBALT_SEQ_VISIT(seq)                                          \
    }                                                                \
    template <typename F>                                            \
    void wire_fields([[maybe_unused]] F&& f) const {                 \
      COBALT_SEQ_VISIT(seq)                                          \
    }                                                                \
    static int32_t wire_min_size() { return 0 COBALT_SEQ_MIN(seq); } \
    bool operator==(const Name&) const = default;                    \
  };

#define COBALT_FAILURE_Fallible true
#define COBALT_FAILURE_Infallible false
