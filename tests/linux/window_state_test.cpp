// The window-geometry file: what is read back, what is refused, and what a save keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/linux/window_state.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::gtk::WindowGeometry;
using platform::gtk::WindowStateFile;

// Holds all ten members, each with a type the reader accepts. with() and without() start from it,
// so an entry they build differs from a readable one in a single member, and a refusal can be put
// down to that member.
const char* FULL_ENTRY =
    R"({"width":1280,"height":820,"x":10,"y":20,"prev_x":5,"prev_y":6,"maximized":true,"visible":true,"decorated":true,"fullscreen":false})";

struct EntryCase {
  std::string name;
  std::string json;
  bool readable;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EntryCase. A failing case then shows its name and not the bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class GeometryEntry : public testing::TestWithParam<EntryCase> {};

// parse() throws on malformed text, so each case must be valid JSON. What is tested here is the
// shape of an entry, not the syntax.
TEST_P(GeometryEntry, IsReadOnlyWhenEveryMemberIsThereWithItsType) {
  auto parsed = platform::gtk::geometry_from_json(nlohmann::ordered_json::parse(GetParam().json));
  EXPECT_EQ(parsed.has_value(), GetParam().readable);
}

// The value is parsed as JSON, so text needs quotes of its own: "\"1280\"" gives a string, while
// "-1" gives a number. A name that the entry lacks, such as monitor, is added at the end.
std::string with(std::string_view member, std::string_view value) {
  auto entry = nlohmann::ordered_json::parse(FULL_ENTRY);
  entry[std::string(member)] = nlohmann::ordered_json::parse(value);
  return entry.dump();
}

// Erasing a name that is not there changes nothing, so a misspelled member would leave a full,
// readable entry.
std::string without(std::string_view member) {
  auto entry = nlohmann::ordered_json::parse(FULL_ENTRY);
  entry.erase(std::string(member));
  return entry.dump();
}

// The names contain spaces, which GoogleTest does not accept in test names. No name generator is
// passed for that reason: the cases are numbered, and PrintTo gives the name.
INSTANTIATE_TEST_SUITE_P(Entries, GeometryEntry,
                         testing::Values(EntryCase{"complete", FULL_ENTRY, true},
                                         EntryCase{"extra member", with("monitor", "\"HDMI-1\""), true},
                                         EntryCase{"negative position", with("x", "-300"), true},
                                         EntryCase{"missing member", without("prev_y"), false},
                                         EntryCase{"negative width", with("width", "-1"), false},
                                         EntryCase{"fractional height", with("height", "820.5"), false},
                                         EntryCase{"size as text", with("width", "\"1280\""), false},
                                         EntryCase{"flag as number", with("maximized", "1"), false},
                                         EntryCase{"not an object", "[1280, 820]", false}));

TEST(WindowStateFile, SavesOneEntryByLabelInTheRecordsOrderAndKeepsTheOthers) {
  test::TempDir dir;
  // The folder app does not exist yet, so the first save has to create it.
  fs::path file = dir.path() / "app" / ".window-state.json";
  WindowStateFile store(file);
  EXPECT_FALSE(store.load("main")) << "no file yet";

  // The values go by position, in the order of the saved record: size, position, previous
  // position, then maximized, visible, decorated and fullscreen.
  WindowGeometry main{900, 600, 40, 30, 40, 30, false, true, true, false};
  ASSERT_TRUE(store.save("main", main)) << "the folder is made";
  EXPECT_EQ(store.load("main"), main);
  ASSERT_TRUE(store.save("other", WindowGeometry{}));
  main.maximized = true;
  // The second save of main comes after other was added. The text below still has main first, so a
  // save replaces an entry in its place.
  ASSERT_TRUE(store.save("main", main));

  // The raw text is compared because load() would show neither the order of the members nor that
  // of the entries.
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(
      text,
      R"({"main":{"width":900,"height":600,"x":40,"y":30,"prev_x":40,"prev_y":30,"maximized":true,)"
      R"("visible":true,"decorated":true,"fullscreen":false},"other":{"width":0,"height":0,"x":0,"y":0,)"
      R"("prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  // Only the user may read where the windows stood, or list the folder.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The owner's execute bit is part of owner_all (0700); without it the user could not enter the
  // folder to reach the file.
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(WindowStateFile, AnUnreadableFileRestoresNothingAndIsReplacedOnSave) {
  test::TempDir dir;
  fs::path file = dir.path() / ".window-state.json";
  // The temporary stream is closed at the end of the statement, so the cut-off JSON is on disk
  // before the store reads it.
  std::ofstream(file) << "{\"main\": {\"width\": 12";
  WindowStateFile store(file);
  EXPECT_FALSE(store.load("main"));
  ASSERT_TRUE(store.save("main", WindowGeometry{800, 600}));
  EXPECT_EQ(store.load("main")->width, 800);
}

}  // namespace
