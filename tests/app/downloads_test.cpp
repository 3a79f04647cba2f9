// Webview downloads and backend documents: names, free names and what is shown or opened.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "app/windows/app_window.h"
#include "app/windows/downloads.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using test::TestApp;

// Checks how downloads and backend documents get their names, where they are stored, and what is
// then revealed or opened. The parameterized tests cover the two building blocks: document_name
// reads a name from the headers, and unique_path reserves a free one in a folder. The fixtures
// then run whole flows on a TestApp: a webview download is a requested event followed by a
// finished event for the same URL, and a backend document is an answer handed to save_document.
// Results are read from the real files in a temporary folder and from the paths the test shell
// recorded.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binary mode keeps the bytes as given, and an existing file is replaced. The temporary stream
// closes at the end of the statement, so the file is complete when the next line runs. A failed
// write is not reported.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// "ab" and 150 two-byte letters: 302 bytes, more than a file name may have.
const std::string LONG_STEM = [] {
  std::string stem = "ab";
  for (int i = 0; i < 150; ++i) stem += "\xc3\xb1";
  return stem;
}();
std::string long_stem_cut(size_t letters) {
  return LONG_STEM.substr(0, 2 + 2 * letters);
}

// A header of nullopt means that no Content-Disposition is sent at all, which differs from one
// without a file name.
struct DispositionCase {
  std::optional<std::string> header;
  std::string name;
};

// GoogleTest finds this by the argument's type and uses it to describe the case when a test fails.
void PrintTo(const DispositionCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.header);
}

class DocumentName : public testing::TestWithParam<DispositionCase> {};

TEST_P(DocumentName, ComesFromContentDisposition) {
  http::Headers headers;
  if (GetParam().header) headers.add("Content-Disposition", *GetParam().header);
  EXPECT_EQ(windows::document_name(headers), GetParam().name);
}

// A plain filename wins over filename*, even when it is empty. The extended form is
// percent-decoded, and a byte that is not UTF-8, such as %FF, becomes the replacement character.
// Path separators and colons disappear and leading dots are trimmed: ../../etc/passwd turns into
// ....etcpasswd and then etcpasswd. Spaces at the ends go too, including the Unicode ones. If
// nothing is left, the default documento.pdf is used.
INSTANTIATE_TEST_SUITE_P(
    Headers, DocumentName,
    testing::Values(DispositionCase{std::nullopt, "documento.pdf"},
                    DispositionCase{"inline", "documento.pdf"},
                    DispositionCase{"attachment; filename*=UTF-8''Factura%20001.pdf", "Factura 001.pdf"},
                    DispositionCase{"attachment; filename=\"../../x.pdf\"", "x.pdf"},
                    DispositionCase{"attachment; filename=\"\"; filename*=UTF-8''a.pdf", "documento.pdf"},
                    DispositionCase{"attachment; filename=\"a.pdf\"; filename*=UTF-8''b.pdf", "a.pdf"},
                    DispositionCase{"attachment;filename=report.pdf", "report.pdf"},
                    DispositionCase{"attachment; filename=\"\"\"a.pdf\"\"\"", "a.pdf"},
                    DispositionCase{"attachment; filename='a.pdf'", "'a.pdf'"},
                    DispositionCase{"attachment; filename*=UTF-8''Recibo%20%C3%B1%FF.pdf",
                                    "Recibo \xc3\xb1\xef\xbf\xbd.pdf"},
                    // Exact spellings only.
                    DispositionCase{"attachment; FILENAME=a.pdf", "documento.pdf"},
                    DispositionCase{"attachment; filename*=utf-8''a.pdf", "documento.pdf"},
                    DispositionCase{"attachment; name=a.pdf", "documento.pdf"},
                    // Nothing can leave the folder or hide the file.
                    DispositionCase{"attachment; filename=\"  .hidden.pdf  \"", "hidden.pdf"},
                    DispositionCase{"attachment; filename=C:\\Users\\x.pdf", "CUsersx.pdf"},
                    DispositionCase{"attachment; filename*=UTF-8''%2E%2E%2F%2E%2E%2Fetc%2Fpasswd",
                                    "etcpasswd"},
                    DispositionCase{"attachment; filename*=UTF-8''%00x.pdf", "x.pdf"},
                    DispositionCase{"attachment; filename*=UTF-8''%E2%80%83x.pdf%C2%A0", "x.pdf"},
                    DispositionCase{"attachment; filename=\"...\"", "documento.pdf"},
                    DispositionCase{"attachment; filename*=UTF-8''", "documento.pdf"},
                    DispositionCase{"attachment; filename=", "documento.pdf"},
                    // A value that is not plain header text is not read.
                    DispositionCase{"attachment; filename=caf\xc3\xa9.pdf", "documento.pdf"}));

// The files in existing are created first; free is the name that must then be chosen for name.
struct FreeNameCase {
  std::vector<std::string> existing;
  std::string name;
  std::string free;
};

void PrintTo(const FreeNameCase& c, std::ostream* os) {
  *os << c.name << " with " << testing::PrintToString(c.existing);
}

class FreeName : public testing::TestWithParam<FreeNameCase> {};

// unique_path does more than suggest a name: it creates the file, so the name is taken before the
// caller writes to it. The existing files hold a known text to show that none was truncated on the
// way.
TEST_P(FreeName, IsTheFirstNameNotTaken) {
  test::TempDir dir;
  for (const std::string& name : GetParam().existing) write_file(dir.path() / name, "kept");
  auto path = windows::unique_path(dir.path(), GetParam().name);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, dir.path() / GetParam().free);
  EXPECT_TRUE(fs::exists(*path)) << "the name is reserved with an empty file";
  EXPECT_EQ(fs::file_size(*path), 0u);
  for (const std::string& name : GetParam().existing) EXPECT_EQ(read_file(dir.path() / name), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Names, FreeName,
    testing::Values(
        FreeNameCase{{}, "documento.pdf", "documento.pdf"},
        FreeNameCase{{"documento.pdf"}, "documento.pdf", "documento (1).pdf"},
        FreeNameCase{{"documento.pdf", "documento (1).pdf"}, "documento.pdf", "documento (2).pdf"},
        FreeNameCase{{"documento.pdf", "documento (2).pdf"}, "documento.pdf", "documento (1).pdf"},
        FreeNameCase{{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        FreeNameCase{{"README"}, "README", "README (1)"}, FreeNameCase{{".env"}, ".env", ".env (1)"},
        FreeNameCase{{"descarga"}, "descarga", "descarga (1)"},
        // Shortened to 255 bytes before anything else, its extension kept and no letter cut in two;
        // a numbered name is shortened further.
        FreeNameCase{{}, LONG_STEM + ".pdf", long_stem_cut(124) + ".pdf"},
        FreeNameCase{{long_stem_cut(124) + ".pdf"}, LONG_STEM + ".pdf", long_stem_cut(122) + " (1).pdf"}));

TEST(FreeName, AFolderOrADanglingLinkCountsAsTaken) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "a.pdf");
  // The target does not exist, so an existence check that follows links would call this name free.
  // The expected a (2).pdf shows that the link itself counts.
  fs::create_symlink(dir.path() / "elsewhere" / "target.pdf", dir.path() / "a (1).pdf");
  auto path = windows::unique_path(dir.path(), "a.pdf");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.path() / "a (2).pdf");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere")) << "a link was followed";
}

TEST(FreeName, SavesAtTheSameMomentGetDifferentNames) {
  test::TempDir dir;
  constexpr int SAVERS = 16;
  std::vector<fs::path> paths(SAVERS);
  std::vector<std::thread> threads;
  for (int i = 0; i < SAVERS; ++i) {
    threads.emplace_back(
        [&, i] { paths[i] = windows::unique_path(dir.path(), "documento.pdf").value_or(fs::path()); });
  }
  for (auto& thread : threads) thread.join();
  std::set<fs::path> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(SAVERS));
  EXPECT_FALSE(distinct.contains(fs::path()));
}

TEST(FreeName, AfterAllNumberedNamesAreTakenTheFileIsNotOverwritten) {
  test::TempDir dir;
  write_file(dir.path() / "documento.pdf", "kept");
  // Takes the plain name and the numbers 1 to 999, which uses up the numbered names.
  for (int n = 1; n <= 999; ++n)
    write_file(dir.path() / ("documento (" + std::to_string(n) + ").pdf"), "kept");
  auto path = windows::unique_path(dir.path(), "documento.pdf");
  ASSERT_TRUE(path);
  // After the numbers run out, the suffix is eight lower-case hex digits, as in documento
  // (0a1b2c3d).pdf.
  EXPECT_TRUE(std::regex_match(path->filename().string(), std::regex(R"(documento \([0-9a-f]{8}\)\.pdf)")))
      << *path;
  EXPECT_EQ(read_file(dir.path() / "documento.pdf"), "kept");
}

TEST(FreeName, AFolderThatCannotBeWrittenIsAnError) {
  test::TempDir dir;
  // A name that cannot be reserved must come back as an error, not as a path the caller would fail
  // to write later.
  EXPECT_FALSE(windows::unique_path(dir.path() / "missing", "a.pdf"));
}

class WebviewDownload : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(windows::open_app_window(t.app, "main", "/")); }

  platform::DownloadEvent requested(std::string url, std::optional<fs::path> proposed) {
    platform::DownloadEvent event{platform::DownloadEvent::Kind::Requested, std::move(url),
                                  std::move(proposed), false};
    EXPECT_TRUE(windows::on_download(t.app, event));
    return event;
  }

  void finished(std::string url, std::optional<fs::path> reported, bool success) {
    platform::DownloadEvent event{platform::DownloadEvent::Kind::Finished, std::move(url),
                                  std::move(reported), success};
    EXPECT_TRUE(windows::on_download(t.app, event));
  }

  // Counts the downloads that were requested and have not finished yet.
  size_t in_progress() {
    return t.app->states().get<windows::Downloads>()->in_progress.with([](auto& map) { return map.size(); });
  }

  TestApp t;
  // Must stay below t: members are initialized in the order of declaration, and this one reads
  // t.dir.
  fs::path downloads = t.dir.path() / "downloads";
};

TEST_F(WebviewDownload, GoesToTheDownloadsFolderUnderAFreeName) {
  // Just the last part of the proposed path is used, so a suggestion cannot pick another folder.
  auto first = requested("vq://localhost/a", fs::path("/proposed/by/webkit/informe.csv"));
  EXPECT_EQ(first.path, downloads / "informe.csv");
  // The first download has not finished, yet its name is already taken, so this one gets the
  // number.
  auto second = requested("vq://localhost/b", fs::path("informe.csv"));
  EXPECT_EQ(second.path, downloads / "informe (1).csv");
  auto unnamed = requested("vq://localhost/c", std::nullopt);
  EXPECT_EQ(unnamed.path, downloads / "descarga");
  // A path that ends in a slash has an empty file name and is treated like a missing proposal.
  auto unnamed_again = requested("vq://localhost/d", fs::path("carpeta/"));
  EXPECT_EQ(unnamed_again.path, downloads / "descarga (1)");
  EXPECT_EQ(in_progress(), 4u);
}

TEST_F(WebviewDownload, WithoutADownloadsFolderGoesToTheTemporaryFolder) {
  // Makes the lookup of the downloads folder fail, so the temporary folder has to stand in.
  t.folders->set_unresolvable("downloads", true);
  auto event = requested("vq://localhost/a", fs::path("x.csv"));
  EXPECT_EQ(event.path, t.dir.path() / "tmp" / "x.csv");
}

TEST_F(WebviewDownload, AFinishedDownloadIsShownAndForgotten) {
  auto event = requested("vq://localhost/a", fs::path("x.csv"));
  // Stands in for the webview, which would write the content to the chosen path.
  write_file(*event.path, "a,b\n");
  finished("vq://localhost/a", std::nullopt, true);
  EXPECT_EQ(t.shell->revealed_paths(), std::vector<fs::path>{*event.path});
  EXPECT_EQ(in_progress(), 0u);

  // The path the webview reports wins over the remembered one.
  requested("vq://localhost/b", fs::path("y.csv"));
  // This file is not created by the test, so the reveal goes by the reported path alone.
  finished("vq://localhost/b", downloads / "renamed.csv", true);
  EXPECT_EQ(t.shell->revealed_paths().back(), downloads / "renamed.csv");
}

TEST_F(WebviewDownload, AFailedDownloadIsNotShownAndLeavesNoFile) {
  auto event = requested("vq://localhost/a", fs::path("x.csv"));
  // Proves that the reserved file was there, so its absence at the end comes from the cleanup
  // after the failure.
  ASSERT_TRUE(fs::exists(*event.path));
  finished("vq://localhost/a", std::nullopt, false);
  EXPECT_TRUE(t.shell->revealed_paths().empty());
  EXPECT_EQ(in_progress(), 0u);
  EXPECT_FALSE(fs::exists(*event.path));
}

// Feeds answers to save_document and looks at the documents folder. The folder path depends on t,
// so t must be declared first.
class BackendDocument : public testing::Test {
 protected:
  // Without a disposition the answer has no headers, which leads to the default name.
  http::Answer answer(int status, std::optional<std::string> disposition, std::string body) {
    http::Answer a{status, {}, std::move(body)};
    if (disposition) a.headers.add("Content-Disposition", *disposition);
    return a;
  }

  TestApp t;
  fs::path documents = t.dir.path() / "local" / "test.ventaro.desktop" / "documents";
};

TEST_F(BackendDocument, IsSavedUnderItsNameAndOpened) {
  windows::save_document(*t.app, answer(200, "attachment; filename*=UTF-8''Factura%20001.pdf", "%PDF-1"));
  EXPECT_EQ(read_file(documents / "Factura 001.pdf"), "%PDF-1");
  windows::save_document(*t.app, answer(200, "attachment; filename*=UTF-8''Factura%20001.pdf", "%PDF-2"));
  EXPECT_EQ(read_file(documents / "Factura 001 (1).pdf"), "%PDF-2");
  EXPECT_EQ(read_file(documents / "Factura 001.pdf"), "%PDF-1");
  EXPECT_EQ(t.shell->opened_paths(),
            (std::vector<fs::path>{documents / "Factura 001.pdf", documents / "Factura 001 (1).pdf"}));
  // Only the user may list the folder or read the documents.
  EXPECT_EQ(mode_of(documents), 0700u);
  EXPECT_EQ(mode_of(documents.parent_path()), 0700u);
  EXPECT_EQ(mode_of(documents / "Factura 001.pdf"), 0600u);
  EXPECT_EQ(mode_of(documents / "Factura 001 (1).pdf"), 0600u);
}

TEST_F(BackendDocument, ANameTooLongForAFileIsShortenedAndSaved) {
  const std::string stem = std::string(300, 'a');
  windows::save_document(*t.app, answer(200, "attachment; filename=" + stem + ".pdf", "x"));
  fs::path saved = documents / (std::string(251, 'a') + ".pdf");
  EXPECT_EQ(read_file(saved), "x");
  EXPECT_EQ(t.shell->opened_paths(), std::vector<fs::path>{saved});
}

TEST_F(BackendDocument, WithoutANameIsTheDefaultDocument) {
  // A 204 with an empty body still counts as success and leaves an empty file, so the next two
  // documents are numbered 1 and 2.
  windows::save_document(*t.app, answer(204, std::nullopt, ""));
  windows::save_document(*t.app, answer(200, "inline", "1"));
  windows::save_document(*t.app, answer(200, std::nullopt, "2"));
  EXPECT_EQ(read_file(documents / "documento.pdf"), "");
  EXPECT_EQ(read_file(documents / "documento (1).pdf"), "1");
  EXPECT_EQ(read_file(documents / "documento (2).pdf"), "2");
}

TEST_F(BackendDocument, AnErrorAnswerSavesAndOpensNothing) {
  // 199 and 300 lie just outside the success range of 200 to 299; the others are common error
  // answers.
  for (int status : {199, 300, 401, 404, 503})
    windows::save_document(*t.app, answer(status, std::nullopt, "x"));
  // The status must be checked before the folder is made, since even an empty documents folder
  // fails this line.
  EXPECT_FALSE(fs::exists(documents));
  EXPECT_TRUE(t.shell->opened_paths().empty());
}

TEST_F(BackendDocument, AFileThatCannotBeWrittenIsNeitherKeptNorOpened) {
  // The file is written through a sibling, and a folder stands in the sibling's place.
  fs::create_directories(documents / "documento.pdf.tmp");
  windows::save_document(*t.app, answer(200, std::nullopt, "x"));
  EXPECT_TRUE(t.shell->opened_paths().empty());
  EXPECT_FALSE(fs::exists(documents / "documento.pdf"));
}

TEST_F(BackendDocument, TheRoutersRefusalOfAnUnsignedRequestSavesNothing) {
  // The other tests of this fixture hand over a ready answer. This one starts from the URL, so the
  // refusal has to pass through the whole fetch before save_document's rule can apply.
  test::run_sync(t.runtime->executor(), windows::download_backend_file(
                                            t.app, "vq://localhost/api/backend/companies/7/invoices/1/pdf"));
  EXPECT_FALSE(fs::exists(documents));
  EXPECT_TRUE(t.shell->opened_paths().empty());
}

TEST(OpenWithSystem, AMissingPathIsAnError) {
  TestApp t;
  // The path is checked before the shell is asked, so nothing is recorded as opened.
  EXPECT_FALSE(windows::open_with_system(*t.app, t.dir.path() / "missing.pdf"));
  EXPECT_TRUE(t.shell->opened_paths().empty());
  // A folder is accepted as well: the path has to exist but need not be a regular file.
  EXPECT_TRUE(windows::open_with_system(*t.app, t.dir.path()));
  EXPECT_EQ(t.shell->opened_paths(), std::vector<fs::path>{t.dir.path()});
}

}  // namespace
