// The file operations of the update engine on a folder where another
// program planted links, FIFOs and hard links: every operation stays inside
// the root, acts on a link itself and never on what it points to.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_ops.hpp"
#include "support/temp_dir.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Each test gets a fresh temporary folder with two siblings: `game`, the root given to the
// operations, and `outside`, which holds two files. The link `linked` planted in the root leads to
// `outside`, so a path such as linked/sub/deep.txt is inside by name and outside in fact.
class ConfinedFileOps : public ::testing::Test {
 protected:
  ConfinedFileOps() {
    write_file(outside() / "victim.txt", "keep me");
    write_file(outside() / "sub/deep.txt", "keep me too");
    fs::create_directories(root());
    // root/linked -> outside
    fs::create_directory_symlink(outside(), root() / "linked");
  }

  fs::path root() const { return dir_.path() / "game"; }
  fs::path outside() const { return dir_.path() / "outside"; }

  // Compares contents and the number of entries, so both a changed file and a stray new one are
  // noticed.
  void expect_outside_untouched() const {
    EXPECT_EQ(testing::read_file(outside() / "victim.txt"), "keep me");
    EXPECT_EQ(testing::read_file(outside() / "sub/deep.txt"), "keep me too");
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(outside())) ++count;
    // The three entries are victim.txt, sub and sub/deep.txt. The iterator counts folders as well,
    // so even an empty folder made by mistake raises the number.
    EXPECT_EQ(count, 3u) << "nothing created outside";
  }

  TempDir dir_;
  // Must stay below `dir_`, which root() reads: members are initialized in the order they are
  // declared. This also runs before the constructor body, so the operations are set up for a root
  // that does not exist yet.
  std::unique_ptr<FileOps> ops_ = confined_file_ops(root());
};

TEST_F(ConfinedFileOps, NothingGoesThroughALinkedFolder) {
  // The source for the "rename into" case. It is read again at the end, because a refused rename
  // must leave its source in place.
  write_file(root() / "mine.txt", "mine");
  struct Case {
    const char* name;
    // The operations return different result types; each lambda reduces its own to a bool so that
    // one loop can check them.
    std::function<bool()> call;  // true: the operation succeeded
  };
  const fs::path through = root() / "linked";
  // Most targets below the link exist outside, so a refusal cannot be put down to a missing file.
  // The last case uses no link: `..` leads from `game` to its sibling by name alone.
  const Case cases[] = {
      {"write a new file", [&] { return ops_->write_file_durably(through / "victim.txt", "x").has_value(); }},
      {"open for writing", [&] {
         // new.txt does not exist outside, so following the link here would show as a fourth
         // entry.
         return ops_->open_for_writing(through / "new.txt", WritableFile::Mode::Truncate).has_value();
       }},
      {"append", [&] { return ops_->open_for_writing(through / "victim.txt", WritableFile::Mode::Append).has_value(); }},
      {"create folders", [&] { return ops_->create_directories(through / "a/b").has_value(); }},
      {"create many folders", [&] {
         // One good folder comes before the bad one: the call as a whole must still report
         // failure.
         const std::vector<platform::StoredPath> folders = {root() / "fine", through / "a/b"};
         return ops_->create_folders(folders).has_value();
       }},
      {"flush many folders", [&] {
         // Both folders exist, so only the link on the way to the second can make this fail.
         const std::vector<platform::StoredPath> folders = {root(), through / "sub"};
         return ops_->flush_folders(folders).has_value();
       }},
      {"rename into", [&] { return ops_->rename_replace(root() / "mine.txt", through / "victim.txt").has_value(); }},
      {"rename out of", [&] { return ops_->rename_replace(through / "victim.txt", root() / "taken.txt").has_value(); }},
      {"remove a file", [&] { return ops_->remove_file(through / "victim.txt").has_value(); }},
      {"remove a tree below", [&] { return ops_->remove_tree(through / "sub").has_value(); }},
      {"list", [&] { return ops_->list_folder(through).has_value(); }},
      {"remove an empty folder", [&] { return ops_->remove_folder(through / "sub").has_value(); }},
      {"lock", [&] { return ops_->try_lock(through / "lock").outcome() == LockAttempt::Outcome::Locked; }},
      {"make executable", [&] { return ops_->make_executable(through / "victim.txt").has_value(); }},
      {"outside the root", [&] { return ops_->write_file_durably(root() / "../outside/victim.txt", "x").has_value(); }},
  };
  // The outside folder is checked after each case, so damage is reported under the name of the
  // case that did it. EXPECT rather than ASSERT lets the remaining cases run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call());
    expect_outside_untouched();
  }
  EXPECT_EQ(testing::read_file(root() / "mine.txt"), "mine");
}

TEST_F(ConfinedFileOps, LinksAreRemovedAsEntriesNeverFollowed) {
  fs::create_symlink(outside() / "victim.txt", root() / "file-link");
  ASSERT_TRUE(ops_->remove_file(root() / "file-link"));
  ASSERT_TRUE(ops_->remove_tree(root() / "linked"));
  // symlink_status looks at the entry itself. A plain exists(path) would follow the link, and
  // would report a dangling one as gone while its entry was still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "linked")));

  // A tree holding links to files and folders outside.
  write_file(root() / "tree/a.txt", "a");
  fs::create_symlink(outside() / "victim.txt", root() / "tree/to-file");
  fs::create_directories(root() / "tree/deeper");
  // This link sits one level further down, so the removal has to tell links from folders at depth
  // too, not just among the direct children of the tree.
  fs::create_directory_symlink(outside(), root() / "tree/deeper/to-folder");
  ASSERT_TRUE(ops_->remove_tree(root() / "tree"));
  EXPECT_FALSE(fs::exists(root() / "tree"));
  expect_outside_untouched();
}

// Three kinds of entry are tried at the name to be written. Append has to refuse each of them,
// while Truncate has to put a new regular file in its place.
TEST_F(ConfinedFileOps, WritingClaimsTheNameFromWhateverWasPlantedThere) {
  fs::create_symlink(outside() / "victim.txt", root() / "symbolic");
  // A hard link is a regular file and shares its data with victim.txt, so writing in place would
  // change the file outside without any symbolic link being involved.
  fs::create_hard_link(outside() / "victim.txt", root() / "hard");
  // Opening a FIFO for writing normally blocks until a reader appears, so an operation that simply
  // opened this name could hang the test.
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0644), 0);
  for (const char* name : {"symbolic", "hard", "fifo"}) {
    SCOPED_TRACE(name);
    // Has to come before the Truncate call, which replaces the planted entry and would leave
    // nothing to refuse.
    EXPECT_FALSE(ops_->open_for_writing(root() / name, WritableFile::Mode::Append)) << "never taken up";
    auto file = ops_->open_for_writing(root() / name, WritableFile::Mode::Truncate);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write("ours"));
    EXPECT_EQ(testing::read_file(root() / name), "ours");
    const auto metadata = ops_->link_metadata(root() / name);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->type, FileMetadata::Type::File);
    // Tells a new file from one truncated in place: for `hard` the latter would still count 2
    // links, its own name and victim.txt.
    EXPECT_EQ(metadata->links, 1u);
  }
  expect_outside_untouched();

  // A file of our own is appended to.
  auto again = ops_->open_for_writing(root() / "hard", WritableFile::Mode::Append);
  // `hard` was refused in the loop as planted, but is now the single-link file made there with the
  // content "ours", so the same mode is accepted.
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->write(" and more"));
  EXPECT_EQ(testing::read_file(root() / "hard"), "ours and more");
}

// Folders are created below existing real folders only; a link or a regular file in the middle of
// the path makes the call fail.
TEST_F(ConfinedFileOps, CreatingFoldersStopsAtALinkOrAFile) {
  write_file(root() / "plain", "a file");
  EXPECT_FALSE(ops_->create_directories(root() / "linked/new"));
  EXPECT_FALSE(ops_->create_directories(root() / "plain/new"));
  ASSERT_TRUE(ops_->create_directories(root() / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(root() / "a/b/c"));
  // Many at once: new, nested, shared and existing folders alike.
  const std::vector<platform::StoredPath> folders = {root() / "x/y", root() / "x/z/w", root() / "a/b", root() / "x/y"};
  // x/y is listed twice, x is the parent of two entries, and a/b is left from the call above. None
  // of these may count as an error.
  ASSERT_TRUE(ops_->create_folders(folders));
  for (const char* made : {"x/y", "x/z/w", "a/b/c"}) EXPECT_TRUE(fs::is_directory(root() / made)) << made;
  expect_outside_untouched();
}

// The lock belongs to the returned attempt: it is held while `held` lives and is free again once
// the inner scope ends.
TEST_F(ConfinedFileOps, TheLockIsExclusiveAndEndsWithItsHolder) {
  fs::create_symlink(outside() / "victim.txt", root() / "lock");
  {
    auto held = ops_->try_lock(root() / "lock");
    ASSERT_EQ(held.outcome(), LockAttempt::Outcome::Locked)
        << "a link at the name is nobody's lock: " << held.error().message();
    // A second set of operations on the same root, in the same process. The lock must therefore
    // exclude other holders within one process too, which classic POSIX record locks do not.
    auto second = confined_file_ops(root())->try_lock(root() / "lock");
    EXPECT_EQ(second.outcome(), LockAttempt::Outcome::Busy);
  }
  EXPECT_EQ(ops_->try_lock(root() / "lock").outcome(), LockAttempt::Outcome::Locked);
  expect_outside_untouched();
}

TEST_F(ConfinedFileOps, AFileIsMadeExecutableItselfNeverThroughALink) {
  write_file(root() / "game.exe", "program");
  // Starts at 0640. The expected result is 0740: the owner gains execute, and the group keeps read
  // without gaining anything.
  fs::permissions(root() / "game.exe", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(ops_->make_executable(root() / "game.exe"));
  EXPECT_EQ(fs::status(root() / "game.exe").permissions(), fs::perms::owner_all | fs::perms::group_read);

  fs::create_symlink(outside() / "victim.txt", root() / "link.exe");
  // Taken before the call, since the mode victim.txt was created with depends on the umask.
  const auto before = fs::status(outside() / "victim.txt").permissions();
  EXPECT_FALSE(ops_->make_executable(root() / "link.exe"));
  EXPECT_EQ(fs::status(outside() / "victim.txt").permissions(), before);
}

// The mask keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky; new
// folders can inherit the set-group-ID bit from their parent.
unsigned mode_of(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777; }

// Owner-only is a property each item gets as it is created, not a process
// setting: it holds with no umask at all, and items made without it, or
// there before, are as they were.
TEST_F(ConfinedFileOps, OwnerOnlyItemsAreTheirOwnersAloneWhateverTheUmask) {
  // umask(0) returns the former mask, which the destructor puts back even when an ASSERT leaves
  // the test early. The umask belongs to the whole process and would otherwise carry over into
  // later tests.
  struct RestoredUmask {
    mode_t previous = ::umask(0);
    ~RestoredUmask() { ::umask(previous); }
  } no_umask;
  // Both files start readable by everyone, so ending at 0600 proves that the mode was narrowed and
  // not merely kept.
  for (const char* name : {"replaced", "appended"}) {
    write_file(root() / name, "old");
    fs::permissions(root() / name, static_cast<fs::perms>(0644));
  }
  fs::create_directories(root() / "there");
  fs::permissions(root() / "there", static_cast<fs::perms>(0755));

  // The file is closed on return, before modes and content are checked. The write is reached only
  // if the open succeeded.
  const auto append = [&](const fs::path& path, Access access) {
    auto file = ops_->open_for_writing(path, WritableFile::Mode::Append, access);
    return file && file->write("more");
  };
  struct Case {
    const char* name;
    std::function<bool()> create;
    // Several items where one call affects more than its target: creating private/inner must leave
    // both folders at 0700, while the existing `there` stays at 0755.
    std::vector<std::pair<fs::path, unsigned>> modes;
  };
  const Case cases[] = {
      {"a new file",
       [&] { return ops_->write_file_durably(root() / "new", "s", Access::OwnerOnly).has_value(); },
       {{root() / "new", 0600}}},
      {"a file written over another",
       [&] { return ops_->write_file_durably(root() / "replaced", "s", Access::OwnerOnly).has_value(); },
       {{root() / "replaced", 0600}}},
      {"a file appended to, created",
       [&] { return append(root() / "log", Access::OwnerOnly); },
       {{root() / "log", 0600}}},
      {"a file appended to, narrowed",
       [&] { return append(root() / "appended", Access::OwnerOnly); },
       {{root() / "appended", 0600}}},
      {"a file by default",
       [&] { return ops_->write_file_durably(root() / "plain", "s").has_value(); },
       {{root() / "plain", 0644}}},
      {"folders and their new parents",
       [&] { return ops_->create_directories(root() / "private" / "inner", Access::OwnerOnly).has_value(); },
       {{root() / "private", 0700}, {root() / "private" / "inner", 0700}}},
      {"a folder in one that was there",
       [&] { return ops_->create_directories(root() / "there" / "mine", Access::OwnerOnly).has_value(); },
       {{root() / "there" / "mine", 0700}, {root() / "there", 0755}}},
      {"a folder by default",
       [&] { return ops_->create_directories(root() / "open").has_value(); },
       {{root() / "open", 0755}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.create());
    for (const auto& [item, mode] : c.modes) EXPECT_EQ(mode_of(item), mode) << item;
  }
  // "old" followed by "more": narrowing the mode kept the content that was there.
  EXPECT_EQ(testing::read_file(root() / "appended"), "oldmore");
}

// Reading may be misled by a link but never leaves the root by its name.
TEST_F(ConfinedFileOps, ReadingFollowsLinksButStaysLexicallyInsideTheRoot) {
  const fs::path through = root() / "linked" / "victim.txt";
  // Resolves to the same victim.txt as `through`, so the two paths differ only in how they are
  // spelled, and that alone decides between success and refusal.
  const fs::path outside_by_name = root() / ".." / "outside" / "victim.txt";
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> call;  // true: the read succeeded
  };
  const Case cases[] = {
      {"open for reading", [&](const fs::path& path) { return ops_->open_for_reading(path).has_value(); }},
      {"read a whole file", [&](const fs::path& path) { return ops_->read_file(path).has_value(); }},
      {"metadata", [&](const fs::path& path) { return ops_->lookup_metadata(path).has_value(); }},
      {"metadata of a link", [&](const fs::path& path) { return ops_->lookup_link_metadata(path).has_value(); }},
      {"free space", [&](const fs::path& path) { return ops_->free_bytes(path).has_value(); }},
      {"canonical path", [&](const fs::path& path) { return ops_->canonical_path(path).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call(through));
    EXPECT_FALSE(c.call(outside_by_name));
  }
  EXPECT_EQ(ops_->read_file(through).value(), "keep me");
  EXPECT_EQ(ops_->canonical_path(through).value(), fs::canonical(outside() / "victim.txt"));
}

TEST_F(ConfinedFileOps, TheRootItselfIsCreatedAsAnyPath) {
  // The link lies above the root here, not below it. Such a link is followed, so `new/game` really
  // appears in `outside`; expect_outside_untouched() would fail after this, counting 5 entries.
  const fs::path root = dir_.path() / "via-link" / "new" / "game";
  fs::create_directory_symlink(outside(), dir_.path() / "via-link");
  ASSERT_TRUE(confined_file_ops(root)->create_directories(root));
  EXPECT_TRUE(fs::is_directory(outside() / "new" / "game"));

  write_file(dir_.path() / "plain", "a file");
  // The root itself is a regular file here, which must be reported and not taken for an existing
  // folder.
  const auto refused = confined_file_ops(dir_.path() / "plain")->create_directories(dir_.path() / "plain");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::not_a_directory);
}

TEST(ReadFile, RefusesWhatIsNoRegularFileAndCapsTheSize) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // No writer ever opens this FIFO, so a plain blocking open for reading would wait forever.
  EXPECT_FALSE(platform::read_file(fifo)) << "a FIFO does not hold the reader";
  // This device has no end, so reading it until end of file would not finish.
  EXPECT_FALSE(platform::read_file("/dev/zero"));
  write_file(dir.path() / "big", std::string(1000, 'x'));
  // One byte over the limit is an error, not a shortened result; the read below shows that a file
  // of exactly the limit is accepted.
  const auto capped = platform::read_file(dir.path() / "big", 999);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), std::errc::file_too_large);
  EXPECT_EQ(platform::read_file(dir.path() / "big", 1000).value(), std::string(1000, 'x'));

  // Opened to be read in parts, under the same rule.
  EXPECT_FALSE(SharedReadFile::open_regular(fifo)) << "a FIFO does not hold the reader";
  EXPECT_FALSE(SharedReadFile::open_regular("/dev/zero"));
  EXPECT_EQ(SharedReadFile::open_regular(dir.path()).error(), std::errc::is_a_directory);
  auto opened = SharedReadFile::open_regular(dir.path() / "big");
  ASSERT_TRUE(opened);
  std::array<std::byte, 600> part;
  // 1000 bytes through a 600-byte buffer arrive as 600, then 400, then 0, which marks the end of
  // the file.
  EXPECT_EQ(opened->read(part).value(), 600u);
  EXPECT_EQ(opened->read(part).value(), 400u);
  EXPECT_EQ(opened->read(part).value(), 0u);
}

}  // namespace
}  // namespace morvane::platform
