// The bearer token: generated on first start into a file only its owner can read, read on later starts.
#pragma once

#include <string>

namespace zorvan {

// Reads the token from `path`, or creates the file (mode 0600, and its folder 0700 when missing) with a new
// random token. Refuses a file that others may read or write. False with a reason; the token never appears
// in it.
bool LoadOrCreateToken(const std::string& path, std::string& token, std::string& error);

// Where the token lives unless --token-file says otherwise: $STATE_DIRECTORY/token under systemd, else
// $XDG_STATE_HOME/zorvand/token or ~/.local/state/zorvand/token.
std::string DefaultTokenPath();

}  // namespace zorvan
