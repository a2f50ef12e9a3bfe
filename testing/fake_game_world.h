// The game's side of the fake backend's world: a stand-in game client
// signed at start with a throwaway release key, as the release host
// publishes it, and a stand-in Java runtime archive, as the runtime host
// publishes it. Nothing here serves: the files are written into a folder
// and the fake backend hands them out.
//
//   auto world = MakeGameWorld({.dir = scratch, .stand_in_java = java});
//   // world->releases_dir/<version>/<name>, world->runtime_dir/<archive>
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/error.h"

namespace morvi::testing {

struct GameWorldOptions {
  // An empty folder to write into.
  std::string dir;
  std::string client_version = "1.0.4";
  std::string key_id = "fake-world";
  // The program shipped as the runtime's bin/java: the stand-in client.
  std::string stand_in_java;
  // What the stand-in client is told to do (its stand-in.json).
  nlohmann::json client_control = nlohmann::json::object();
  // Filler, so that downloads and unpacking take a visible while. Random
  // bytes stored uncompressed: the archives are about this size.
  size_t client_bytes = 12u << 20;
  size_t runtime_bytes = 40u << 20;
};

struct GameWorld {
  // The public half of the throwaway key (base64) and its id, for the test
  // build's release-key seam.
  std::string public_key;
  std::string key_id;
  // <releases_dir>/<version>/<published name>.
  std::string releases_dir;
  // <runtime_dir>/<archive name> for every processor a runtime is published
  // for.
  std::string runtime_dir;
  // The "client" object of the launcher status document that offers it.
  nlohmann::json client_offer;
};

Result<GameWorld> MakeGameWorld(const GameWorldOptions& options);

}  // namespace morvi::testing
