// Every endpoint path of the game's web backend, in one table that the
// client and the fake backend of the tests share. Paths start with "/".
#pragma once

namespace morvi::endpoints {

// Accounts and sign-in.
// Launcher status, news and updates.
// Game client.

}  // namespace morvi::endpoints
