// The model benchmarks, through the real shell: a bench page (bench/page,
// served under /__bench/) times the decoding of a model at the format's
// limits against a plain loop over its bytes, the raw bytes' transfer from
// a bound method into a typed array against a constant string of the same
// length, and the model view's frames per second spinning a 2,000-triangle
// model against the same mesh in a bare three.js page in a bare window
// (bench_model_floor, run by BenchFloorRound between the view's rounds).
//   model_bench
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/core/bound.h"
#include "bench/side_by_side.h"
#include "bench/watchdog.h"
#include "content/media/models.h"
#include "shell/shell.h"
#include "testing/model_writer.h"

namespace {

using nlohmann::json;

std::string g_largest_bytes;  // the model at the format's limits
std::string g_largest;        // its base64
std::string g_constant;       // a constant text of the same length
std::string g_hillside;       // base64 of the 2,000-triangle fixture
std::string g_work;           // a scratch folder

// As the model method answers: the bytes encoded on each call.
std::string BenchLargestModel(morvi::CallContext&) { return morvi::EncodeBase64(g_largest_bytes); }
std::string BenchConstant(morvi::CallContext&) { return g_constant; }
std::string BenchHillside(morvi::CallContext&) { return g_hillside; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One round of the floor: the same mesh spun in a bare three.js page in a
// bare window; its frames per second.
double BenchFloorRound(morvi::CallContext&, const json& flat) {
  // three.js and its controls as modules of the npm package, through an
  // import map, as a bare page would load them.
  std::string page =
      std::string(
          "<!doctype html><html><body style=\"margin:0;background:#111\">"
          "<script type=importmap>{\"imports\":{\"three\":\"file://" MORVI_NODE_MODULES
          "/three/build/three.module.js\",\"three/addons/\":\"file://" MORVI_NODE_MODULES
          "/three/examples/jsm/\"}}</script><script type=module>\n") +
      "import * as THREE from 'three';\n"
      "import { OrbitControls } from 'three/addons/controls/OrbitControls.js';\n"
      "const { AmbientLight, BufferAttribute, BufferGeometry, ColorManagement, DoubleSide, "
      "GridHelper, LinearSRGBColorSpace, Mesh, MeshBasicMaterial, PerspectiveCamera, Scene, "
      "WebGLRenderer } = THREE;\n"
      "const flat = " +
      flat.dump() + ";\n" + R"JS(
ColorManagement.enabled = false;
const W = flat.width, H = flat.height;
const renderer = new WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.outputColorSpace = LinearSRGBColorSpace;
renderer.setPixelRatio(window.devicePixelRatio || 1);
renderer.setClearColor(0x0a0e12);
renderer.setSize(W, H);
document.body.append(renderer.domElement);
const scene = new Scene();
const camera = new PerspectiveCamera(45, W / H, 0.1, 20000);
camera.position.set(...flat.camera);
const controls = new OrbitControls(camera, renderer.domElement);
controls.enableDamping = true;
controls.dampingFactor = 0.12;
controls.autoRotate = true;
controls.autoRotateSpeed = 1.4;
controls.target.set(...flat.target);
scene.add(new AmbientLight(0xffffff, 1));
scene.add(new GridHelper(1200, 24, 0x2a323c, 0x1a1f24));
const geometry = new BufferGeometry();
geometry.setAttribute('position', new BufferAttribute(new Float32Array(flat.positions), 3));
geometry.setAttribute('color', new BufferAttribute(new Float32Array(flat.colors), 3));
geometry.computeVertexNormals();
scene.add(new Mesh(geometry, new MeshBasicMaterial({ vertexColors: true, side: DoubleSide })));
let frames = 0;
let last = 0;
const tick = (t) => {
  controls.update(last ? (t - last) / 1000 : 0);
  last = t;
  renderer.render(scene, camera);
  frames++;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
setTimeout(() => {
  const start = frames;
  setTimeout(() => { document.title = 'fps:' + ((frames - start) * 1000 / 3000); }, 3000);
}, 500);
</script></body></html>)JS";
  const std::string file = g_work + "/floor.html";
  std::ofstream(file) << page;
  const std::string out = g_work + "/floor.out";
  if (!morvi::bench::Shell("'" MORVI_MODEL_FLOOR "' '" + file + "' > '" + out + "'")) return 0;
  return std::atof(ReadText(out).c_str());
}

std::string Spread(const json& r) {
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, "%.2f/%.2f/%.2f", r.value("min", 0.0),
                      r.value("median", 0.0), r.value("max", 0.0));
  return buf;
}

void BenchReport(morvi::CallContext& call, const json& f) {
  if (f.contains("error")) {
    (void)std::fprintf(stderr, "model_bench: %s\n", f["error"].get<std::string>().c_str());
    std::_Exit(1);
  }
  const json& d = f["decode"];
  const json& t = f["transfer"];
  const json& p = f["fps"];
  (void)std::printf(
      "model decode and mesh, %d bytes (65,535 vertices and triangles): %.1f ms median; plain "
      "loop over the bytes %.2f ms; time ratio min/median/max %s (target <= 3)\n",
      d.value("bytes", 0), d.value("ours", 0.0), d.value("floor", 0.0), Spread(d["ratio"]).c_str());
  (void)std::printf(
      "raw bytes into a typed array, %d characters of base64: %.1f ms median; a constant "
      "string of the same length %.1f ms; time ratio min/median/max %s (target <= 1.5)\n",
      t.value("chars", 0), t.value("ours", 0.0), t.value("floor", 0.0), Spread(t["ratio"]).c_str());
  (void)std::printf(
      "model view spinning %d triangles at %dx%d: %.1f frames/s median; bare three.js page in "
      "a bare window %.1f frames/s; rate ratio min/median/max %s (target >= 0.9)\n",
      p.value("triangles", 0), p.value("width", 0), p.value("height", 0), p.value("ours", 0.0),
      p.value("floor", 0.0), Spread(p["ratio"]).c_str());
  (void)std::fflush(stdout);
  if (auto shell = call.shared_shell()) shell->Quit();
}

}  // namespace

int main() {
  auto largest = morvi::testing::WriteModel(morvi::testing::LargestModel());
  g_largest_bytes = largest.bytes;
  g_largest = morvi::EncodeBase64(largest.bytes);
  g_constant.assign(g_largest.size(), 'A');
  g_hillside = morvi::EncodeBase64(
      morvi::testing::WriteModel(morvi::testing::FixtureModels()[4].spec).bytes);
  char tmpl[] = "/tmp/morvi-model-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  g_work = tmpl;

  morvi::MethodRegistry methods;
  methods.Add("BenchLargestModel", &BenchLargestModel);
  methods.Add("BenchConstant", &BenchConstant);
  methods.Add("BenchHillside", &BenchHillside);
  methods.Add("BenchFloorRound", &BenchFloorRound, {"flat"});
  methods.Add("BenchReport", &BenchReport, {"figures"});

  morvi::bench::ExitIfNoFiguresWithin(300, "model_bench: no figures after 300 s\n");

  morvi::App app;
  morvi::ShellOptions options;
  options.methods = &methods;
  options.start_path = "/__bench/models.html";
  auto status = morvi::RunShell(app, options);
  std::filesystem::remove_all(g_work);
  if (!status) {
    (void)std::fprintf(stderr, "model_bench: %s\n", status.error().Text().c_str());
    return 1;
  }
  return 0;
}
