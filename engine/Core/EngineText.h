// The text helpers of the remote operations: splitting, Key=Value lists, URL encoding of values,
// numbers in the region's form, unique identifiers, and the masking of secrets in log lines.
#pragma once
#include <chrono>
#include <locale>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::engine {

// The parts of `s` between the occurrences of `delimiter` (exact), empty parts included; the rest
// after the last delimiter is the last part, so an empty text gives one empty part.
std::vector<std::u16string> SplitString(std::u16string_view s, std::u16string_view delimiter);

// The Key=Value pairs of a list sent by a client: split at single spaces, each part at "=", only
// parts of exactly two pieces kept.
std::vector<std::pair<std::u16string, std::u16string>> ParsePairs(std::u16string_view list);

// A value for an XML attribute between single or double quotes: & < > " ' become entities.
std::u16string XmlAttrEscape(std::u16string_view value);

// `s` without the blanks at its start and end.
std::u16string TrimBlanks(std::u16string_view s);

// URL encoding of a value: letters, digits and ! $ ' ( ) * - . @ _ stay, a space becomes "+", every
// other character "%XX" for each byte of its UTF-8 form.
std::u16string UrlEncode(std::u16string_view value);

// Every "." replaced by ",".
std::u16string ConvertStrFloat(std::u16string_view value);

// The general form of a floating-point number, up to 15 significant digits, with the decimal
// separator of `locale`.
std::u16string FloatToStrLocal(double value, const std::locale& locale);

// A number from a text whichever decimal separator it uses: parsed with the separator of
// `locale`, and when that gives `def`, again with the other one (a comma and a full stop swap).
double StrToFloatLocal(std::u16string_view text, double def, const std::locale& locale);

// The local time as "yyyymmddhhnnsszzz-" and a random number from 0 to 999999998.
std::u16string CreateUniqueIdent(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A name whose value is a secret (the core's `IsSecretName`: passphrase, password, pass, pwd, key,
// streamkey, token, secret, auth), as the whole name or its last part after ':', '.', '-', '_' or
// '/' (ASCII case ignored).
bool IsSecretName(std::u16string_view name);
// A line of the operation log with the credentials of every address and the values of
// secret-like Name=Value pairs replaced by "***".
std::u16string MaskLogLine(std::u16string_view line);
// The log text of a setting: "<key> <value>", the value masked when the key names a secret and
// cut after kLogValueMax characters (CutText).
inline constexpr size_t kLogValueMax = 2048;
std::u16string MaskedSetting(std::u16string_view key, std::u16string_view value);
// The text, or when it is longer than `max` characters its first ones (never half a surrogate
// pair) and "... (cut, <length> characters)".
std::u16string CutText(std::u16string_view text, size_t max);

}  // namespace corvane::engine
