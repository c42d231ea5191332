/*
 * The text rules of search: trimming as the page trims, LIKE escaping, Bates queries and the
 * reply's JSON form. Pure functions; nothing here touches a database.
 */
#include <cstdint>

#include "storage/search/search.h"

namespace storage::search {
namespace {

// One UTF-8 sequence at `at`: its code point and length. A malformed byte reads as itself, one
// byte long, so it is never taken for white space.
struct Decoded {
  char32_t code;
  // Bytes to step over, at least 1, so the loops in trim_white_space always move forward.
  std::size_t length;
};

// Needs `at` below text.size(), since the lead byte is read before any length check.
Decoded decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
  // Bytes 0x80 to 0xC1 and those above 0xF4 cannot start a sequence, and one that runs past the
  // end is cut off. This check also keeps the loop below inside the text.
  if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || at + length > text.size()) return {lead, 1};
  // The shift leaves just the payload bits of the lead byte. For C2 A0 the length is 2, the mask
  // 0x1F, and 0xC2 gives 2; the loop then makes (2 << 6) | 0x20 = 0xA0.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

// WhiteSpace and LineTerminator of ECMAScript: the characters String.prototype.trim removes.
bool is_js_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes outside A to Z stay as they are, so multi-byte characters survive and the length does not
// change.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "0042" gives "42" and "000" gives an empty view. The result points into `digits`, so that text
// must outlive it.
std::string_view without_leading_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json number_or_null(const std::optional<int64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view kind_text(HitKind kind) {
  switch (kind) {
    case HitKind::Case:
      return "case";
    case HitKind::Project:
      return "project";
    case HitKind::File:
      return "file";
    case HitKind::Record:
      return "record";
    case HitKind::Exhibit:
      return "exhibit";
    case HitKind::Bates:
      return "bates";
  }
  return "case";
}

// The result is a view into `text`, empty when nothing but white space is there.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!is_js_white_space(d.code)) break;
    begin += d.length;
  }
  // The end is found walking forwards, so a malformed byte is never read as part of a sequence.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Decoded d = decode_at(text, at);
    at += d.length;
    // The end moves only past a character that is kept, so inner spaces stay: for " a b " begin is
    // 1, end goes to 2 and then 4, giving "a b".
    if (!is_js_white_space(d.code)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Working byte by byte is enough, because no byte of a multi-byte UTF-8 character equals one
    // of these three. "5%_a" becomes "5\%\_a".
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<BatesQuery> bates_query(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && !is_digit(text[end - 1])) --end;
  if (end == 0) return std::nullopt;
  std::size_t begin = end;
  while (begin > 0 && is_digit(text[begin - 1])) --begin;
  // Earlier digit runs stay in the prefix: "2024-ABC0042x" gives "2024-abc", "42" and "x".
  return BatesQuery{ascii_lower(text.substr(0, begin)),
                    std::string(without_leading_zeros(text.substr(begin, end - begin))),
                    ascii_lower(text.substr(end))};
}

// Numbers are compared as text, so a long run of digits cannot overflow. The label "ABC000042"
// matches the query "abc42".
bool bates_matches(std::string_view label, const BatesQuery& query) {
  const std::string lower = ascii_lower(label);
  const std::string_view view(lower);
  // Prefix and suffix may not share characters: with "a" for both, the label "a" would pass the
  // next test and the length subtraction below would wrap around.
  if (view.size() < query.prefix.size() + query.suffix.size()) return false;
  if (!view.starts_with(query.prefix) || !view.ends_with(query.suffix)) return false;
  const std::string_view middle =
      view.substr(query.prefix.size(), view.size() - query.prefix.size() - query.suffix.size());
  // Without this, a label with no number at all would equal a query for zero, whose number is
  // empty too.
  if (middle.empty()) return false;
  for (char c : middle) {
    // What lies between must be the number alone: for the query "a12", the label "A-12" leaves
    // "-12" and is refused.
    if (!is_digit(c)) return false;
  }
  return without_leading_zeros(middle) == query.number;
}

std::optional<std::string> joined(const std::vector<std::optional<std::string>>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!part) continue;
    const std::string_view trimmed = trim_white_space(*part);
    if (trimmed.empty()) continue;
    // Added only once something is in `out`, so dropped parts leave no stray separator: " A ",
    // none, " " and "B" give "A · B".
    if (!out.empty()) out += " \u00B7 ";
    out += trimmed;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

nlohmann::ordered_json to_json(const SearchResults& results) {
  // Made an array from the start, so a search without hits gives [] rather than null.
  nlohmann::ordered_json hits = nlohmann::ordered_json::array();
  for (const SearchHit& hit : results.hits) {
    nlohmann::ordered_json item;
    item["kind"] = std::string(kind_text(hit.kind));
    item["caseId"] = hit.caseId;
    item["caseName"] = hit.caseName;
    item["projectId"] = text_or_null(hit.projectId);
    item["projectName"] = text_or_null(hit.projectName);
    item["projectArchived"] = hit.projectArchived;
    item["label"] = hit.label;
    item["text"] = text_or_null(hit.text);
    item["fileName"] = text_or_null(hit.fileName);
    item["documentId"] = text_or_null(hit.documentId);
    item["page"] = number_or_null(hit.page);
    item["revision"] = number_or_null(hit.revision);
    hits.push_back(std::move(item));
  }
  nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
  for (const SkippedCase& skip : results.skipped) {
    nlohmann::ordered_json item;
    item["caseId"] = skip.caseId;
    item["caseName"] = skip.caseName;
    item["reason"] = skip.reason;
    skipped.push_back(std::move(item));
  }
  nlohmann::ordered_json out;
  out["hits"] = std::move(hits);
  out["skipped"] = std::move(skipped);
  out["truncated"] = results.truncated;
  return out;
}

}  // namespace storage::search
