// The engine's remote protocol: frame kinds, value tags, the values that operations take and
// return, and the names by which the service introduces itself. docs/remote.md describes
// the bytes on the wire.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::remoting {

// The client's first eight bytes: the magic, the protocol version (u16 LE) and a reserved u16 0.
inline constexpr char kMagic[4] = {'T', 'R', 'V', 'O'};
inline constexpr uint16_t kProtocolVersion = 1;
inline constexpr size_t kPreambleBytes = 8;
// What the server answers to a connection whose first bytes are not the preamble, then closes.
inline constexpr std::string_view kRefusalText = "ROSC:Invalid connection string";
// A frame: u32 LE length of what follows, u8 kind, u32 LE request id, payload.
inline constexpr size_t kFrameLengthBytes = 4;
inline constexpr size_t kFrameHeaderBytes = 5;  // kind + request id, counted in the length
inline constexpr uint16_t kDefaultPort = 11750;

enum class FrameKind : uint8_t {
  Hello = 1,        // server -> client after the preamble
  Request = 2,      // client -> server: one call
  Reply = 3,        // server -> client: the call's result
  Error = 4,        // server -> client: the call failed (id 0: the connection failed)
  Describe = 5,     // client -> server: list the operations
  Description = 6,  // server -> client: the list
};

// The tag of a value on the wire; also the index of the alternative in `Value`.
enum class Tag : uint8_t { None = 0, Int32 = 1, Int64 = 2, Bool = 3, Double = 4, Text = 5, TextList = 6 };
inline constexpr uint8_t kLastTag = 6;

using TextList = std::vector<std::u16string>;
// A parameter or result: nothing, int32, int64, bool, double, text or a list of texts.
using Value = std::variant<std::monostate, int32_t, int64_t, bool, double, std::u16string, TextList>;

inline Tag TagOf(const Value& v) { return static_cast<Tag>(v.index()); }
// "int32", "text list", ...; "tag N" for a number that names no type.
std::string TagName(Tag tag);
std::string TagName(uint8_t tag);

struct NamedValue {
  std::string name;  // UTF-8
  Value value;
};

// How a service introduces itself in the hello frame.
struct ServiceIdentity {
  std::string service;
  std::string library;
  std::string libraryId;
  std::string serviceId;
};
// The engine's service: TarvoService of the library TarvoLibrary.
ServiceIdentity TarvoServiceIdentity();

struct ParameterInfo {
  std::string name;
  Tag type = Tag::None;
};
struct OperationInfo {
  std::string name;
  Tag result = Tag::None;
  std::vector<ParameterInfo> parameters;
};

// What the hello frame carries.
struct Hello {
  ServiceIdentity identity;
  uint16_t version = 0;
  uint32_t maxFrameBytes = 0;
  uint32_t maxInFlight = 0;
};

// The names that the protocol compares ignore the case of ASCII letters.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace corvane::remoting
