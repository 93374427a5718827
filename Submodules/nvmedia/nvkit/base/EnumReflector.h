// Enums with a text form. An enum declared with NVENUM gets, from its one declaration, the list of
// its values as the language computes them and the text of its enumerator list; NvEnumReflector
// pairs the names parsed from that text with the values, once per enum on first use:
//
//   NVENUM(PacketFlags, int32_t, None = 0, Key = 1, Corrupt = 2, KeyCorrupt = Key | Corrupt)
//   NvEnumReflector::ToText(PacketFlags::KeyCorrupt)   // "KeyCorrupt"
//   NvEnumReflector::FromText("Key", PacketFlags::None) // PacketFlags::Key
//
// The reflector lives until process exit; afterwards ToText answers
// "###Err### NVENUM:<type> Destroyed" and FromText the default, so late callers read no freed data.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvkit/base/TypeName.h"

// ---- one macro over each argument (up to 256) ----
#define NVKIT_PP_PARENS ()
#define NVKIT_PP_EXPAND(...) NVKIT_PP_EXPAND4(NVKIT_PP_EXPAND4(NVKIT_PP_EXPAND4(NVKIT_PP_EXPAND4(__VA_ARGS__))))
#define NVKIT_PP_EXPAND4(...) NVKIT_PP_EXPAND3(NVKIT_PP_EXPAND3(NVKIT_PP_EXPAND3(NVKIT_PP_EXPAND3(__VA_ARGS__))))
#define NVKIT_PP_EXPAND3(...) NVKIT_PP_EXPAND2(NVKIT_PP_EXPAND2(NVKIT_PP_EXPAND2(NVKIT_PP_EXPAND2(__VA_ARGS__))))
#define NVKIT_PP_EXPAND2(...) NVKIT_PP_EXPAND1(NVKIT_PP_EXPAND1(NVKIT_PP_EXPAND1(NVKIT_PP_EXPAND1(__VA_ARGS__))))
#define NVKIT_PP_EXPAND1(...) __VA_ARGS__
#define NVKIT_PP_FOR_EACH(macro, ...) __VA_OPT__(NVKIT_PP_EXPAND(NVKIT_PP_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define NVKIT_PP_FOR_EACH_STEP(macro, first, ...) \
  macro(first) __VA_OPT__(NVKIT_PP_FOR_EACH_AGAIN NVKIT_PP_PARENS(macro, __VA_ARGS__))
#define NVKIT_PP_FOR_EACH_AGAIN() NVKIT_PP_FOR_EACH_STEP

namespace nvkit {

namespace impl {
// One enumerator's value: "(NvEnumValue)Name = expr" evaluates to the value of Name, the assignment
// swallowing the expression that follows the name.
struct NvEnumValue {
  int32_t value;
  constexpr NvEnumValue(int64_t v) : value(static_cast<int32_t>(v)) {}
  template <class X>
  constexpr NvEnumValue operator=(const X&) {
    return *this;
  }
};

// The destroyed flag of enum E: set once, when its reflector goes at process exit; constant-
// initialised and never destroyed itself.
template <class E>
inline constinit std::atomic<bool> g_enumDestroyed{false};
}  // namespace impl

class NvEnumReflector {
 public:
  struct Entry {
    std::string name;
    int32_t value = 0;
  };

  // Destroyed last with its reflector: its destructor marks the enum's reflection as gone.
  class ICloseDetector {
   public:
    virtual ~ICloseDetector() = default;
  };
  template <class E>
  class CloseDetectorImpl final : public ICloseDetector {
   public:
    ~CloseDetectorImpl() override { impl::g_enumDestroyed<E>.store(true, std::memory_order_release); }
  };

  // Names parsed from the declaration text "(A, B = 2, ...)", the k-th name with the k-th value.
  static std::unique_ptr<NvEnumReflector> Create(const impl::NvEnumValue* values, std::size_t count, std::string_view shortName,
                                                 std::string_view declaration, std::unique_ptr<ICloseDetector> detector);
  ~NvEnumReflector();
  NvEnumReflector(const NvEnumReflector&) = delete;
  NvEnumReflector& operator=(const NvEnumReflector&) = delete;

  // Entry indexes; EntriesCount() when nothing matches. The first declared name wins for a value.
  std::size_t FindByValue(int32_t value) const;
  std::size_t FindByName(std::string_view name) const;
  const std::vector<Entry>& Entries() const;
  std::size_t EntriesCount() const { return Entries().size(); }
  std::string_view ShortName() const;

  // The name of a value, else `defaultText`, else "<typeName>(<value>)".
  std::string TextOf(int32_t value, std::string_view defaultText, std::string_view typeName) const;

  // The process-wide reflector of E, built on first use.
  template <class E>
  static const NvEnumReflector& Get();

  template <class E>
  static std::string ToText(E value, std::string_view defaultText = {}) {
    if (impl::g_enumDestroyed<E>.load(std::memory_order_acquire)) return DestroyedText(nvbase::TypeName<E>());
    return Get<E>().TextOf(static_cast<int32_t>(value), defaultText, nvbase::TypeName<E>());
  }

  // The member with exactly that name; none for any other text, or once the reflection has gone at exit.
  template <class E>
  static std::optional<E> FromName(std::string_view text) {
    if (impl::g_enumDestroyed<E>.load(std::memory_order_acquire)) return std::nullopt;
    const NvEnumReflector& r = Get<E>();
    const std::size_t i = r.FindByName(text);
    if (i >= r.EntriesCount()) return std::nullopt;
    return static_cast<E>(r.Entries()[i].value);
  }

  template <class E>
  static E FromText(std::string_view text, E defaultValue) {
    return FromName<E>(text).value_or(defaultValue);
  }

  static std::string DestroyedText(std::string_view typeName);

 private:
  struct Data;
  NvEnumReflector(std::unique_ptr<Data> data, std::unique_ptr<ICloseDetector> detector);
  // Frees the reflection data, then the detector (which sets the destroyed flag).
  void Destroy();

  std::unique_ptr<Data> data_;
  std::unique_ptr<ICloseDetector> detector_;
};

template <class E>
const NvEnumReflector& NvEnumReflector::Get() {
  using Decl = decltype(NvEnumDeclOf(E{}));
  static const std::unique_ptr<NvEnumReflector> reflector =
      Create(Decl::kValues, std::size(Decl::kValues), Decl::kName, Decl::kText,
             std::make_unique<CloseDetectorImpl<E>>());
  return *reflector;
}

}  // namespace nvkit

// A cast in front of "Name = expr": the cast binds to Name alone and the assignment swallows expr.
#define NVKIT_ENUM_VALUE_OF(enumerator) (::nvkit::impl::NvEnumValue) enumerator,

// Declares `enum class Name : Type { enumerators }` with its reflection, in the current namespace.
#define NVENUM(Name, Type, ...)                                                                \
  enum class Name : Type { __VA_ARGS__ };                                                      \
  struct Name##_NvEnumDecl {                                                                   \
    enum Raw : Type { __VA_ARGS__ };                                                           \
    static constexpr ::nvkit::impl::NvEnumValue kValues[] = {NVKIT_PP_FOR_EACH(NVKIT_ENUM_VALUE_OF, __VA_ARGS__)}; \
    static constexpr std::string_view kName = #Name;                                          \
    static constexpr std::string_view kText = "(" #__VA_ARGS__ ")";                           \
  };                                                                                           \
  Name##_NvEnumDecl NvEnumDeclOf(Name)
