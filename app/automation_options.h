// The start-up options of the automation build. An end-to-end run points
// the launcher at a local fake backend and its world through the
// environment: MORVI_TEST_BACKEND_URL (the backend's address),
// MORVI_TEST_CA_FILE (the authority to trust in place of the system's),
// MORVI_TEST_CONNECT_TO ("HOST:PORT:ADDRESS:PORT,..." host mappings),
// MORVI_TEST_RELEASE_KEY with MORVI_TEST_RELEASE_KEY_ID (a throwaway release
// key), MORVI_TEST_UPDATE_MANIFEST_URL (the launcher's update manifest) and
// MORVI_TEST_MUSIC_ACCOUNTS_URL with MORVI_TEST_MUSIC_API_URL and
// MORVI_TEST_MUSIC_CALLBACK_PORT (the stand-in music service, and the
// callback listener's port, 0 for any).
#pragma once

#ifdef MORVI_AUTOMATION
namespace morvi {

// Installs what the environment sets, for the rest of the process (workers
// still running at exit keep reading it). Called once, first thing in main.
void InstallAutomationOptions();

}  // namespace morvi
#endif
