/*
 * Builds each shop's catalogue by crossing a short list of products with a list of brands and
 * deriving the remaining fields from running numbers. No clock or random source is involved, so
 * ids, prices, barcodes and stock depend only on an entry's place in the tables.
 * seeded_companies() walks the shops in order and fills categories before items, because each item
 * copies the id of its category. Reordering or inserting rows therefore renumbers what follows and
 * changes its derived values.
 */
#include "catalogue.h"

#include <array>
#include <cstdio>

namespace fake_backend {

namespace {

// The category index counts from 0 and is looked up with at(), so an index beyond the shop's
// categories throws while the data is being built instead of giving an item without a category.
struct Product {
  const char* name;
  int category;  // index into the shop's category names
  int64_t base_cents;
};

// Both shops have 50 products and 20 brands, and 50 * 20 gives exactly the 1000 of SEEDED_ITEMS.
// With fewer rows the item loops would end early and the shop would have fewer items; extra rows
// would be cut off at the limit.
struct ShopSeed {
  const char* id;
  const char* name;
  const char* tax_id;
  bool offline_sales_enabled;
  bool shift_open;
  std::vector<const char*> categories;
  std::vector<Product> products;  // times the brands: SEEDED_ITEMS items
  std::vector<const char*> brands;
};

const std::array<const char*, 20> FIRST_NAMES = {
    "Ana",   "Luis",   "María", "José",  "Carmen", "Pedro",  "Rosa",  "Juan",  "Altagracia", "Miguel",
    "Elena", "Rafael", "Lucía", "Ramón", "Teresa", "Manuel", "Julia", "Félix", "Marta",      "Andrés"};
const std::array<const char*, 10> LAST_NAMES = {"Pérez", "Rodríguez", "Gómez",   "Martínez", "Santos",
                                                "Núñez", "Reyes",     "Jiménez", "Castillo", "Vargas"};

std::vector<ShopSeed> seeds() {
  return {
      {"c-1",
       "Colmado La Esquina",
       "131000001",
       true,
       true,
       {"Granos", "Despensa", "Lácteos", "Bebidas", "Limpieza", "Higiene", "Víveres", "Embutidos"},
       {{"Arroz", 0, 4500},
        {"Habichuelas rojas", 0, 6500},
        {"Habichuelas negras", 0, 6500},
        {"Lentejas", 0, 5500},
        {"Maíz", 0, 3500},
        {"Aceite de soya", 1, 18500},
        {"Azúcar crema", 1, 4000},
        {"Sal yodada", 1, 1500},
        {"Café molido", 1, 16000},
        {"Pasta espagueti", 1, 3500},
        {"Salsa de tomate", 1, 2500},
        {"Harina de trigo", 1, 3000},
        {"Avena", 1, 6000},
        {"Sardinas", 1, 7500},
        {"Atún en agua", 1, 9500},
        {"Galletas de soda", 1, 2500},
        {"Chocolate de mesa", 1, 4500},
        {"Sopita", 1, 500},
        {"Orégano", 1, 1500},
        {"Vinagre", 1, 3000},
        {"Mayonesa", 1, 12000},
        {"Leche en polvo", 2, 38000},
        {"Leche entera", 2, 7500},
        {"Mantequilla", 2, 9000},
        {"Queso de freír", 2, 19000},
        {"Yogur", 2, 5500},
        {"Refresco de cola", 3, 6000},
        {"Jugo de naranja", 3, 8500},
        {"Agua", 3, 2500},
        {"Malta", 3, 5000},
        {"Jabón de cuaba", 4, 3500},
        {"Detergente", 4, 14500},
        {"Cloro", 4, 4500},
        {"Suavizante", 4, 12500},
        {"Papel higiénico", 5, 9500},
        {"Pasta dental", 5, 8500},
        {"Champú", 5, 17500},
        {"Desodorante", 5, 15500},
        {"Plátano", 6, 1500},
        {"Yuca", 6, 2500},
        {"Cebolla", 6, 4500},
        {"Ajo", 6, 6000},
        {"Papa", 6, 3500},
        {"Guineo", 6, 800},
        {"Aguacate", 6, 5000},
        {"Salami", 7, 16500},
        {"Jamón", 7, 22000},
        {"Salchichas", 7, 9500},
        {"Longaniza", 7, 25000},
        {"Huevos", 7, 28000}},
       {"La Famosa", "Don Pedro", "El Molino",   "Doña Ana", "Del Campo",  "Sol",      "Caribe",
        "Bahía",     "La Isla",   "Monte Verde", "Río Azul", "El Sabor",   "Tropical", "La Vega",
        "Cibao",     "Quisqueya", "Palmar",      "San José", "La Criolla", "Real"}},
      {"c-2",
       "Ferretería Central",
       "131000002",
       false,
       false,
       {"Herramientas", "Electricidad", "Plomería", "Construcción", "Pinturas", "Seguridad"},
       {{"Martillo", 0, 45000},
        {"Destornillador", 0, 15000},
        {"Alicate", 0, 32000},
        {"Llave inglesa", 0, 38000},
        {"Cinta métrica", 0, 22000},
        {"Taladro", 0, 450000},
        {"Broca", 0, 6000},
        {"Sierra", 0, 55000},
        {"Serrucho", 0, 42000},
        {"Nivel", 0, 28000},
        {"Pala", 0, 65000},
        {"Pico", 0, 70000},
        {"Carretilla", 0, 380000},
        {"Escalera", 0, 520000},
        {"Cable eléctrico", 1, 9500},
        {"Bombillo LED", 1, 12000},
        {"Interruptor", 1, 8500},
        {"Tomacorriente", 1, 9500},
        {"Extensión eléctrica", 1, 35000},
        {"Breaker", 1, 48000},
        {"Caja eléctrica", 1, 6500},
        {"Tubo PVC", 2, 18000},
        {"Codo PVC", 2, 2500},
        {"Llave de paso", 2, 32000},
        {"Teflón", 2, 1500},
        {"Manguera", 2, 85000},
        {"Pegamento PVC", 2, 14000},
        {"Cemento", 3, 62000},
        {"Varilla", 3, 42000},
        {"Alambre", 3, 9000},
        {"Malla", 3, 125000},
        {"Zinc", 3, 78000},
        {"Tornillo", 3, 500},
        {"Clavo", 3, 300},
        {"Tuerca", 3, 400},
        {"Perno", 3, 1200},
        {"Arandela", 3, 200},
        {"Bisagra", 3, 9500},
        {"Candado", 5, 35000},
        {"Cerradura", 5, 125000},
        {"Pintura", 4, 145000},
        {"Brocha", 4, 12000},
        {"Rodillo", 4, 25000},
        {"Thinner", 4, 32000},
        {"Masilla", 4, 28000},
        {"Lija", 4, 2500},
        {"Silicón", 4, 18000},
        {"Guantes", 5, 15000},
        {"Casco", 5, 45000},
        {"Gafas de seguridad", 5, 22000}},
       {"Fuerte",  "Maestro",    "Obra",    "Titán",    "Roca",       "Acero",  "Firme",
        "Andamio", "Puente",     "Viga",    "Cimiento", "Martillazo", "Taller", "Hogar",
        "Pro",     "Industrial", "Clásico", "Norte",    "Sur",        "Centro"}},
  };
}

// The width is a minimum: padded(7, 4) is "0007", while a number with more digits than the width
// is written in full and makes the id or barcode longer.
std::string padded(size_t n, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*zu", width, n);
  return text;
}

}  // namespace

// Expects twelve ASCII digits and does not check them. Digits are weighted 1, 3, 1, 3 from the
// left, and the check digit lifts the sum to a multiple of ten. For 746100000001 the sum is 7 + 12
// + 6 + 3 + 3 = 31, so 9 is appended. The outer % 10 turns a result of 10 into 0 when the sum
// already ends in 0.
std::string ean13(const std::string& first_twelve) {
  int sum = 0;
  for (size_t i = 0; i < first_twelve.size() && i < 12; ++i)
    sum += (first_twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return first_twelve + static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::vector<Company> seeded_companies() {
  std::vector<Company> companies;
  int shop_number = 0;
  for (const ShopSeed& seed : seeds()) {
    // Counts from 1 and becomes the fourth digit of each barcode, which keeps the shops' barcodes
    // apart. It has to stay a single digit, or the text given to ean13() grows past twelve
    // characters.
    ++shop_number;
    Company company{seed.id, seed.name, seed.tax_id, seed.offline_sales_enabled, seed.shift_open, {}, {}, {}};
    for (size_t c = 0; c < seed.categories.size(); ++c) {
      company.categories.push_back(Json{{"id", company.id + "-cat-" + std::to_string(c + 1)},
                                        {"name", seed.categories[c]},
                                        {"is_active", true}});
    }
    // Brand by brand, so that the first items of the list are one of each product.
    size_t number = 0;
    for (size_t b = 0; b < seed.brands.size() && number < SEEDED_ITEMS; ++b) {
      for (size_t p = 0; p < seed.products.size() && number < SEEDED_ITEMS; ++p) {
        // Raised before use, so numbering starts at 1 and runs on across brands: product p of
        // brand b gets b * 50 + p + 1 with the present tables. The first item of the second brand
        // is number 51, with an id ending in "-i0051".
        ++number;
        const Product& product = seed.products[p];
        // Prices differ a little by brand, in steps of 5 pesos.
        const int64_t price = product.base_cents + static_cast<int64_t>((b * 7 + p * 3) % 11) * 500;
        // The remainders spread the special cases over the list: every fifth item does not track
        // its inventory, and numbers 97, 194 and so on up to 970 are inactive. Stock is held in
        // thousandths of a unit and ranges from 5 to 54 units; item 1 gets 7 % 50 + 5 = 12 units,
        // stored as 12000.
        company.items.push_back(Json{
            {"id", company.id + "-i" + padded(number, 4)},
            {"number", number},
            {"name", std::string(product.name) + " " + seed.brands[b]},
            {"barcode", ean13("746" + std::to_string(shop_number) + padded(number, 8))},
            {"category_id", company.categories.at(static_cast<size_t>(product.category))["id"]},
            {"price_cents", price},
            {"tax_rate_bp", 1800},
            {"unit", "UND"},
            {"tracks_inventory", number % 5 != 0},
            {"on_hand_milli", static_cast<int64_t>((number * 7) % 50 + 5) * 1000},
            {"is_active", number % 97 != 0},
        });
      }
    }
    // Written out by hand because it takes number 1 and has no document; the loop below continues
    // from 2 in the same id format.
    company.clients.push_back(Json{{"id", company.id + "-cl0001"},
                                   {"number", 1},
                                   {"name", "Consumidor final"},
                                   {"commercial_name", ""},
                                   {"display_name", "Consumidor final"},
                                   {"document_number", ""},
                                   {"is_final_consumer", true},
                                   {"is_active", true}});
    // The first name follows n % 20 and the first surname n / 20, which gives 200 different pairs
    // before they repeat. Client 200 falls on the pair that 0 would have had, and 0 is not used,
    // so no two generated clients share a full name.
    for (size_t n = 2; n <= SEEDED_CLIENTS; ++n) {
      const std::string name = std::string(FIRST_NAMES[n % FIRST_NAMES.size()]) + " " +
                               LAST_NAMES[(n / FIRST_NAMES.size()) % LAST_NAMES.size()] + " " +
                               LAST_NAMES[n % LAST_NAMES.size()];
      // Every tenth client is a business, 20 in all, with a nine-digit document: client 10 gets
      // 100000010. The others get a dashed one built from n * 37, such as 001-0000074-2 for client
      // 2.
      const bool business = n % 10 == 0;
      Json client{
          {"id", company.id + "-cl" + padded(n, 4)},
          {"number", n},
          {"name", name},
          {"commercial_name", business ? "Comercial " + std::string(LAST_NAMES[n % LAST_NAMES.size()]) : ""},
          {"display_name", name},
          {"document_number",
           business ? "1" + padded(n, 8) : "001-" + padded(n * 37, 7) + "-" + std::to_string(n % 10)},
          {"is_final_consumer", false},
          {"is_active", n % 50 != 0}};
      // Only the id is set here; no price list is stored with the company. The shop's price-lists
      // route answers for whatever id it is asked.
      if (business) client["price_list_id"] = company.id + "-pl-mayorista";
      company.clients.push_back(std::move(client));
    }
    companies.push_back(std::move(company));
  }
  return companies;
}

}  // namespace fake_backend
