// Type names as texts and the 64-bit interface ids made from them at compile time.
// TypeName<T>() gives the namespace-qualified name of T: an enum or a class by its name alone
// ("nvkit::NvError", "nvkit::IObject"), a const class as "const class " and its name, the form the
// ids of const interfaces are hashed over. The text is cut from the compiler's signature of the
// function's own instance.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace nvkit::nvbase {

namespace detail {

template <class T>
constexpr std::string_view SignatureName() noexcept {
#if defined(__clang__) || defined(__GNUC__)
  // "... SignatureName() [with T = nvkit::IObject; ...]" (g++) or "[T = nvkit::IObject]" (clang).
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  constexpr std::size_t begin = signature.find("T = ") + 4;
  constexpr std::size_t end = signature.find_first_of(";]", begin);
  return signature.substr(begin, end - begin);
#else
#error "TypeName needs the compiler's function signature text"
#endif
}

// Removes one leading class-key, as compilers that spell it write it.
constexpr std::string_view WithoutKey(std::string_view text) noexcept {
  for (std::string_view key : {std::string_view("enum "), std::string_view("struct "), std::string_view("class ")})
    if (text.substr(0, key.size()) == key) return text.substr(key.size());
  return text;
}

template <class T>
struct TypeNameText {
  static constexpr std::string_view kConstPrefix = "const ";
  static constexpr std::string_view kConstClass = "const class ";
  static constexpr std::string_view kRaw = WithoutKey(SignatureName<T>());
  // A const class reads "const class <name>" whatever spelling the compiler uses for it.
  static constexpr bool kConstClassForm = std::is_class_v<T> && std::is_const_v<T>;
  static constexpr std::string_view kBare =
      kConstClassForm ? WithoutKey(kRaw.substr(kRaw.substr(0, kConstPrefix.size()) == kConstPrefix ? kConstPrefix.size() : 0))
                      : kRaw;
  static constexpr std::size_t kSize = kConstClassForm ? kConstClass.size() + kBare.size() : kRaw.size();
  static constexpr std::array<char, kSize + 1> kText = [] {
    std::array<char, kSize + 1> text{};
    std::size_t n = 0;
    if constexpr (kConstClassForm)
      for (char c : kConstClass) text[n++] = c;
    for (char c : kBare) text[n++] = c;
    return text;
  }();
};

}  // namespace detail

template <class T>
constexpr std::string_view TypeName() noexcept {
  return std::string_view(detail::TypeNameText<T>::kText.data(), detail::TypeNameText<T>::kSize);
}

// FNV-1a, 64-bit form, over the bytes of a text without a terminator.
constexpr uint64_t Fnv1a64(std::string_view text) noexcept {
  uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace nvkit::nvbase

namespace nvkit {

// The id that names interface I in queries: InterfaceId<I> is the plain id, InterfaceId<const I>
// the const id. A constant: nothing is hashed at run time.
template <class I>
inline constexpr uint64_t InterfaceId = nvbase::Fnv1a64(nvbase::TypeName<I>());

}  // namespace nvkit
