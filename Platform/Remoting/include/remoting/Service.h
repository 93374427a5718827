// A service registered code-first: each operation is a member function of a server class, its
// parameter types taken from the function's signature and its parameter names given beside it.
// Every call is served by a new instance of the class. Beside each operation stands what its
// reference says of it (never sent on the wire), so that the reference is made from this table.
//
//   remoting::ServiceDefinition service(remoting::TarvoServiceIdentity());
//   remoting::ServiceClass<TTarvoService> cls(service);
//   cls.Operation("PlaylistItemCue", &TTarvoService::PlaylistItemCue,
//                 {"ID", {"TargetID", "index of the item, 0-based"}},
//                 {.summary = "Cues an item.", .result = "", .errors = {}});
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "remoting/Protocol.h"
#include "remoting/Wire.h"

namespace corvane::remoting {

// The arguments of a call in the order of the operation's parameters, each of its declared type.
using Arguments = std::vector<Value>;
// Runs one call; an exception it throws becomes the error reply, its message unchanged.
using Invoker = std::function<Value(Arguments& args)>;

// The reference's text of a parameter: what it is, its unit, index base and special values.
struct ParameterDoc {
  std::string name{};
  std::string text{};
};

// The reference's text of an operation. A parameter without a text of its own takes its family's.
struct OperationDoc {
  std::string summary{};              // what the call does
  std::string result{};               // the answer, beyond its type
  std::vector<std::string> errors{};  // the error replies of this operation, beyond its family's
  std::vector<ParameterDoc> parameters{};
};

// A family of operations: those whose names begin with `prefix` (the longest prefix wins).
struct FamilyDoc {
  std::string prefix{};
  std::string title{};
  std::string intro{};
  std::vector<ParameterDoc> parameters{};  // texts of the parameters its operations share
  std::vector<std::string> errors{};       // error replies its operations share
};

// The reference's preface of a whole service and the errors that every operation can answer.
struct ServiceDoc {
  std::string intro{};
  std::vector<std::string> errors{};
};

// A parameter's name in a registration, with its reference text when it has one.
struct Param {
  constexpr Param(const char* n) : name(n) {}  // NOLINT: a bare name stays a valid entry
  constexpr Param(const char* n, const char* t) : name(n), text(t) {}
  const char* name;
  const char* text = nullptr;
};

struct Operation {
  OperationInfo info;
  OperationDoc doc;
  Invoker invoke;
  size_t index = 0;  // in the order of registration
};

class ServiceDefinition {
 public:
  explicit ServiceDefinition(ServiceIdentity identity) : identity_(std::move(identity)) {}

  // Adds an operation; a name already taken (in any case) or repeated parameter names throw
  // std::logic_error, a fault of the registering code.
  void Add(OperationInfo info, Invoker invoke, OperationDoc doc = {});
  void AddFamily(FamilyDoc family) { families_.push_back(std::move(family)); }
  void SetDoc(ServiceDoc doc) { doc_ = std::move(doc); }
  const std::vector<Operation>& Operations() const { return operations_; }
  const std::vector<FamilyDoc>& Families() const { return families_; }
  const ServiceDoc& Doc() const { return doc_; }
  // The operation of that name, ignoring case; null when there is none.
  const Operation* Find(std::string_view name) const;
  const ServiceIdentity& Identity() const { return identity_; }
  size_t OperationCount() const { return operations_.size(); }
  Description Describe() const;

  // Checks a decoded request against this service and orders its values as the operation's
  // parameters (an int32 passes for an int64). False with the error reply's text otherwise.
  bool Bind(Request& request, const Operation** op, Arguments* args, std::string* error) const;

 private:
  ServiceIdentity identity_;
  std::vector<Operation> operations_;
  std::vector<FamilyDoc> families_;
  ServiceDoc doc_;
};

// The wire type of a C++ parameter or result type.
template <class T>
struct WireType;
template <> struct WireType<void> { static constexpr Tag tag = Tag::None; };
template <> struct WireType<int32_t> { static constexpr Tag tag = Tag::Int32; };
template <> struct WireType<int64_t> { static constexpr Tag tag = Tag::Int64; };
template <> struct WireType<bool> { static constexpr Tag tag = Tag::Bool; };
template <> struct WireType<double> { static constexpr Tag tag = Tag::Double; };
template <> struct WireType<std::u16string> { static constexpr Tag tag = Tag::Text; };
template <> struct WireType<TextList> { static constexpr Tag tag = Tag::TextList; };

// Registers the member functions of the server class T; each call makes an instance with the
// factory and calls the function on it.
template <class T>
class ServiceClass {
 public:
  using Factory = std::function<std::unique_ptr<T>()>;
  explicit ServiceClass(ServiceDefinition& service, Factory factory = [] { return std::make_unique<T>(); })
      : service_(service), factory_(std::move(factory)) {}

  // The names (and texts) of the parameters in the order of the function's arguments.
  template <class R, class... A>
    requires(sizeof...(A) > 0)
  ServiceClass& Operation(std::string name, R (T::*method)(A...), const Param (&params)[sizeof...(A)],
                          OperationDoc doc = {}) {
    return Register(std::move(name), method, params, std::move(doc));
  }
  template <class R>
  ServiceClass& Operation(std::string name, R (T::*method)(), std::array<Param, 0>, OperationDoc doc = {}) {
    return Register(std::move(name), method, nullptr, std::move(doc));
  }

 private:
  template <class R, class... A>
  ServiceClass& Register(std::string name, R (T::*method)(A...), const Param* params, OperationDoc doc) {
    OperationInfo info{std::move(name), WireType<std::decay_t<R>>::tag, {}};
    for (size_t i = 0; i < sizeof...(A); ++i) {
      info.parameters.push_back({params[i].name, ParameterTag<A...>(i)});
      if (params[i].text) doc.parameters.push_back({params[i].name, params[i].text});
    }
    service_.Add(
        std::move(info),
        [factory = factory_, method](Arguments& args) {
          return Invoke(factory, method, args, std::index_sequence_for<A...>{});
        },
        std::move(doc));
    return *this;
  }

  template <class... A>
  static Tag ParameterTag(size_t i) {
    static constexpr Tag kTags[] = {WireType<std::decay_t<A>>::tag..., Tag::None};
    return kTags[i];
  }

  template <class R, class... A, size_t... I>
  static Value Invoke(const Factory& factory, R (T::*method)(A...), Arguments& args, std::index_sequence<I...>) {
    std::unique_ptr<T> instance = factory();
    if constexpr (std::is_void_v<R>) {
      ((*instance).*method)(std::move(std::get<std::decay_t<A>>(args[I]))...);
      return Value{};
    } else {
      return Value(((*instance).*method)(std::move(std::get<std::decay_t<A>>(args[I]))...));
    }
  }

  ServiceDefinition& service_;
  Factory factory_;
};

}  // namespace corvane::remoting
