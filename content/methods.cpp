#include "content/methods.h"

#include "app/core/bound.h"
#include "content/areas.h"
#include "content/cache_hub.h"
#include "content/definitions.h"
#include "content/deploy.h"
#include "content/morvi_definitions.h"
#include "content/npc_editor.h"

namespace morvi {

// Every method that sends to the backend needs a session: without one it
// fails before anything is sent. The statistics carry that failure in their
// record instead; the source and the icon address send nothing. The areas
// beside the definitions (the interfaces, ...) are files of their own that
// register their methods, found at build time (content/areas.h).
void RegisterContentMethods(MethodRegistry& r) {
  r.Add("CacheListItems", &CacheListItems, {"search", "page", "per"}, Needs::kSession);
  r.Add("CacheListLocs", &CacheListLocs, {"search", "page", "per"}, Needs::kSession);
  r.Add("CacheListSeqs", &CacheListSeqs, {"search", "page", "per"}, Needs::kSession);
  r.Add("CacheGetItem", &CacheGetItem, {"id"}, Needs::kSession);
  r.Add("CacheGetLoc", &CacheGetLoc, {"id"}, Needs::kSession);
  r.Add("CacheGetSeq", &CacheGetSeq, {"id"}, Needs::kSession);
  r.Add("CacheSaveItem", &CacheSaveItem, {"id", "toml"}, Needs::kSession);
  r.Add("CacheSaveLoc", &CacheSaveLoc, {"id", "toml"}, Needs::kSession);
  r.Add("CacheSaveSeq", &CacheSaveSeq, {"id", "toml"}, Needs::kSession);
  r.Add("CacheItemIconURL", &CacheItemIconURL, {"id"});
  r.Add("CacheGetActiveSource", &CacheGetActiveSource);
  r.Add("CacheGetStats", &CacheGetStats);
  r.Add("CacheDeployPreview", &CacheDeployPreview, {"type", "ids"}, Needs::kSession);
  r.Add("CacheDeployPublish", &CacheDeployPublish, {"type", "ids"}, Needs::kSession);
  r.Add("CacheDeployPublishPlan", &CacheDeployPublishPlan, {"type", "ids", "plan_token"},
        Needs::kSession);
  r.Add("CacheListNpcs", &CacheListNpcs, {"search", "page", "per"}, Needs::kSession);
  r.Add("CacheGetNpc", &CacheGetNpc, {"id"}, Needs::kSession);
  // The rest of the NPC editor sends at once: the backend refuses a request
  // without a session.
  r.Add("CacheGetNpcSchema", &CacheGetNpcSchema);
  r.Add("CacheGetNpcStaging", &CacheGetNpcStaging);
  r.Add("CacheValidateNpc", &CacheValidateNpc, {"id", "definition"});
  r.Add("CacheValidateNpcToml", &CacheValidateNpcToml, {"id", "toml"});
  r.Add("CacheSaveNpcDefinition", &CacheSaveNpcDefinition, {"id", "definition", "revision"});
  r.Add("CacheSaveNpcToml", &CacheSaveNpcToml, {"id", "toml", "revision"});
  r.Add("CacheResetNpc", &CacheResetNpc, {"id", "revision"});
  r.Add("CacheSaveNpc", &CacheSaveNpc, {"id", "toml"});
  // The authoritative definitions check their kind before the session, so
  // they ask for the token themselves.
  r.Add("MorviDefinitionList", &MorviDefinitionList, {"kind", "search", "page", "per"});
  r.Add("MorviDefinitionGet", &MorviDefinitionGet, {"kind", "id"});
  r.Add("MorviDefinitionSave", &MorviDefinitionSave, {"kind", "id", "fields", "revision"});
  r.Add("MorviDefinitionDiscard", &MorviDefinitionDiscard, {"kind", "id", "revision"});
  r.Add("MorviDefinitionStaging", &MorviDefinitionStaging, {"kind"});
  r.Add("MorviDefinitionPreview", &MorviDefinitionPreview, {"kind", "ids"});
  r.Add("MorviDefinitionPublish", &MorviDefinitionPublish, {"plan_token"});
  r.Add("CacheGetVcsLog", &CacheGetVcsLog, {"path", "limit", "cursor"}, Needs::kSession);
  r.Add("CacheRevertFile", &CacheRevertFile, {"sha", "path"}, Needs::kSession);
  RegisterContentAreas(r);
}

}  // namespace morvi
