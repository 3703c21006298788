#pragma once

namespace kordan::test {

// Keeps every web view of the test offline: requests other than local files are blocked, so a page that loads
// the map service's script never reaches the network.
void KeepWebOffline();

}  // namespace kordan::test
