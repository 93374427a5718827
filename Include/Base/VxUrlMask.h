// Addresses as log lines show them: user names, passwords and secret query values hidden.
#pragma once
#include <string>
#include <string_view>

// Whether a name (case ignored) is one whose value is a secret: passphrase, password, pass, pwd,
// key, streamkey, token, secret, auth.
bool IsSecretName(std::u16string_view name);
// The address with its user name, password and secret query values replaced by "***"; a name
// without "://" is returned as it is.
std::u16string MaskUrl(std::u16string_view path);
// The file-name part (PathFindFileNameW2) of the masked address. Masking comes first: an address
// without a path ("srt://user:pass@host") or with a secret query keeps them out of its name part.
std::u16string MaskUrlName(std::u16string_view path);
// A parameter line with every address in it masked; an address runs from its scheme to the next
// white space or quote.
std::u16string MaskUrlsInLine(std::u16string_view line);
