// Addresses as log lines show them: user names, passwords and secret query values hidden.
#pragma once
#include <string>
#include <string_view>

// The address with its user name, password and secret query values (passphrase, password, pass,
// pwd, key, token, secret, auth) replaced by "***"; a name without "://" is returned as it is.
std::u16string MaskUrl(std::u16string_view path);
