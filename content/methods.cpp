#include "app/core/bound.h"
#include "content/cache_hub.h"
#include "content/definitions.h"
#include "content/deploy.h"

namespace morvi {

void RegisterContentMethods(MethodRegistry& r) {
  r.Add("CacheListItems", &CacheListItems, {"search", "page", "per"});
  r.Add("CacheListLocs", &CacheListLocs, {"search", "page", "per"});
  r.Add("CacheListSeqs", &CacheListSeqs, {"search", "page", "per"});
  r.Add("CacheGetItem", &CacheGetItem, {"id"});
  r.Add("CacheGetLoc", &CacheGetLoc, {"id"});
  r.Add("CacheGetSeq", &CacheGetSeq, {"id"});
  r.Add("CacheSaveItem", &CacheSaveItem, {"id", "toml"});
  r.Add("CacheSaveLoc", &CacheSaveLoc, {"id", "toml"});
  r.Add("CacheSaveSeq", &CacheSaveSeq, {"id", "toml"});
  r.Add("CacheItemIconURL", &CacheItemIconURL, {"id"});
  r.Add("CacheGetActiveSource", &CacheGetActiveSource);
  r.Add("CacheGetStats", &CacheGetStats);
  r.Add("CacheDeployPreview", &CacheDeployPreview, {"type", "ids"});
  r.Add("CacheDeployPublish", &CacheDeployPublish, {"type", "ids"});
  r.Add("CacheDeployPublishPlan", &CacheDeployPublishPlan, {"type", "ids", "plan_token"});
  r.Add("CacheGetVcsLog", &CacheGetVcsLog, {"path", "limit", "cursor"});
  r.Add("CacheRevertFile", &CacheRevertFile, {"sha", "path"});
}

}  // namespace morvi
