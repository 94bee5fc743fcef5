#include "tools/update/patch.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "tools/update/install.h"
#include "tools/update/stage.h"
#include "tools/update/test_depot.h"
#include "tools/update/test_folder.h"
#include "tools/update/test_server.h"
#include "tools/update/zucchini/test_patch.h"

namespace kemlin::update {
namespace {

using testing::Depot;
using testing::sample;
using testing::TestFolder;
using testing::TestServer;

std::string message(const std::variant<std::string, Error>& result) {
  const auto* error = std::get_if<Error>(&result);
  return error != nullptr ? error->message : std::string("ok");
}

std::string zstdFrame(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

void put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A "kbsdiff1" patch for files of one size that differ in [at, at + count) only.
std::string kbsdiff(const std::string& old, const std::string& next, std::size_t at,
                    std::size_t count) {
  std::string control;
  for (std::uint64_t v :
       {std::uint64_t{at}, std::uint64_t{count}, std::uint64_t{count},
        std::uint64_t{next.size() - at - count}, std::uint64_t{0}, std::uint64_t{0}}) {
    put64(control, v);
  }
  std::string diff(next.size() - count, '\0');
  for (std::size_t i = 0; i < at; ++i) diff[i] = static_cast<char>(next[i] - old[i]);
  const std::string c = zstdFrame(control);
  const std::string d = zstdFrame(diff);
  std::string out = "KBSDIF01";
  put64(out, next.size());
  put64(out, c.size());
  put64(out, d.size());
  return out + c + d + zstdFrame(next.substr(at, count));
}

PatchSettings quick() {
  PatchSettings settings;
  settings.retryUnit = std::chrono::milliseconds(20);
  return settings;
}

TEST(UpdatePatchUsable, NeedsAKnownFormatTheInstalledDigestAndASaneSize) {
  const std::string digest(64, 'a');
  const Patch good{digest, std::string(64, 'b'), 100, "kbsdiff1"};
  const auto with = [&](auto change) {
    Patch p = good;
    change(p);
    return std::optional<Patch>(p);
  };
  const struct {
    const char* case_;
    std::optional<Patch> patch;
    std::string installed;
    bool usable;
  } cases[] = {
      {"sound", good, digest, true},
      {"zframes1", with([](Patch& p) { p.format = "zframes1"; }), digest, true},
      {"zucchini1", with([](Patch& p) { p.format = "zucchini1"; }), digest, true},
      {"largest size", with([](Patch& p) { p.size = std::int64_t{1} << 30; }), digest, true},
      {"no descriptor", std::nullopt, digest, false},
      {"unknown format", with([](Patch& p) { p.format = "courgette"; }), digest, false},
      {"size 0", with([](Patch& p) { p.size = 0; }), digest, false},
      {"negative size", with([](Patch& p) { p.size = -5; }), digest, false},
      {"beyond 1 GiB", with([](Patch& p) { p.size = (std::int64_t{1} << 30) + 1; }), digest, false},
      {"other source", good, std::string(64, 'c'), false},
      {"source differs in case", with([](Patch& p) { p.from = std::string(64, 'A'); }), digest,
       false},
      {"empty source", with([](Patch& p) { p.from.clear(); }), "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usable(c.patch, c.installed), c.usable) << c.case_;
}

TEST(UpdatePatchFetch, RetriesBusyAnswersWithGrowingWaitsAndFailsOthersAtOnce) {
  TestServer server;
  const std::string body = sample(1000, 1);
  const std::string url = server.url() + "/patches/p";
  const TestServer::Answer ok{200, body, 0, {}};
  const TestServer::Answer busy{503, "busy", 0, {}};
  const struct {
    const char* case_;
    std::vector<TestServer::Answer> answers;
    std::string message;
    std::size_t requests;
    int minimumWaitUnits;
  } cases[] = {
      {"503 three times", {busy, busy, busy, ok}, "ok", 4, 6},
      {"429 like 503", {{429, "slow down", 0, {}}, ok}, "ok", 2, 1},
      {"always busy", {busy}, "GET " + url + ": 503 X", 4, 6},
      {"404 at once", {{404, "no", 0, {}}, ok}, "GET " + url + ": 404 X", 1, 0},
      {"one byte too long",
       {{200, body + "!", 0, {}}, ok},
       "patch is 1001 bytes, signed 1000",
       1,
       0},
      {"one byte short",
       {{200, body.substr(1), 0, {}}, ok},
       "patch is 999 bytes, signed 1000",
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    server.script("/patches/p", c.answers);
    const std::size_t before = server.requests().size();
    const auto start = std::chrono::steady_clock::now();
    const auto fetched = fetchPatch(url, 1000, quick());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(message(fetched), c.message);
    if (c.message == "ok") {
      EXPECT_TRUE(std::get<std::string>(fetched) == body);
    }
    EXPECT_EQ(server.requests().size() - before, c.requests);
    EXPECT_GE(waited, c.minimumWaitUnits * quick().retryUnit);
  }
  for (const std::string& request : server.received())
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
}

TEST(UpdatePatchFetch, CancellingDuringAWaitEndsWithoutAnotherRequest) {
  TestServer server;
  server.set("/p", {503, "busy", 0, {}});
  PatchSettings settings;
  settings.retryUnit = std::chrono::milliseconds(400);
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  settings.http.cancel = cancel;
  // The second wait (800 ms) starts about 400 ms in.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    *cancel = true;
  });
  const auto fetched = fetchPatch(server.url() + "/p", 10, settings);
  canceller.join();
  EXPECT_EQ(message(fetched), "cancelled");
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST(UpdatePatchFormat, DispatchesByNameAndSharesOneEncoderOutcome) {
  EXPECT_EQ(message(applyFormat("kbsdiff2", "", "")), "patch format \"kbsdiff2\"");
  EXPECT_EQ(message(applyFormat("zucchini1", "", "not zstd")), "patch: Unknown frame descriptor");
  EXPECT_EQ(message(applyFormat("zucchini1", "", zstdFrame("Zucc"))),
            "zucchini: not a Zucchini patch");
  EXPECT_EQ(message(applyFormat("kbsdiff1", "", "KBSDIF0")), "bsdiff: not a patch");
  const std::string old = sample(3000, 2);
  std::string next = old;
  next.replace(100, 10, "0123456789");
  EXPECT_TRUE(std::get<std::string>(applyFormat("kbsdiff1", old, kbsdiff(old, next, 100, 10))) ==
              next);

  int made = 0;
  SharedEncoder failing([&]() -> std::variant<std::shared_ptr<zframes::Encoder>, Error> {
    ++made;
    return makeError("zframes: encoder: no runtime");
  });
  EXPECT_EQ(message(applyFormat("zframes1", old, "KZF1", failing)), "zframes: encoder: no runtime");
  EXPECT_EQ(message(applyFormat("zframes1", old, "KZF1", failing)), "zframes: encoder: no runtime");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(message(applyFormat("zframes1", old, "KZF1")), "zframes: corrupt level");
}

class UpdatePatchApply : public ::testing::Test {
 protected:
  void SetUp() override {
    old = sample(5000, 3);
    next = old;
    next.replace(2000, 16, "sixteen new ones");
    patch = kbsdiff(old, next, 2000, 16);
    folder.write("old", old);
    descriptor = Patch{Depot::sha256(old), Depot::sha256(patch),
                       static_cast<std::int64_t>(patch.size()), "kbsdiff1"};
    path = "/patches/" + descriptor.from + "-" + Depot::sha256(next) + ".kbsdiff";
    server.set(path, {200, patch, 0, {}});
  }
  Status apply(const std::string& src, const std::string& want) {
    return applyPatch(server.url(), descriptor, src, folder.at("new"), want, quick());
  }

  TestFolder folder;
  TestServer server;
  std::string old, next, patch, path;
  Patch descriptor;
};

TEST_F(UpdatePatchApply, WritesTheVerifiedResultThroughAPartFile) {
  ASSERT_FALSE(apply(folder.at("old"), Depot::sha256(next)));
  EXPECT_TRUE(folder.read("new") == next);
  EXPECT_FALSE(folder.exists("new.part"));
  EXPECT_EQ(server.requests(), std::vector<std::string>{path});
}

TEST_F(UpdatePatchApply, RefusesWhatDoesNotMatchItsDigest) {
  // One changed byte in a right-sized download; the installed file is then not even read.
  std::string changed = patch;
  changed[40] = static_cast<char>(changed[40] ^ 1);
  server.set(path, {200, changed, 0, {}});
  Status status = apply(folder.at("missing"), Depot::sha256(next));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message, "patch hash mismatch");
  server.set(path, {200, patch, 0, {}});

  folder.write("edited", old.substr(0, 4999) + "!");
  status = apply(folder.at("edited"), Depot::sha256(next));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message, "installed file is not the patch's source");

  status = apply(folder.at("missing"), Depot::sha256(next));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message.rfind("open " + folder.at("missing") + ": ", 0), 0U) << status->message;

  // A sound patch whose result is not the signed file.
  const std::string want = Depot::sha256(old);
  server.set("/patches/" + descriptor.from + "-" + want + ".kbsdiff", {200, patch, 0, {}});
  status = apply(folder.at("old"), want);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message, "patched file hash mismatch");
  EXPECT_FALSE(folder.exists("new"));
  EXPECT_FALSE(folder.exists("new.part"));

  // Digests become part of the URL only as 64 lowercase hex digits.
  status = apply(folder.at("old"), "../" + std::string(61, 'a'));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message, "patch name: not SHA-256 digests");
}

TEST(UpdatePatchApplyFormats, EachFormatIsFetchedUnderItsExtensionAndApplied) {
  TestFolder folder;
  TestServer server;
  const std::string old = sample(4000, 6);
  const std::string next = old.substr(0, 1000) + "a new middle" + old.substr(1000);
  folder.write("old", old);
  zucchini::testing::ElementSpec element;
  element.oldLength = static_cast<std::uint32_t>(old.size());
  element.newLength = static_cast<std::uint32_t>(next.size());
  element.eqs = {{0, 0, 1000}, {1000, 1012, 3000}};
  element.extra = "a new middle";
  using zucchini::testing::varint;
  // One raw stretch on each side.
  const std::string layouts = varint(1) + varint(0) +
                              varint(static_cast<std::uint32_t>(old.size())) + varint(1) +
                              varint(0) + varint(static_cast<std::uint32_t>(next.size()));
  const struct {
    const char* format;
    const char* extension;
    std::string patch;
  } cases[] = {
      {"kbsdiff1", ".kbsdiff", kbsdiff(old, old.substr(0, 3990) + "0123456789", 3990, 10)},
      {"zucchini1", ".zucchini", zstdFrame(zucchini::testing::patchOf(old, next, {element}))},
      {"zframes1", ".kzf", "KZF1" + varint(3) + layouts + zstdFrame(next)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string want =
        std::string(c.format) == "kbsdiff1" ? old.substr(0, 3990) + "0123456789" : next;
    const Patch descriptor{Depot::sha256(old), Depot::sha256(c.patch),
                           static_cast<std::int64_t>(c.patch.size()), c.format};
    server.set("/patches/" + descriptor.from + "-" + Depot::sha256(want) + c.extension,
               {200, c.patch, 0, {}});
    const Status status = applyPatch(server.url(), descriptor, folder.at("old"), folder.at("new"),
                                     Depot::sha256(want), quick());
    ASSERT_FALSE(status) << status->message;
    EXPECT_TRUE(folder.read("new") == want);
  }
}

struct StageRun {
  Status status;
  std::vector<nlohmann::json> events;
};

StageRun runStage(const TestFolder& root, const std::string& depot, const std::string& version,
                  const nlohmann::json& files, StoreSettings settings = {}) {
  Opts opts;
  opts.root = root.path();
  opts.depot = depot;
  opts.channel = "stable";
  std::ostringstream out;
  EventWriter events(&out);
  if (!settings.http.cancel) settings.retryUnit = std::chrono::milliseconds(1);
  Releases releases;
  releases["next"].version = version;
  releases["next"].files = files;
  StageRun run;
  run.status = stage(
      opts, events, [&](const Opts&) { return releases; }, settings);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);)
    run.events.push_back(nlohmann::json::parse(line));
  return run;
}

TEST(UpdatePatchStage, PatchesChangedFilesAndFallsBackToChunksWhenAPatchFails) {
  Depot depot("sha256");
  const std::string a = sample(300000, 4);
  const std::string b = sample(200000, 5);
  const nlohmann::json first{{"files/a.bin", depot.add(a)}, {"files/b.bin", depot.add(b)}};
  TestFolder root;
  StageRun run = runStage(root, depot.url(), "1.0", first);
  ASSERT_FALSE(run.status) << run.status->message;
  Opts opts;
  opts.root = root.path();
  opts.version = "1.0";
  std::ostringstream ignored;
  EventWriter sink(&ignored);
  ASSERT_FALSE(commit(opts, sink));

  std::string a2 = a;
  a2.replace(150000, 12, "patched here");
  std::string b2 = b;
  b2.replace(1000, 12, "and here too");
  const std::string patchA = kbsdiff(a, a2, 150000, 12);
  const std::string patchB = kbsdiff(b, b2, 1000, 12);
  nlohmann::json second{{"files/a.bin", depot.add(a2)}, {"files/b.bin", depot.add(b2)}};
  second["files/a.bin"]["custom"]["patch"] = {{"from", Depot::sha256(a)},
                                              {"sha256", Depot::sha256(patchA)},
                                              {"size", patchA.size()},
                                              {"format", "kbsdiff1"}};
  second["files/b.bin"]["custom"]["patch"] = {{"from", Depot::sha256(b)},
                                              {"sha256", Depot::sha256(patchB)},
                                              {"size", patchB.size()},
                                              {"format", "kbsdiff1"}};
  const std::string pathA = "/patches/" + Depot::sha256(a) + "-" + Depot::sha256(a2) + ".kbsdiff";
  const std::string pathB = "/patches/" + Depot::sha256(b) + "-" + Depot::sha256(b2) + ".kbsdiff";
  depot.server().set(pathA, {200, patchA, 0, {}});
  depot.server().set(pathB, {404, "gone", 0, {}});
  run = runStage(root, depot.url(), "1.1", second);
  ASSERT_FALSE(run.status) << run.status->message;
  ASSERT_EQ(run.events.size(), 3U);
  EXPECT_EQ(run.events[0]["patch_bytes"], patchA.size());
  EXPECT_FALSE(run.events[0].contains("chunks_from_store"));
  EXPECT_FALSE(run.events[0].contains("patch_error"));
  EXPECT_EQ(run.events[1]["patch_error"], "GET " + depot.url() + pathB + ": 404 X");
  EXPECT_GT(run.events[1]["chunks_from_seed"], 0);
  EXPECT_TRUE(root.read("staging/1.1/a.bin") == a2);
  EXPECT_TRUE(root.read("staging/1.1/b.bin") == b2);
  EXPECT_FALSE(root.exists("staging/1.1/a.bin.part"));
  const auto requests = depot.server().requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), pathB), 1);

  // A body one byte too long is refused at once and the file still arrives.
  TestFolder again;
  again.write("current", "1.0\n");
  std::filesystem::create_directories(again.path() + "/versions");
  std::filesystem::copy(root.path() + "/versions/1.0", again.path() + "/versions/1.0");
  depot.server().set(pathA, {200, patchA + "!", 0, {}});
  run = runStage(again, depot.url(), "1.1", second);
  ASSERT_FALSE(run.status) << run.status->message;
  EXPECT_EQ(run.events[0]["patch_error"], "patch is " + std::to_string(patchA.size() + 1) +
                                              " bytes, signed " + std::to_string(patchA.size()));
  EXPECT_TRUE(again.read("staging/1.1/a.bin") == a2);

  // A patch from another installed copy is not even tried.
  second["files/a.bin"]["custom"]["patch"]["from"] = std::string(64, 'e');
  TestFolder third;
  third.write("current", "1.0\n");
  std::filesystem::create_directories(third.path() + "/versions");
  std::filesystem::copy(root.path() + "/versions/1.0", third.path() + "/versions/1.0");
  run = runStage(third, depot.url(), "1.1", second);
  ASSERT_FALSE(run.status) << run.status->message;
  EXPECT_FALSE(run.events[0].contains("patch_error"));
  EXPECT_FALSE(run.events[0].contains("patch_bytes"));
  EXPECT_TRUE(third.read("staging/1.1/a.bin") == a2);
}

TEST(UpdatePatchStage, CancellingDuringAPatchFetchEndsTheStage) {
  Depot depot("sha256");
  const std::string a = sample(100000, 7);
  TestFolder root;
  ASSERT_FALSE(runStage(root, depot.url(), "1.0", {{"files/a.bin", depot.add(a)}}).status);
  Opts opts;
  opts.root = root.path();
  opts.version = "1.0";
  std::ostringstream ignored;
  EventWriter sink(&ignored);
  ASSERT_FALSE(commit(opts, sink));
  std::string a2 = a;
  a2[500] = 'x';
  nlohmann::json second{{"files/a.bin", depot.add(a2)}};
  second["files/a.bin"]["custom"]["patch"] = {{"from", Depot::sha256(a)},
                                              {"sha256", std::string(64, 'f')},
                                              {"size", 100},
                                              {"format", "kbsdiff1"}};
  const std::string path = "/patches/" + Depot::sha256(a) + "-" + Depot::sha256(a2) + ".kbsdiff";
  depot.server().set(path, {503, "busy", 0, {}});
  StoreSettings settings;
  settings.retryUnit = std::chrono::milliseconds(400);
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  settings.http.cancel = cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    *cancel = true;
  });
  const StageRun run = runStage(root, depot.url(), "1.1", second, settings);
  canceller.join();
  ASSERT_TRUE(run.status);
  EXPECT_EQ(run.status->message, "cancelled");
  const auto requests = depot.server().requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), path), 1);
  EXPECT_FALSE(root.exists("staging/1.1/a.bin"));
}

}  // namespace
}  // namespace kemlin::update
