// Template definitions of async.h; include async.h, not this file.
#pragma once

#include <cassert>

#include "engine/errors.h"

namespace engine {

namespace detail {

// UI thread: runs fn from an idle source on the UI context (exceptions go to
// the dispatcher handler), so no continuation runs inside the call that
// completed its future.
void schedule(std::function<void()> fn);
// Any thread: runs fn on the small shared background pool.
void run_on_pool(std::function<void()> fn);

template <class T>
struct State {
  std::optional<T> value;
  std::exception_ptr error;
  bool completed = false;
  bool attached = false;
  std::function<void(State&)> continuation;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // A failure that reached no continuation is reported once, when the last
  // holder (future or promise) lets go.
  ~State() {
    if (completed && error && !attached) report_uncaught(error);
  }

  void fire(std::shared_ptr<State> self) {
    if (!completed || !continuation) return;
    schedule([self = std::move(self)] {
      auto k = std::move(self->continuation);
      self->continuation = nullptr;
      if (k) k(*self);
    });
  }
};

template <class T>
void attach(const std::shared_ptr<State<T>>& s, std::function<void(State<T>&)> k) {
  assert(s && "continuation on an empty future");
  assert(!s->attached && "a future takes one continuation");
  s->attached = true;
  s->continuation = std::move(k);
  s->fire(s);
}

template <class T>
struct IsFuture : std::false_type {};
template <class U>
struct IsFuture<Future<U>> : std::true_type {
  using inner = U;
};

// Calls f with the value, or with nothing when T is Unit and f takes nothing.
template <class F, class T>
decltype(auto) invoke_with(F& f, T&& v) {
  if constexpr (std::is_invocable_v<F&, T&&>) return f(std::forward<T>(v));
  else return f();
}

template <class F, class T>
using InvokeResult = decltype(invoke_with(std::declval<F&>(), std::declval<T&&>()));

template <class R>
struct ThenResult {
  using type = R;
};
template <>
struct ThenResult<void> {
  using type = Unit;
};
template <class U>
struct ThenResult<Future<U>> {
  using type = U;
};

// Runs f on the value and settles p with what it gives (a value, nothing, or
// the result of a further future).
template <class R, class F, class T>
void settle_with(Promise<typename ThenResult<R>::type>& p, F& f, T&& v) {
  try {
    if constexpr (std::is_void_v<R>) {
      invoke_with(f, std::forward<T>(v));
      p.resolve(Unit{});
    } else if constexpr (IsFuture<R>::value) {
      R inner = invoke_with(f, std::forward<T>(v));
      if (!inner.valid()) throw std::logic_error("continuation returned an empty future");
      inner.done([p](typename IsFuture<R>::inner u) mutable { p.resolve(std::move(u)); },
                 [p](std::exception_ptr e) mutable { p.reject(std::move(e)); });
    } else {
      p.resolve(invoke_with(f, std::forward<T>(v)));
    }
  } catch (...) {
    p.reject(std::current_exception());
  }
}

}  // namespace detail

// ---- Promise --------------------------------------------------------------

template <class T>
Promise<T>::Promise() : state_(std::make_shared<detail::State<T>>()) {}

template <class T>
Future<T> Promise<T>::future() {
  return Future<T>(state_);
}

template <class T>
void Promise<T>::resolve(T value) {
  if (state_->completed) return;
  state_->value.emplace(std::move(value));
  state_->completed = true;
  state_->fire(state_);
}

template <class T>
void Promise<T>::reject(std::exception_ptr error) {
  if (state_->completed) return;
  state_->error = error ? std::move(error) : std::make_exception_ptr(std::logic_error("rejected without an error"));
  state_->completed = true;
  state_->fire(state_);
}

template <class T>
bool Promise<T>::completed() const {
  return state_->completed;
}

// ---- Future ---------------------------------------------------------------

template <class T>
template <class F>
auto Future<T>::then(F&& on_value) {
  using R = detail::InvokeResult<std::decay_t<F>, T>;
  using U = typename detail::ThenResult<R>::type;
  Promise<U> p;
  Future<U> result = p.future();
  detail::attach<T>(state_, [p, f = std::forward<F>(on_value)](detail::State<T>& s) mutable {
    if (s.error) {
      p.reject(s.error);
      return;
    }
    detail::settle_with<R>(p, f, std::move(*s.value));
  });
  return result;
}

template <class T>
template <class F>
auto Future<T>::then(Liveness::Token token, F&& on_value) {
  using R = detail::InvokeResult<std::decay_t<F>, T>;
  using U = typename detail::ThenResult<R>::type;
  Promise<U> p;
  Future<U> result = p.future();
  detail::attach<T>(state_, [p, token, f = std::forward<F>(on_value)](detail::State<T>& s) mutable {
    if (!token.alive()) {
      if (s.error) report_uncaught(s.error);
      return;
    }
    if (s.error) {
      p.reject(s.error);
      return;
    }
    detail::settle_with<R>(p, f, std::move(*s.value));
  });
  return result;
}

namespace detail {
template <class T>
void attach_done(const std::shared_ptr<State<T>>& state, std::optional<Liveness::Token> token,
                 std::function<void(T)> on_value, std::function<void(std::exception_ptr)> on_error) {
  attach<T>(state, [token = std::move(token), on_value = std::move(on_value),
                    on_error = std::move(on_error)](State<T>& s) mutable {
    if (token && !token->alive()) {
      if (s.error) report_uncaught(s.error);
      return;
    }
    try {
      if (s.error) {
        if (on_error) on_error(s.error);
        else report_uncaught(s.error);
      } else if (on_value) {
        on_value(std::move(*s.value));
      }
    } catch (...) {
      report_uncaught(std::current_exception());
    }
  });
}
}  // namespace detail

template <class T>
void Future<T>::done(std::function<void(T)> on_value, std::function<void(std::exception_ptr)> on_error) {
  detail::attach_done<T>(state_, std::nullopt, std::move(on_value), std::move(on_error));
}

template <class T>
void Future<T>::done(Liveness::Token token, std::function<void(T)> on_value,
                     std::function<void(std::exception_ptr)> on_error) {
  detail::attach_done<T>(state_, std::move(token), std::move(on_value), std::move(on_error));
}

template <class T>
Future<T> Future<T>::recover(std::function<T(std::exception_ptr)> on_error) {
  Promise<T> p;
  Future<T> result = p.future();
  detail::attach<T>(state_, [p, on_error = std::move(on_error)](detail::State<T>& s) mutable {
    if (!s.error) {
      p.resolve(std::move(*s.value));
      return;
    }
    try {
      p.resolve(on_error(s.error));
    } catch (...) {
      p.reject(std::current_exception());
    }
  });
  return result;
}

// ---- helpers --------------------------------------------------------------

template <class T>
Future<T> make_ready(T value) {
  Promise<T> p;
  p.resolve(std::move(value));
  return p.future();
}

template <class T>
Future<T> make_failed(std::exception_ptr error) {
  Promise<T> p;
  p.reject(std::move(error));
  return p.future();
}

template <class T>
Future<T> run_in_background(std::function<T()> work) {
  Promise<T> p;
  Future<T> result = p.future();
  detail::run_on_pool([p, work = std::move(work)]() mutable {
    // The promise is only touched on the UI thread; the worker hands over the
    // outcome in a shared box so move-only results travel too.
    auto value = std::make_shared<std::optional<T>>();
    std::exception_ptr error;
    try {
      value->emplace(work());
    } catch (...) {
      error = std::current_exception();
    }
    post_to_ui([p = std::move(p), value, error]() mutable {
      if (error) p.reject(error);
      else p.resolve(std::move(**value));
    });
  });
  return result;
}

}  // namespace engine
