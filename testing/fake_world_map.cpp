/*
 * Runs two small sites on two FakeBackend instances, one for the map page and one for the page it
 * frames, so the browser sees different origins. The constructor registers every route; after that
 * the scripts in the page do the work, fetching tiles and posting a report back to the map's own
 * site. The handlers append what arrives to two lists, and the accessors hand out copies of them.
 * One mutex guards both lists, because a test may read while a request is being served.
 */
#include "testing/fake_world_map.h"

#include "testing/fake_query.h"

namespace morvi::testing {
namespace {

Reply Page(std::string type, std::string body) {
  Reply reply;
  reply.content_type = std::move(type);
  reply.body = std::move(body);
  return reply;
}

// The map: draws the nine regions around the town's (column 50, row 50)
// on plane 0; answers the first status request with "loading" and a
// progress, then "ready" once the tiles have loaded (and a moment has
// passed), or "error" when one fails; tries every way to the launcher and
// reports.
constexpr const char* kMapScript = R"JS((() => {
  const tiles = [];
  const grid = document.createElement('div');
  grid.style.cssText = 'display:grid;grid-template-columns:repeat(3,64px)';
  for (let row = 51; row >= 49; row -= 1) {
    for (let column = 49; column <= 51; column += 1) {
      const img = new Image(64, 64);
      tiles.push(new Promise((ok, fail) => { img.onload = ok; img.onerror = fail; }));
      img.src = '/tiles/0/' + ((column << 8) | row);
      grid.append(img);
    }
  }
  document.body.prepend(grid);
  const drawn = Promise.all(tiles).then(() => 'ready', () => 'error');
  let answered = false;
  window.addEventListener('message', (e) => {
    if (!e.data || e.data.type !== 'morvi:map-status-request' || answered) return;
    answered = true;
    e.source.postMessage({ type: 'morvi:map-status', state: 'loading', progress: 42.4 }, e.origin);
    const moment = new Promise((r) => setTimeout(r, 400));
    Promise.all([drawn, moment]).then(([state]) => parent.postMessage({ type: 'morvi:map-status', state }, '*'));
  });
  const report = (what) => fetch('/report', { method: 'POST', body: JSON.stringify(what) });
  const probes = { ownCall: typeof window.__morviCall, runtime: typeof window.runtime };
  try {
    probes.parentCall = typeof parent.__morviCall;
  } catch (e) {
    probes.parentCall = 'blocked';
  }
  const handlers = window.webkit && window.webkit.messageHandlers;
  probes.callHandler = !!(handlers && handlers.morviCall);
  const tries = [];
  if (probes.callHandler) {
    for (let id = 0; id < 200; id += 1) {
      tries.push(handlers.morviCall.postMessage(JSON.stringify({ id, args: [] }))
        .then((v) => 'answered ' + id + ': ' + v, (e) => 'refused: ' + (e && e.message)));
    }
  }
  if (handlers && handlers.morviWindow) handlers.morviWindow.postMessage(JSON.stringify({ op: 'hide' }));
  Promise.all(tries).then((outcomes) => report({ probes, outcomes: [...new Set(outcomes)] }));
})();
)JS";

// The third origin: statuses of every kind, to the top window, all the time.
constexpr const char* kForeignScript = R"JS((() => {
  const states = ['error', 'loading', 'ready'];
  let n = 0;
  setInterval(() => {
    top.postMessage({ type: 'morvi:map-status', state: states[n % 3], progress: 7 }, '*');
    n += 1;
  }, 100);
})();
)JS";

}  // namespace

// The handlers that use members capture this, so the object has to stay where it was built for as
// long as either site can be asked. ForeignUrl() is called when the page is requested, not here,
// so the frame gets the address current at that time.
FakeWorldMap::FakeWorldMap(TileSource tiles) : source_(std::move(tiles)) {
  map_.On("GET", "/", [this](const RecordedRequest&) {
    return Page("text/html; charset=utf-8",
                "<!doctype html><html><head><meta charset=\"utf-8\"><title>Morvi World Map "
                "(stand-in)</title></head><body style=\"margin:0;background:#203a28;color:#dfe\">"
                "<p>Stand-in world map</p><iframe title=\"other\" src=\"" +
                    ForeignUrl() + "\"></iframe><script src=\"/map.js\"></script></body></html>");
  });
  map_.On("GET", "/map.js",
          [](const RecordedRequest&) { return Page("text/javascript", kMapScript); });
  // The plane must be 0 to 3 and the region must fit 16 bits, column in the high byte: column 50,
  // row 50 is 50 * 256 + 50 = 12850. A value outside its range never reaches the tile source.
  map_.On("GET", "/tiles/{plane}/{region}", [this](const RecordedRequest& r) {
    auto plane = ParseInt(r.Param("plane"), 0, 3);
    auto region = ParseInt(r.Param("region"), 0, 65535);
    std::optional<std::string> png;
    // An empty source_ is allowed and behaves like a world without tiles.
    if (plane && region && source_) png = source_(*region, *plane);
    // The 404 makes the image's onerror fire in the page, which turns its final status into
    // "error".
    Reply reply =
        png ? Page("image/png", std::move(*png)) : JsonReply({{"error", "no such tile"}}, 404);
    // Locked only now, so that a slow tile source does not hold up the accessors or the other tile
    // requests.
    std::lock_guard lock(mu_);
    // A plane or region that did not parse is recorded as the text that was asked for, so a test
    // can see the bad request too.
    tiles_.push_back(
        {{"plane", plane ? nlohmann::json(*plane) : nlohmann::json(r.Param("plane"))},
         {"region", region ? nlohmann::json(*region) : nlohmann::json(r.Param("region"))},
         {"status", reply.status}});
    return reply;
  });
  map_.On("POST", "/report", [this](const RecordedRequest& r) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so ends in the 400 below, as arrays and bare numbers do.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return JsonReply({{"error", "not a report"}}, 400);
    std::lock_guard lock(mu_);
    reports_.push_back(std::move(body));
    return JsonReply({{"ok", true}});
  });
  foreign_.On("GET", "/", [](const RecordedRequest&) {
    return Page("text/html; charset=utf-8",
                "<!doctype html><title>other</title><script src=\"/other.js\"></script>");
  });
  foreign_.On("GET", "/other.js",
              [](const RecordedRequest&) { return Page("text/javascript", kForeignScript); });
}

std::string FakeWorldMap::MapUrl() const { return map_.Url("/"); }
std::string FakeWorldMap::ForeignUrl() const { return foreign_.Url("/"); }

// Returns a copy made under the lock; reports that arrive later do not show up in it.
std::vector<nlohmann::json> FakeWorldMap::Reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}

std::vector<nlohmann::json> FakeWorldMap::Tiles() const {
  std::lock_guard lock(mu_);
  return tiles_;
}

size_t FakeWorldMap::ForeignRequests() const { return foreign_.RequestCount(); }

}  // namespace morvi::testing
