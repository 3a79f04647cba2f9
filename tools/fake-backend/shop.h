#pragma once
// A stand-in for the service's backend with a shop's worth of data behind it: sign-in with e-mail
// and password or through the social sign-in page, the companies and their settings, items,
// clients and cash drawers, the catalogue's changes page by page, invoices and cash movements
// kept by their Idempotency-Key, and the health probe. It answers through a test::FakeBackend,
// which records what it received.
//
//   test::FakeBackend backend;
//   fake_backend::Shop shop;
//   shop.serve_on(backend);           // every request that no test handler takes
//   ... the program sells ...
//   shop.invoices()                   // what was accepted, with how often each key was posted
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "support/fake_backend.h"

namespace fake_backend {

struct ShopOptions {
  // The account that signs in with e-mail and password.
  std::string email = "caja@colmado.example";
  std::string password = "caja1234";
  int64_t token_lifetime_seconds = 3600;
};

// Where the program asks for the update manifest, on the update host (here the same server).
inline constexpr const char* MANIFEST_PATH = "/descargas/desktop/latest.json";

// An update that the manifest offers, with its installer and the base64 text of the installer's
// minisign signature file.
struct PublishedUpdate {
  std::string version;
  std::string package;
  std::string signature;
};

// One invoice the backend accepted.
struct Invoice {
  std::string company;
  std::string idempotency_key;  // empty when it was posted without one
  std::string number;
  Json body;      // as it was posted
  int posts = 1;  // how many times its key was posted
};

class Shop {
 public:
  explicit Shop(ShopOptions options = {});

  // Installs the shop as the backend's fallback: it answers what no handler of the backend takes.
  void serve_on(test::FakeBackend& backend);
  test::Reply answer(const test::Recorded& request);

  std::vector<Invoice> invoices() const;
  // While set, an invoice post is committed (or answered from its key) as usual, but the connection
  // is dropped before the answer goes out: the answer is lost on its way back.
  void lose_invoice_answers(bool lose);

  // From now on the manifest offers the update, its package served from this shop's `base_url`
  // (https: the program downloads nothing else); until then the manifest offers none.
  void publish_update(const std::string& base_url, PublishedUpdate update);
  // The path of a version's package.
  static std::string package_path(const std::string& version);
  const ShopOptions& options() const { return m_options; }

 private:
  struct Entry {
    Json body;
    int64_t revision = 1;
  };
  struct Tombstone {
    std::string kind;  // "items" or "clients"
    std::string id;
    int64_t revision = 1;
  };
  struct CompanyData {
    Company seed;
    std::vector<Entry> items;
    std::vector<Entry> clients;
    std::vector<Tombstone> tombstones;
    std::optional<Json> shift;  // the open cash shift
    int64_t invoice_sequence = 0;
  };
  struct Stored {
    int status;
    std::string body;
  };

  test::Reply manifest() const;
  test::Reply auth(const std::string& endpoint, const test::Recorded& request);
  test::Reply sign_in_page(const test::Recorded& request);
  test::Reply company_route(CompanyData& company, const std::vector<std::string>& rest,
                            const test::Recorded& request);
  // Items are also found by barcode and by "#number"; clients by document number.
  enum class Listing { Items, Clients };
  test::Reply list(const std::vector<Entry>& entries, const test::Recorded& request, Listing listing);
  test::Reply sync_page(CompanyData& company, const test::Recorded& request);
  test::Reply post_invoice(CompanyData& company, const test::Recorded& request);
  test::Reply post_movement(CompanyData& company, const std::string& shift, const test::Recorded& request);
  // The stored answer of an earlier post with the same key, if any.
  std::optional<test::Reply> replay(const CompanyData& company, const std::string& key);
  // Keeps the answer under the key (when there is one) and gives it.
  test::Reply keep(const CompanyData& company, const std::string& key, int status, const Json& answer);
  Json issue_tokens();
  bool signed_in(const test::Recorded& request) const;
  Json company_summary(const CompanyData& company) const;

  ShopOptions m_options;
  Json m_user;
  mutable std::mutex m_mutex;
  int64_t m_revision = 1;
  int64_t m_token_counter = 0;
  std::map<std::string, CompanyData> m_companies;
  std::vector<std::string> m_company_order;
  std::map<std::string, int64_t> m_access_tokens;                          // token -> expiry (unix seconds)
  std::map<std::string, bool> m_refresh_tokens;                            // token -> still valid
  std::map<std::string, std::string> m_social_codes;                       // one-time code -> PKCE challenge
  std::map<std::pair<std::string, std::string>, Stored> m_answers_by_key;  // (company, key)
  std::vector<Invoice> m_invoices;
  bool m_invoice_answers_lost = false;
  std::optional<PublishedUpdate> m_update;
  std::string m_update_base;
};

}  // namespace fake_backend
