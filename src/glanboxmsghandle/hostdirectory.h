// What Init checks in the host's installation directory.
#pragma once

namespace glanbox {

// Logs one Error line for each file of the host directory the library needs
// and cannot read (the host bridge, the CA bundle), naming it by its path.
// Init goes on either way: the exports then answer their failure values.
void LogMissingHostFiles();

}  // namespace glanbox
