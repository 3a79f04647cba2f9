#pragma once
// The seeded data of the fake backend: two shops with their items, clients and categories, made
// the same way on every start so that tests and a person watching the demonstration see the same
// names.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_backend {

using Json = nlohmann::json;

struct Company {
  std::string id;
  std::string name;
  std::string tax_id;
  bool offline_sales_enabled = false;
  bool shift_open = false;  // whether the seeded data opens its cash drawer
  std::vector<Json> categories;
  std::vector<Json> items;
  std::vector<Json> clients;
};

inline constexpr size_t SEEDED_ITEMS = 1000;
inline constexpr size_t SEEDED_CLIENTS = 200;

// "c-1": a grocery that may sell offline and has its drawer open; "c-2": a hardware store that
// may not, with its drawer closed. Each has SEEDED_ITEMS items and SEEDED_CLIENTS clients, the
// first client being the final consumer.
std::vector<Company> seeded_companies();

// The thirteen digits of an EAN-13 code whose first twelve are given.
std::string ean13(const std::string& first_twelve);

}  // namespace fake_backend
