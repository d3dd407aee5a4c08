// State that a module above the App record (a panel, a tool, a dialog) keeps while the program
// runs. The App holds it without knowing its type, so that `app/` includes nothing above itself:
// each owner reaches its own record with `parts.get<T>()`, made with its default value on first
// use. Owned by the interface thread like the rest of the App.
#pragma once

#include <memory>
#include <vector>

namespace app {

class Parts {
 public:
  Parts() = default;
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
  Parts(Parts&&) noexcept = default;
  Parts& operator=(Parts&&) noexcept = default;

  // The record of type T, made on first use; the reference stays valid while the Parts live.
  template <class T>
  T& get() {
    if (T* found = find_mut<T>()) return *found;
    auto held = std::make_unique<Holder<T>>();
    T& value = held->value;
    slots_.push_back({key_of<T>(), std::move(held)});
    return value;
  }

  // For a reader that must not make one: the record of type T, or T's default value while none
  // was made.
  template <class T>
  const T& get() const {
    static const T none{};
    const T* found = find<T>();
    return found ? *found : none;
  }

  // The record of type T when one was made; none otherwise (a reader that must not make one).
  template <class T>
  const T* find() const {
    for (const auto& s : slots_)
      if (s.key == key_of<T>()) return &static_cast<const Holder<T>&>(*s.held).value;
    return nullptr;
  }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <class T>
  struct Holder final : Base {
    T value{};
  };
  // One address per type, the same in every translation unit (an inline variable).
  template <class T>
  static inline const char tag = 0;
  template <class T>
  static const void* key_of() {
    return &tag<T>;
  }
  template <class T>
  T* find_mut() {
    for (auto& s : slots_)
      if (s.key == key_of<T>()) return &static_cast<Holder<T>&>(*s.held).value;
    return nullptr;
  }

  struct Slot {
    const void* key;
    std::unique_ptr<Base> held;
  };
  std::vector<Slot> slots_;
};

}  // namespace app
