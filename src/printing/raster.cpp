/*
 * Turns a request body into a Raster in two steps. read_raster_job settles the JSON form and the
 * types; check_raster_job decodes the data and holds it against the declared size. Code that walks
 * the rows, such as encode_raster, does no bounds checks and relies on the second step.
 */
#include "printing/raster.h"

#include <array>

#include "common/crypto.h"
#include "printing/strict_json.h"

namespace printing {

namespace {

using strict_json::Shape;

constexpr strict_json::Field RASTER_FIELDS[] = {
    {"width", &strict_json::SCALAR}, {"height", &strict_json::SCALAR}, {"data", &strict_json::SCALAR}};
constexpr Shape RASTER_SHAPE{.kind = Shape::Kind::Record, .fields = RASTER_FIELDS, .positions = 3};

}  // namespace

std::optional<RasterJob> read_raster_job(std::string_view body) {
  using strict_json::Value;
  auto value = strict_json::parse(body, RASTER_SHAPE);
  if (!value) return std::nullopt;
  std::array<Value*, 3> fields{};
  if (value->is(Value::Kind::Array)) {
    // All three values are required, so the array form has no shorter variant.
    if (value->size() != 3) return std::nullopt;
    for (size_t i = 0; i < 3; ++i) fields[i] = &value->items[i];
  } else {
    if (!value->is(Value::Kind::Object)) return std::nullopt;
    for (strict_json::Member& member : value->members) {
      if (member.key == "width") fields[0] = &member.value;
      if (member.key == "height") fields[1] = &member.value;
      if (member.key == "data") fields[2] = &member.value;
    }
  }
  if (fields[0] == nullptr || fields[1] == nullptr || fields[2] == nullptr) return std::nullopt;
  // The limit makes the narrowing casts below lossless; zero still passes here and is refused by
  // check_raster_job.
  auto width = strict_json::read_unsigned(*fields[0], UINT32_MAX);
  auto height = strict_json::read_unsigned(*fields[1], UINT32_MAX);
  if (!width || !height || !fields[2]->is(Value::Kind::String)) return std::nullopt;
  // The data can be megabytes: move it out of the tree rather than copy it.
  return RasterJob{static_cast<uint32_t>(*width), static_cast<uint32_t>(*height), std::move(fields[2]->text)};
}

std::optional<Raster> check_raster_job(const RasterJob& job) {
  auto bits = common::base64_decode(job.data, common::Base64::Standard);
  if (!bits) return std::nullopt;
  // Rows are whole bytes without padding, so a width of 12 is refused.
  if (job.width == 0 || job.width > MAX_RASTER_WIDTH || job.width % 8 != 0) return std::nullopt;
  if (job.height == 0 || job.height > MAX_RASTER_HEIGHT) return std::nullopt;
  // The match must be exact: 16 dots by 10 rows take 2 * 10 = 20 bytes, and 19 or 21 are refused.
  // The cast has the product computed as size_t.
  if (bits->size() != static_cast<size_t>(job.width / 8) * job.height) return std::nullopt;
  return Raster{job.width, job.height, std::move(*bits)};
}

}  // namespace printing
