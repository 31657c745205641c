/*
 * Exercises a JSON settings store on a real file system, together with the bandwidth limit and the
 * install folder derived from its contents. The fixture points XDG_DATA_HOME into a temporary
 * folder, so the default settings file, the earlier game folder and the default install folder lie
 * inside it. Tests plant raw bytes, go through a store, then compare parsed values and often the
 * exact text on disk. Failed saves come from real obstacles, such as a directory in the way, or
 * from injected faults, and the old text has to survive them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/install/installed_state_recorder.hpp"
#include "foundation/product.hpp"
#include "launcher/install_folder.hpp"
#include "launcher/settings.hpp"
#include "platform/platform.hpp"
#include "support/faulty_file_ops.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// A failed read gives a fixed marker instead of failing the test, so a path that cannot be read
// can still be compared before and after a save.
std::string read_text(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? *bytes : std::string("<unreadable>");
}

// Has to match the name the store saves through, because one test blocks a save by putting a
// directory there. The suffix is appended to the file name, not added as a path component: process
// 1234 gives settings.json.1234.tmp beside settings.json.
fs::path temp_of(const fs::path& file) {
  fs::path temp = file;
  temp += "." + std::to_string(platform::current_process_id()) + ".tmp";
  return temp;
}

/// Every test gets its own local data folder through XDG_DATA_HOME.
class Settings : public ::testing::Test {
 protected:
  fs::path local() const { return dir_.path() / "data"; }
  fs::path app() const { return local() / product::kAppIdentifier; }
  fs::path file() const { return app() / "settings.json"; }
  // Builds a fresh store on each call, so a result depends only on what is on disk at that moment.
  // The qualified call is needed because this member hides the free function of the same name.
  Result<fs::path> resolve_install_dir() const {
    SettingsStore store(file(), testing::system_files());
    return updater::resolve_install_dir(&store, testing::system_files());
  }

  // Must stay ahead of xdg_, whose initialiser reads dir_.path(); members are initialised in
  // declaration order.
  testing::TempDir dir_;
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
};

TEST_F(Settings, DefaultFileLivesInTheApplicationDataFolder) {
  EXPECT_EQ(settings_file(), file());
  auto store = SettingsStore::open_default(testing::system_files());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->file(), file());
  // A missing file is not an error: it loads as an empty object.
  EXPECT_EQ(store->load(), Json::object());
  EXPECT_FALSE(fs::exists(app())) << "reading creates nothing";
}

TEST_F(Settings, UnusableContentReadsAsEmptyAndIsKeptUntilTheNextSave) {
  // Each row is unusable as a whole. The repeated key is the subtle one: neither "/a" nor "/b"
  // wins, and the file counts as empty, just like the torn write.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "installDir=/games"},
      {"an array", R"(["installDir"])"},
      {"a string", R"("/games")"},
      {"trailing text", R"({"installDir": "/games"} x)"},
      {"repeated key", R"({"installDir": "/a", "installDir": "/b"})"},
      {"not UTF-8", "{\"installDir\": \"/g\xff\"}"},
      {"torn write", R"({"installDir": "/ga)"},
  };
  SettingsStore store(file(), testing::system_files());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Planted anew for each case, since the save that ends the previous one left valid JSON
    // behind.
    testing::write_file(file(), c.bytes);
    auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(*loaded, Json::object());
    EXPECT_EQ(store.get("installDir"), std::nullopt);
    EXPECT_EQ(read_text(file()), c.bytes) << "a read never rewrites the file";

    // The save starts from the empty object that was read, so the unusable bytes are replaced and
    // the new key is the only one in the file.
    ASSERT_TRUE(store.set("onLaunch", "minimize").has_value());
    EXPECT_EQ(read_text(file()), "{\n  \"onLaunch\": \"minimize\"\n}\n");
    EXPECT_FALSE(fs::exists(temp_of(file())));
  }
}

TEST_F(Settings, SetKeepsOtherKeysInTheirOrderAndWritesReadableJson) {
  // The keys are deliberately not in alphabetical order, so a writer that sorted them would fail
  // the comparison below. The nested value shows that content the test does not touch is carried
  // through.
  testing::write_file(file(), R"({"onLaunch":"minimize","installDir":"/old","zeta":{"x":[1]}})");
  SettingsStore store(file(), testing::system_files());
  // Replacing a value keeps the key's place, second here, while the new key set next goes to the
  // end.
  ASSERT_TRUE(store.set("installDir", "/new").has_value());
  ASSERT_TRUE(store.set("bandwidthLimitKBps", 512).has_value());
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"onLaunch\": \"minimize\",\n"
            "  \"installDir\": \"/new\",\n"
            "  \"zeta\": {\n"
            "    \"x\": [\n"
            "      1\n"
            "    ]\n"
            "  },\n"
            "  \"bandwidthLimitKBps\": 512\n"
            "}\n");
  EXPECT_FALSE(fs::exists(temp_of(file())));
}

TEST_F(Settings, ReadsSeeChangesMadeThroughOtherWriters) {
  SettingsStore ours(file(), testing::system_files());
  ASSERT_TRUE(ours.set("a", 1).has_value()) << "the missing folder is created";
  // Changes the file behind the store's back. Getting 2 rather than the 1 it saved itself shows
  // that a read goes to the disk and not to a remembered value.
  testing::write_file(file(), R"({"a": 2})");
  EXPECT_EQ(ours.get("a"), Json(2));

  // The extra "." spells the same file differently. This second store has to read the current text
  // before saving, or its write would drop "a".
  SettingsStore theirs(app() / "." / "settings.json", testing::system_files());
  ASSERT_TRUE(theirs.set("b", true).has_value());
  EXPECT_EQ(ours.load(), (Json{{"a", 2}, {"b", true}}));
}

// A save reads the whole file, adds one key and writes the whole file back. If two writers
// overlapped, both could start from the same text and the later one would erase the other's key.
// All 6 * 8 = 48 keys must therefore be present at the end.
TEST_F(Settings, ConcurrentWritersThroughCopiesOfOneStoreLoseNoKey) {
  constexpr int kThreads = 6;
  constexpr int kKeysEach = 8;
  // The back end and the page's store facility share the program's one
  // store; a copy of it shares its writers' lock too.
  SettingsStore back_end(file(), testing::system_files());
  SettingsStore page = back_end;
  // Holds the threads until all six have arrived, so that their saves really compete.
  std::latch start(kThreads);
  {
    // The enclosing block ends the life of these threads, and a jthread joins when destroyed, so
    // the load below runs after the last save.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        // Even threads write through the original and odd ones through the copy, three each, which
        // puts the lock shared between copies to the test.
        SettingsStore& store = t % 2 == 0 ? back_end : page;
        start.arrive_and_wait();
        for (int k = 0; k < kKeysEach; ++k) {
          auto saved = store.set("key-" + std::to_string(t) + "-" + std::to_string(k), k);
          EXPECT_TRUE(saved.has_value()) << saved.error().message();
        }
      });
    }
  }
  auto loaded = back_end.load();
  ASSERT_TRUE(loaded.has_value());
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysEach; ++k) {
      // A lost key would come back as the null default, which differs from every expected number,
      // 0 included.
      const std::string key = "key-" + std::to_string(t) + "-" + std::to_string(k);
      EXPECT_EQ(loaded->value(key, Json()), Json(k)) << key;
    }
  }
  EXPECT_FALSE(fs::exists(temp_of(file())));
}

TEST_F(Settings, FailedSaveLeavesTheFileAsItWas) {
  const fs::path a = dir_.path() / "a" / "settings.json";
  const fs::path b = dir_.path() / "b" / "settings.json";
  // Planted as a regular file, with the store's path one level below it, so the parent folder of
  // that path cannot be created.
  const fs::path c = dir_.path() / "c" / "settings.json";
  const struct {
    const char* name;
    fs::path file;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"temporary file cannot be written", a,
       [&] {
         testing::write_file(a, R"({"installDir": "/old"})");
         // A directory under the temporary name makes opening it for writing fail, before the
         // settings file itself is touched.
         fs::create_directories(temp_of(a));
       },
       "cannot save " + a.native() + ": Is a directory (os error 21)"},
      {"settings file cannot be read", b, [&] { fs::create_directories(b); },
       "cannot read " + b.native() + ": Is a directory (os error 21)"},
      {"folder cannot be created", c / "settings.json", [&] { testing::write_file(c, "{}"); },
       "cannot create the folder of " + (c / "settings.json").native() + ": Not a directory (os error 20)"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    entry.arrange();
    // For the two cases without a readable settings file this is just the marker text; the check
    // after the loop pins the real content of the first.
    const std::string before = read_text(entry.file);
    auto saved = SettingsStore(entry.file, testing::system_files()).set("installDir", "/new");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code(), "other");
    EXPECT_EQ(saved.error().message(), entry.error);
    EXPECT_EQ(read_text(entry.file), before);
  }
  EXPECT_EQ(read_text(a), R"({"installDir": "/old"})");
}

TEST_F(Settings, AFaultOfTheDiskWhileSavingLeavesTheOldFileWhole) {
  using testing::FaultyFileOps;
  using testing::FileOp;
  // The faults hit successive stages of a save: writing the temporary file, flushing it, and
  // renaming it over the old one. The disk fills after 8 bytes, less than the new text needs, so
  // that case stops partway through the write.
  const struct {
    const char* name;
    std::function<void(FaultyFileOps&)> fault;
    std::string error;
  } cases[] = {
      {"a write fails", [](FaultyFileOps& ops) { ops.fail(FileOp::Write, 1, std::errc::io_error); },
       "Input/output error (os error 5)"},
      {"the disk fills up", [](FaultyFileOps& ops) { ops.fill_disk_after(8); },
       "No space left on device (os error 28)"},
      {"the flush fails", [](FaultyFileOps& ops) { ops.fail(FileOp::FlushFile, 1, std::errc::io_error); },
       "Input/output error (os error 5)"},
      {"the rename fails", [](FaultyFileOps& ops) { ops.fail(FileOp::Rename, 1, std::errc::device_or_resource_busy); },
       "Device or resource busy (os error 16)"},
  };
  const std::string old_text = R"({"installDir": "/old", "onLaunch": "minimize"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(file(), old_text);
    // New for each case, so a fault armed for one cannot carry over into the next.
    auto files = std::make_shared<FaultyFileOps>(app());
    c.fault(*files);
    SettingsStore store(file(), files);

    auto saved = store.set("installDir", "/new");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code(), "other");
    EXPECT_EQ(saved.error().message(), "cannot save " + file().native() + ": " + c.error);
    EXPECT_EQ(read_text(file()), old_text);
    EXPECT_FALSE(fs::exists(temp_of(file())));
    // The same store still answers with the old value, so the rejected change did not linger in
    // memory.
    EXPECT_EQ(store.get("installDir"), Json("/old"));
  }
}

// The setting is multiplied by 1024: 2500 gives 2,560,000. The JSON type decides as well as the
// value, so 100.0 and true give 0. The largest input is 2^54, whose product 2^64 is one more than
// the result type holds; it must stop at the maximum, as wrapping round would give 0, the answer
// for an absent setting.
TEST(BandwidthLimit, OnlyANonNegativeIntegerLimits) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* settings;
    std::uint64_t bytes_per_second;
  } cases[] = {
      {R"({})", 0},
      {R"({"bandwidthLimitKBps": 0})", 0},
      {R"({"bandwidthLimitKBps": 1})", 1024},
      {R"({"bandwidthLimitKBps": 2500})", 2'560'000},
      {R"({"bandwidthLimitKBps": -1})", 0},
      {R"({"bandwidthLimitKBps": 1.5})", 0},
      {R"({"bandwidthLimitKBps": 100.0})", 0},
      {R"({"bandwidthLimitKBps": "100"})", 0},
      {R"({"bandwidthLimitKBps": true})", 0},
      {R"({"bandwidthLimitKBps": null})", 0},
      {R"({"bandwidthLimitKBps": [100]})", 0},
      {R"({"bandwidthLimitKBps": 18014398509481984})", kMax},
      {R"([100])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(bandwidth_limit_bytes_per_second(Json::parse(c.settings)), c.bytes_per_second);
  }
}

TEST_F(Settings, BandwidthLimitIsReadFromTheFileEachTime) {
  const SettingsStore store(file(), testing::system_files());
  EXPECT_EQ(bandwidth_limit_bytes_per_second(store), 0u);
  testing::write_file(file(), R"({"bandwidthLimitKBps": 8})");
  EXPECT_EQ(bandwidth_limit_bytes_per_second(store), 8192u);
  // The closing brace is missing, so the file reads as empty and the limit drops to 0 instead of
  // staying at the 8192 read before.
  testing::write_file(file(), R"({"bandwidthLimitKBps": 8)");
  EXPECT_EQ(bandwidth_limit_bytes_per_second(store), 0u);
}

// The order of choice is a usable installDir, then an earlier installation, then the default
// folder. Usable means an absolute path in a string, not blank and without a NUL; anything else is
// passed over without an error.
TEST_F(Settings, InstallFolderResolution) {
  const fs::path kDefault = local() / "Brenik Morvane";
  const fs::path kEarlier = app() / "game";
  const struct {
    const char* name;
    // No value means that no settings file is written at all, unlike a file with unusable content.
    std::optional<std::string> settings;
    bool earlier_installation;
    fs::path expected;
  } cases[] = {
      {"fresh machine", std::nullopt, false, kDefault},
      {"chosen folder", R"({"installDir": "/games/bm"})", false, "/games/bm"},
      {"chosen folder is taken untrimmed", R"({"installDir": "/games/bm "})", false, "/games/bm "},
      {"chosen folder wins over an earlier installation", R"({"installDir": "/games/bm"})", true, "/games/bm"},
      {"earlier installation", R"({"onLaunch": "minimize"})", true, kEarlier},
      {"spaces only", R"({"installDir": " \t "})", false, kDefault},
      {"empty", R"({"installDir": ""})", false, kDefault},
      {"a number", R"({"installDir": 42})", false, kDefault},
      {"relative folder", R"({"installDir": "games"})", false, kDefault},
      {"NUL inside", R"({"installDir": "/games\u0000/x"})", false, kDefault},
      {"corrupt settings with an earlier installation", R"({"installDir": "/x",)", true, kEarlier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture's folder, so whatever the previous one planted has to go first.
    fs::remove_all(local());
    if (c.settings) testing::write_file(file(), *c.settings);
    if (c.earlier_installation) {
      updater::GameManifest manifest;
      manifest.manifest_version = 1;
      manifest.manifest_id = "m-1";
      manifest.game_version = "1.0.0";
      manifest.channel = "production";
      fs::create_directories(kEarlier);
      // The recorded state is what makes the folder count as an installation; creating the
      // directory alone would not be enough.
      ASSERT_TRUE(updater::record_state(*testing::files_in(kEarlier), kEarlier, manifest).has_value());
    }
    auto folder = resolve_install_dir();
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    EXPECT_EQ(folder->native(), c.expected.native());
    EXPECT_FALSE(fs::exists(kDefault)) << "resolving creates nothing";
  }
}

TEST_F(Settings, EarlierFolderWithoutAnInstallationIsNotUsed) {
  // The folder exists and is not empty but holds no recorded state, so the default is chosen.
  testing::write_file(app() / "game" / "readme.txt", "left over");
  auto folder = resolve_install_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, local() / "Brenik Morvane");
}

}  // namespace
}  // namespace morvane
