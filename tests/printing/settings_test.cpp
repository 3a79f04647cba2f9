// The printer settings: the strict reader, the written form of "printers.json", the rules and
// their order, saving through the temporary file and reading at start.
#include <gtest/gtest.h>

#include <fstream>

#include "printing/settings.h"
#include "support/temp_dir.h"

namespace {

using printing::Labels;
using printing::Page;
using printing::Settings;
using printing::Target;
using printing::Ticket;
using printing::TicketMode;

// Every field but the target keeps its default, so cases built with this also check which defaults
// the reader fills in.
Ticket ticket_to(Target target) {
  return Ticket{.target = std::move(target)};
}
Target system_printer(std::string name) {
  return Target{Target::System{std::move(name)}};
}
// The default port is the one expected from the reader when the body gives none; the baud below
// works the same way.
Target network_printer(std::string host, uint16_t port = 9100) {
  return Target{Target::Network{std::move(host), port}};
}
Target serial_printer(std::string path, uint32_t baud = 9600) {
  return Target{Target::Serial{std::move(path), baud}};
}
Settings with_ticket(Ticket ticket) {
  return Settings{.ticket = std::move(ticket)};
}

// Binary mode keeps the bytes as stored, so line ends compare exactly. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held before. The folder must already exist, as a failed open is not
// reported here.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct ReadCase {
  std::string name;
  std::string input;
  std::optional<Settings> expected;  // none: invalid
};
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadSettings : public ::testing::TestWithParam<ReadCase> {};

// A case without an expected record passes when the reader refuses the input; no reason is
// compared, since the reader gives none.
TEST_P(ReadSettings, ReadsTheJsonFormStrictly) {
  const ReadCase& c = GetParam();
  SCOPED_TRACE(c.input);
  std::optional<Settings> got = printing::read_settings(c.input);
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (!got) return;
  // Comparing the written forms first makes a difference show as readable JSON. The plain equality
  // after it prints no fields when it fails.
  EXPECT_EQ(printing::write_settings(*got), printing::write_settings(*c.expected));
  EXPECT_TRUE(*got == *c.expected);
  // Whatever reads, its written form reads back to the same record.
  EXPECT_EQ(printing::read_settings(printing::write_settings(*got)), got);
}

// Every field differs from its default (port 9100, escpos, 576 dots, both flags true, one copy),
// so a field that is lost on the way shows up as a difference.
Ticket full_ticket() {
  return Ticket{.target = network_printer("10.0.0.7", 9101),
                .mode = TicketMode::Driver,
                .dots = 384,
                .cut = false,
                .auto_after_sale = false,
                .copies = 2};
}

const std::string MINIMAL_TICKET = R"({"ticket":{"target":{"kind":"system","name":"A"}}})";

// A record may come by name or by position, and trailing positions may be left off. The kind may
// follow the fields it governs, so their meaning is settled only once the object has been read. A
// field of another kind is skipped whatever its type, such as "port":"p" on a system printer.
// Repeats are refused among the members of a record, but not inside a value that is skipped.
// Integers are checked against their own width: 65535, 255 and 4294967295 pass, and one more in
// each case fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadSettings,
    ::testing::Values(
        ReadCase{"empty_object_clears_every_role", "{}", Settings{}},
        ReadCase{"empty_array_clears_every_role", "[]", Settings{}},
        ReadCase{"nulls_are_absent", R"({"ticket":null,"page":null,"labels":null})", Settings{}},
        ReadCase{"array_of_nulls", "[null,null,null]", Settings{}},
        ReadCase{"ticket_with_only_a_target_takes_the_defaults", MINIMAL_TICKET,
                 with_ticket(ticket_to(system_printer("A")))},
        ReadCase{"network_port_defaults_to_9100", R"({"ticket":{"target":{"kind":"network","host":"h"}}})",
                 with_ticket(ticket_to(network_printer("h")))},
        ReadCase{"serial_baud_defaults_to_9600",
                 R"({"ticket":{"target":{"kind":"serial","path":"/dev/ttyUSB0"}}})",
                 with_ticket(ticket_to(serial_printer("/dev/ttyUSB0")))},
        ReadCase{"kind_after_the_fields",
                 R"({"ticket":{"target":{"port":9101,"host":"h","kind":"network"}}})",
                 with_ticket(ticket_to(network_printer("h", 9101)))},
        ReadCase{
            "every_field_by_name",
            R"({"labels":{"flip":true,"name":"L"},"page":{"name":"P"},"ticket":{"copies":2,"auto_after_sale":false,
                     "cut":false,"dots":384,"mode":"driver","target":{"kind":"network","host":"10.0.0.7","port":9101}}})",
            Settings{full_ticket(), Page{"P"}, Labels{"L", true}}},
        ReadCase{"every_record_by_position",
                 R"([[["network","10.0.0.7",9101],"driver",384,false,false,2],["P"],["L",true]])",
                 Settings{full_ticket(), Page{"P"}, Labels{"L", true}}},
        ReadCase{"trailing_fields_left_off", R"([[["serial","COM3"]],null,["L"]])",
                 Settings{ticket_to(serial_printer("COM3")), std::nullopt, Labels{"L", false}}},
        ReadCase{"tagged_mode",
                 R"({"ticket":{"target":{"kind":"system","name":"A"},"mode":{"driver":null}}})",
                 with_ticket(Ticket{.target = system_printer("A"), .mode = TicketMode::Driver})},
        ReadCase{
            "unknown_members_skipped_at_every_level",
            R"({"x":{"a":[1,2]},"ticket":{"y":[{"z":null}],"target":{"kind":"system","name":"A","host":"h","port":"p"}},
                     "page":{"name":"P","w":1.5},"labels":{"name":"L","q":{}}})",
            Settings{ticket_to(system_printer("A")), Page{"P"}, Labels{"L", false}}},
        ReadCase{"repeats_inside_a_skipped_value_are_not_members", R"({"x":{"a":1,"a":2}})", Settings{}},
        ReadCase{"a_list_in_another_variants_field_is_skipped",
                 R"({"ticket":{"target":{"kind":"system","name":"A","port":[1,{"b":2}]}}})",
                 with_ticket(ticket_to(system_printer("A")))},
        ReadCase{"escapes_decoded_and_text_kept_untrimmed", R"({"page":{"name":" A\"\\\u00e9\n "}})",
                 Settings{.page = Page{" A\"\\\xc3\xa9\n "}}},
        ReadCase{"white_space_around_the_value", " \t\r\n{}\n ", Settings{}},
        ReadCase{
            "integer_widths_at_their_maximum",
            R"({"ticket":{"target":{"kind":"network","host":"h","port":65535},"dots":4294967295,"copies":255}})",
            with_ticket(Ticket{.target = network_printer("h", 65535), .dots = 4294967295u, .copies = 255})},
        ReadCase{"baud_zero", R"({"ticket":{"target":["serial","p",0]}})",
                 with_ticket(ticket_to(serial_printer("p", 0)))},
        // invalid input
        ReadCase{"top_level_null", "null", std::nullopt}, ReadCase{"top_level_number", "5", std::nullopt},
        ReadCase{"top_level_text", R"("{}")", std::nullopt}, ReadCase{"empty_input", "", std::nullopt},
        ReadCase{"four_positions", "[null,null,null,null]", std::nullopt},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt},
        ReadCase{"text_after_the_value", "{} x", std::nullopt},
        ReadCase{"second_value", "{}{}", std::nullopt}, ReadCase{"comment", "{/* none */}", std::nullopt},
        ReadCase{"trailing_comma", R"({"page":null,})", std::nullopt},
        ReadCase{"form_feed_is_not_json_space", "\f{}", std::nullopt},
        ReadCase{"invalid_utf8_in_text", "{\"page\":{\"name\":\"\xff\"}}", std::nullopt},
        ReadCase{"repeated_role", R"({"page":{"name":"A"},"page":null})", std::nullopt},
        ReadCase{"repeated_unknown_member", R"({"x":1,"x":1})", std::nullopt},
        ReadCase{"repeated_kind", R"({"ticket":{"target":{"kind":"system","kind":"system","name":"A"}}})",
                 std::nullopt},
        ReadCase{"repeated_ticket_field", R"({"ticket":{"target":["system","A"],"cut":true,"cut":true}})",
                 std::nullopt},
        ReadCase{"target_without_kind", R"({"ticket":{"target":{"name":"A"}}})", std::nullopt},
        ReadCase{"kind_in_other_case", R"({"ticket":{"target":{"kind":"System","name":"A"}}})", std::nullopt},
        ReadCase{"unknown_kind", R"({"ticket":{"target":{"kind":"usb","name":"A"}}})", std::nullopt},
        ReadCase{"kind_not_text", R"({"ticket":{"target":{"kind":1,"name":"A"}}})", std::nullopt},
        ReadCase{"system_without_name", R"({"ticket":{"target":{"kind":"system"}}})", std::nullopt},
        ReadCase{"field_of_another_variant_does_not_count",
                 R"({"ticket":{"target":{"kind":"network","name":"h"}}})", std::nullopt},
        ReadCase{"ticket_without_target", R"({"ticket":{"mode":"escpos"}})", std::nullopt},
        ReadCase{"ticket_array_without_target", R"([[]])", std::nullopt},
        ReadCase{"ticket_array_too_long", R"([[["system","A"],"escpos",576,true,true,1,0]])", std::nullopt},
        ReadCase{"target_array_too_long", R"([[["system","A","B"]]])", std::nullopt},
        ReadCase{"network_array_too_long", R"([[["network","h",9100,1]]])", std::nullopt},
        ReadCase{"target_array_empty", R"([[[]]])", std::nullopt},
        ReadCase{"page_array_too_long", R"([null,["P","Q"]])", std::nullopt},
        ReadCase{"page_array_empty", R"([null,[]])", std::nullopt},
        ReadCase{"labels_array_too_long", R"([null,null,["L",true,1]])", std::nullopt},
        ReadCase{"mode_in_capitals", R"({"ticket":{"target":["system","A"],"mode":"ESCPOS"}})", std::nullopt},
        ReadCase{"mode_null", R"({"ticket":{"target":["system","A"],"mode":null}})", std::nullopt},
        ReadCase{"tagged_mode_with_value", R"({"ticket":{"target":["system","A"],"mode":{"driver":1}}})",
                 std::nullopt},
        ReadCase{"tagged_mode_with_two_members",
                 R"({"ticket":{"target":["system","A"],"mode":{"driver":null,"x":null}}})", std::nullopt},
        ReadCase{"dots_above_32_bits", R"({"ticket":{"target":["system","A"],"dots":4294967296}})",
                 std::nullopt},
        ReadCase{"copies_above_8_bits", R"({"ticket":{"target":["system","A"],"copies":256}})", std::nullopt},
        ReadCase{"port_above_16_bits", R"({"ticket":{"target":["network","h",65536]}})", std::nullopt},
        ReadCase{"negative_integer", R"({"ticket":{"target":["system","A"],"dots":-1}})", std::nullopt},
        ReadCase{"minus_zero", R"({"ticket":{"target":["system","A"],"copies":-0}})", std::nullopt},
        ReadCase{"fraction", R"({"ticket":{"target":["system","A"],"dots":576.0}})", std::nullopt},
        ReadCase{"exponent", R"({"ticket":{"target":["system","A"],"dots":5e2}})", std::nullopt},
        ReadCase{"number_as_text", R"({"ticket":{"target":["system","A"],"dots":"576"}})", std::nullopt},
        ReadCase{"boolean_as_number", R"({"ticket":{"target":["system","A"],"cut":1}})", std::nullopt},
        ReadCase{"null_field", R"({"labels":{"name":"L","flip":null}})", std::nullopt},
        ReadCase{"name_not_text", R"({"page":{"name":5}})", std::nullopt},
        ReadCase{"name_as_a_list", R"({"page":{"name":["P"]}})", std::nullopt},
        ReadCase{"tagged_mode_of_another_name", R"({"ticket":{"target":["system","A"],"mode":{"x":null}}})",
                 std::nullopt},
        ReadCase{"labels_array_too_long_with_a_list", R"([null,null,["L",true,[1]]])", std::nullopt},
        ReadCase{"role_not_a_record", R"({"page":"P"})", std::nullopt},
        ReadCase{"nesting_too_deep", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
                 std::nullopt}));

// The layout is fixed: two spaces of indent, roles and fields in the order of the records, and no
// line break at the end. Changing any of it changes the file on disk, and this test with it.
TEST(WriteSettings, WritesTheFileFormByteForByte) {
  Settings settings{full_ticket(), Page{"Hojas"}, Labels{"Etiquetas", true}};
  EXPECT_EQ(printing::write_settings(settings),
            "{\n"
            "  \"ticket\": {\n"
            "    \"target\": {\n"
            "      \"kind\": \"network\",\n"
            "      \"host\": \"10.0.0.7\",\n"
            "      \"port\": 9101\n"
            "    },\n"
            "    \"mode\": \"driver\",\n"
            "    \"dots\": 384,\n"
            "    \"cut\": false,\n"
            "    \"auto_after_sale\": false,\n"
            "    \"copies\": 2\n"
            "  },\n"
            "  \"page\": {\n"
            "    \"name\": \"Hojas\"\n"
            "  },\n"
            "  \"labels\": {\n"
            "    \"name\": \"Etiquetas\",\n"
            "    \"flip\": true\n"
            "  }\n"
            "}");
  // Roles not chosen are written as null, not left out. The reader takes both as absent.
  EXPECT_EQ(printing::write_settings(Settings{}),
            "{\n  \"ticket\": null,\n  \"page\": null,\n  \"labels\": null\n}");
  // Fields left at their defaults are written too. A saved file thus states its full meaning and
  // does not depend on what the reader would fill in.
  EXPECT_EQ(
      printing::write_settings(with_ticket(ticket_to(serial_printer("/dev/ttyS0", 19200)))),
      "{\n  \"ticket\": {\n    \"target\": {\n      \"kind\": \"serial\",\n      \"path\": \"/dev/ttyS0\",\n"
      "      \"baud\": 19200\n    },\n    \"mode\": \"escpos\",\n    \"dots\": 576,\n    \"cut\": true,\n"
      "    \"auto_after_sale\": true,\n    \"copies\": 1\n  },\n  \"page\": null,\n  \"labels\": null\n}");
}

TEST(WriteSettings, EscapesOnlyWhatJsonNeeds) {
  // Covers the quote, the backslash, the five control characters with short escapes, two without
  // one (01 and 1f), and three things that stay as they are: 7f, a two-byte UTF-8 letter and the
  // slash.
  std::string name = "q\"b\\s\b\f\n\r\t\x01\x1f\x7f \xc3\xa9/";
  Settings settings{.page = Page{name}};
  EXPECT_EQ(
      printing::write_settings(settings),
      "{\n  \"ticket\": null,\n  \"page\": {\n    \"name\": \"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001f\x7f "
      "\xc3\xa9/\"\n  },\n  \"labels\": null\n}");
  // The escapes must also undo each other, or a printer with such a name would come back under
  // another name after a restart.
  EXPECT_EQ(printing::read_settings(printing::write_settings(settings)), settings);
}

// The JSON used in answers sorts its keys, so "labels" comes first and "kind" follows "host". The
// file form above keeps the order of the records instead, which is why the two have separate
// expectations.
TEST(SettingsJson, AnswersCarryTheMembersInKeyOrder) {
  Settings settings{ticket_to(network_printer("h")), std::nullopt, Labels{"L", false}};
  EXPECT_EQ(
      printing::settings_json(settings).dump(),
      R"({"labels":{"flip":false,"name":"L"},"page":null,"ticket":{"auto_after_sale":true,"copies":1,"cut":true,)"
      R"("dots":576,"mode":"escpos","target":{"host":"h","kind":"network","port":9100}}})");
}

struct RuleCase {
  std::string name;
  Settings settings;
  // The sense is the reverse of the reader's optional: here a value means that the settings are
  // refused.
  std::optional<std::string> message;  // none: valid
};
void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

class ValidateSettings : public ::testing::TestWithParam<RuleCase> {};

// One comparison of optionals covers both outcomes, since two empty ones are equal.
TEST_P(ValidateSettings, GivesTheFirstFailingRule) {
  EXPECT_EQ(printing::validate_settings(GetParam().settings), GetParam().message);
}

const std::string WIDTH_MESSAGE = "El ancho del papel no es válido.";
const std::string COPIES_MESSAGE = "Las copias deben ser 1 o 2.";
// Shared by three rules: a blank system printer, a blank page printer and a blank label printer.
const std::string CHOOSE_MESSAGE = "Elige la impresora.";
// Also the answer for port 0, since the host and the port are judged together.
const std::string ADDRESS_MESSAGE = "Escribe la dirección IP de la impresora.";
const std::string PORT_MESSAGE = "Elige el puerto de la impresora.";
const std::string DRIVER_MESSAGE =
    "Imprimir con el controlador solo sirve para una impresora instalada en el sistema.";

// The arguments follow the order in which the rules are tried: a bad width is reported before the
// copies, and the copies before the target. The target is the exception, as it comes first here
// and is judged third.
Settings ticket_with(Target target, TicketMode mode = TicketMode::Escpos, uint32_t dots = 576,
                     uint8_t copies = 1) {
  return with_ticket(Ticket{.target = std::move(target), .mode = mode, .dots = dots, .copies = copies});
}

// Several cases break more than one rule to pin the order. With 580 dots, 3 copies and a blank
// name the width answers; with 576 dots the copies do. An empty host comes before the driver mode,
// and the ticket before the page. A name of white space alone counts as blank, including the
// no-break and ideographic spaces, while " h " is valid as it stands. A baud of 0 passes.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateSettings,
    ::testing::Values(
        RuleCase{"nothing_chosen", Settings{}, std::nullopt},
        RuleCase{"every_width", ticket_with(system_printer("A"), TicketMode::Escpos, 384), std::nullopt},
        RuleCase{"width_512", ticket_with(system_printer("A"), TicketMode::Escpos, 512, 2), std::nullopt},
        RuleCase{"width_before_copies", ticket_with(system_printer(""), TicketMode::Escpos, 580, 3),
                 WIDTH_MESSAGE},
        RuleCase{"copies_before_target", ticket_with(system_printer(""), TicketMode::Escpos, 576, 3),
                 COPIES_MESSAGE},
        RuleCase{"copies_zero", ticket_with(system_printer("A"), TicketMode::Escpos, 576, 0), COPIES_MESSAGE},
        RuleCase{"system_name_of_spaces", ticket_with(system_printer(" \t\xe3\x80\x80")), CHOOSE_MESSAGE},
        RuleCase{"system_in_driver_mode", ticket_with(system_printer("A"), TicketMode::Driver), std::nullopt},
        RuleCase{"host_of_spaces", ticket_with(network_printer("  ")), ADDRESS_MESSAGE},
        RuleCase{"host_of_unicode_spaces", ticket_with(network_printer("\xc2\xa0\xe2\x80\x83")),
                 ADDRESS_MESSAGE},
        RuleCase{"port_zero", ticket_with(network_printer("10.0.0.7", 0)), ADDRESS_MESSAGE},
        RuleCase{"empty_host_before_driver", ticket_with(network_printer(""), TicketMode::Driver),
                 ADDRESS_MESSAGE},
        RuleCase{"network_in_driver_mode", ticket_with(network_printer("h"), TicketMode::Driver),
                 DRIVER_MESSAGE},
        RuleCase{"host_with_spaces_around", ticket_with(network_printer(" h ")), std::nullopt},
        RuleCase{"empty_serial_path", ticket_with(serial_printer("")), PORT_MESSAGE},
        RuleCase{"serial_in_driver_mode", ticket_with(serial_printer("COM3"), TicketMode::Driver),
                 DRIVER_MESSAGE},
        RuleCase{"serial_baud_zero", ticket_with(serial_printer("COM3", 0)), std::nullopt},
        RuleCase{"ticket_before_page", Settings{ticket_to(system_printer("")), Page{""}, std::nullopt},
                 CHOOSE_MESSAGE},
        RuleCase{"page_name_of_spaces", Settings{.page = Page{"   "}}, CHOOSE_MESSAGE},
        RuleCase{"labels_name_of_spaces", Settings{.labels = Labels{" ", true}}, CHOOSE_MESSAGE},
        RuleCase{"everything_chosen",
                 Settings{ticket_to(network_printer("h", 9101)), Page{"P"}, Labels{"L", false}},
                 std::nullopt}));

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  // The leading character is U+3000, three bytes long, so trimming has to work on code points and
  // not on bytes. The space between the letters stays.
  EXPECT_EQ(printing::trim_white_space("\xe3\x80\x80 a b\t\n"), "a b");
  // The literal is split because the letter a is a hex digit and would otherwise be read as part
  // of the escape before it.
  EXPECT_EQ(printing::trim_white_space("\xe2\x80\x8b"
                                       "a"),
            "\xe2\x80\x8b"
            "a");  // a zero-width space is not white
  // The bytes c2 85 are U+0085, a control character that Unicode counts as white space, so nothing
  // is left.
  EXPECT_EQ(printing::trim_white_space(" \xc2\x85 "), "");
  // A byte that is not valid UTF-8 is kept as ordinary text; only the spaces around it go.
  EXPECT_EQ(printing::trim_white_space(" \xff "), "\xff");
}

class SaveSettings : public ::testing::Test {
 protected:
  test::TempDir dir;
  // The paths are derived from dir, which must therefore stay declared first. The fixture does not
  // make the two folders below it, so saving is expected to do so.
  std::filesystem::path path = dir.path() / "roaming" / "app" / "printers.json";
  std::filesystem::path temporary = dir.path() / "roaming" / "app" / "printers.json.tmp";
  // Not empty on purpose: load_settings answers a failure with an empty record, so loading back an
  // empty one would prove nothing.
  Settings settings{ticket_to(network_printer("10.0.0.7")), Page{"P"}, std::nullopt};
};

TEST_F(SaveSettings, WritesTheFileThroughItsTemporarySibling) {
  ASSERT_TRUE(printing::save_settings(settings, path));
  EXPECT_EQ(read_file(path), printing::write_settings(settings));
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(printing::load_settings(path), settings);

  // A temporary file left by an earlier failed save is overwritten, and the file replaced.
  write_file(temporary, std::string(10000, 'x'));
  ASSERT_TRUE(printing::save_settings(Settings{}, path));
  EXPECT_EQ(read_file(path), printing::write_settings(Settings{}));
  // The temporary name is gone because the file was renamed into place, which also cleared the
  // leftover.
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(SaveSettings, FailingStepsReportTheirErrorAndLeaveTheOldFile) {
  ASSERT_TRUE(printing::save_settings(settings, path));

  // The temporary path cannot be written: a directory stands there.
  std::filesystem::create_directory(temporary);
  auto failed = printing::save_settings(Settings{}, path);
  ASSERT_FALSE(failed);
  // The error has to name the path that failed, so the temporary name is looked for and not the
  // exact system text.
  EXPECT_NE(failed.error().message.find("printers.json.tmp"), std::string::npos) << failed.error().message;
  EXPECT_EQ(read_file(path), printing::write_settings(settings));
  // Clears the obstacle so that the next case fails for its own reason.
  std::filesystem::remove(temporary);

  // The rename cannot replace a directory; the written temporary file does not stay behind.
  std::filesystem::path other = dir.path() / "other" / "printers.json";
  // The inner folder keeps the target from being empty, because some systems let a rename replace
  // an empty directory.
  std::filesystem::create_directories(other / "inside");
  ASSERT_FALSE(printing::save_settings(settings, other));
  // This failure happens after the temporary file was written, so removing it is part of the error
  // path and not just of success.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other" / "printers.json.tmp"));

  // The folder cannot be made: a file stands in its place.
  write_file(dir.path() / "blocked", "");
  // Here saving fails before there is any folder to write into.
  ASSERT_FALSE(printing::save_settings(settings, dir.path() / "blocked" / "printers.json"));
}

TEST(LoadSettings, AnythingButAReadableFileMeansNothingChosen) {
  test::TempDir dir;
  auto path = dir.path() / "printers.json";
  EXPECT_EQ(printing::load_settings(path), Settings{});  // missing

  // Apart from its first three bytes this is valid and names a page printer, so an empty result
  // can only come from refusing the mark.
  write_file(path, "\xEF\xBB\xBF{\"page\":{\"name\":\"P\"}}");
  EXPECT_EQ(printing::load_settings(path), Settings{});  // byte-order mark

  // The whole file is refused; the good value at its start is not used.
  write_file(path, "{\"page\":{\"name\":\"P\"}} trailing");
  EXPECT_EQ(printing::load_settings(path), Settings{});

  // The file must go first, since a directory cannot be created where one stands.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(printing::load_settings(path), Settings{});  // unreadable

  // A file edited by hand is taken as it reads, without the route's rules.
  auto edited = dir.path() / "edited.json";
  // Reads well but breaks two rules, the width of 100 dots and the empty name. Loading accepts it,
  // so code that uses loaded settings cannot assume that the rules hold.
  write_file(edited, R"({"ticket":{"target":{"kind":"system","name":""},"dots":100}})");
  Settings loaded = printing::load_settings(edited);
  // Stops the test if loading fell back to the empty record, because the next line reads through
  // the ticket.
  ASSERT_TRUE(loaded.ticket);
  EXPECT_EQ(loaded.ticket->dots, 100u);
  // A value here is the message of a failed rule: the same record would be refused if it were sent
  // to the route.
  EXPECT_TRUE(printing::validate_settings(loaded).has_value());
}

}  // namespace
