#include "foundation/model_mapper.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "foundation/hex.h"

namespace vanyx::model_mapper {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Reads a whole decimal text (surrounding blanks allowed) as a double; false when it is not one.
bool parseDouble(std::string_view text, double& out) {
  std::string s(trim(text));
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(d)) return false;
  out = d;
  return true;
}

// A double that fits the integer type, truncated toward zero.
template <class I>
bool fromDouble(double d, I& out) {
  if (!std::isfinite(d)) return false;
  double t = std::trunc(d);
  // The upper bound of the integer type is 2^63 or 2^64, both exact doubles; compare against it exclusively.
  constexpr double kUpper = std::is_signed_v<I> ? 9223372036854775808.0 : 18446744073709551616.0;
  constexpr double kLower = std::is_signed_v<I> ? -9223372036854775808.0 : 0.0;
  if (t < kLower || t >= kUpper) {
    // Unsigned properties take negative values that fit int64 in two's complement.
    if constexpr (!std::is_signed_v<I>) {
      if (t < 0 && t >= -9223372036854775808.0) {
        out = static_cast<I>(static_cast<int64_t>(t));
        return true;
      }
    }
    return false;
  }
  out = static_cast<I>(t);
  return true;
}

template <class I>
bool parseInteger(std::string_view text, I& out) {
  std::string_view s = trim(text);
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  I value{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc() && ptr == s.data() + s.size()) {
    out = value;
    return true;
  }
  if constexpr (!std::is_signed_v<I>) {
    int64_t negative = 0;
    auto [p2, e2] = std::from_chars(s.data(), s.data() + s.size(), negative);
    if (e2 == std::errc() && p2 == s.data() + s.size()) {
      out = static_cast<I>(negative);
      return true;
    }
  }
  double d = 0;
  return parseDouble(s, d) && fromDouble(d, out);
}

template <class I>
bool readInteger(const Value& v, I& out) {
  switch (v.type()) {
    case Value::value_t::null:
      out = 0;
      return true;
    case Value::value_t::boolean:
      out = v.get<bool>() ? 1 : 0;
      return true;
    case Value::value_t::number_integer:
      out = static_cast<I>(v.get<int64_t>());
      return true;
    case Value::value_t::number_unsigned:
      out = static_cast<I>(v.get<uint64_t>());
      return true;
    case Value::value_t::number_float:
      return fromDouble(v.get<double>(), out);
    case Value::value_t::string:
      return parseInteger(v.get_ref<const std::string&>(), out);
    default:
      return false;
  }
}

}  // namespace

const Value* valueForKeyPath(const Value& dict, std::string_view path) {
  const Value* cur = &dict;
  while (true) {
    if (!cur->is_object()) return nullptr;
    size_t dot = path.find('.');
    std::string_view key = path.substr(0, dot);
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    if (dot == std::string_view::npos) return &*it;
    cur = &*it;
    path.remove_prefix(dot + 1);
  }
}

const Value* valueForKeys(const Value& dict, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    if (const Value* v = valueForKeyPath(dict, k)) return v;
  }
  return nullptr;
}

void setValueForKeyPath(Value& dict, std::string_view path, Value value) {
  Value* cur = &dict;
  while (true) {
    if (!cur->is_object()) *cur = Value::object();
    size_t dot = path.find('.');
    std::string key(path.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*cur)[key] = std::move(value);
      return;
    }
    cur = &(*cur)[key];
    path.remove_prefix(dot + 1);
  }
}

bool read(const Value& v, std::string& out) {
  switch (v.type()) {
    case Value::value_t::null:
      out.clear();
      return true;
    case Value::value_t::string:
      out = v.get_ref<const std::string&>();
      return true;
    case Value::value_t::boolean:
      out.assign(1, v.get<bool>() ? '1' : '0');
      return true;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      out = v.dump();
      return true;
    default:
      return false;
  }
}

bool read(const Value& v, bool& out) {
  switch (v.type()) {
    case Value::value_t::null:
      out = false;
      return true;
    case Value::value_t::boolean:
      out = v.get<bool>();
      return true;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      out = v.get<double>() != 0;
      return true;
    case Value::value_t::string: {
      std::string_view s = trim(v.get_ref<const std::string&>());
      if (equalsNoCase(s, "true") || equalsNoCase(s, "yes")) {
        out = true;
        return true;
      }
      if (equalsNoCase(s, "false") || equalsNoCase(s, "no") || equalsNoCase(s, "null") || s.empty()) {
        out = false;
        return true;
      }
      double d = 0;
      if (!parseDouble(s, d)) return false;
      out = d != 0;
      return true;
    }
    default:
      return false;
  }
}

bool read(const Value& v, int64_t& out) { return readInteger(v, out); }
bool read(const Value& v, uint64_t& out) { return readInteger(v, out); }

bool read(const Value& v, double& out) {
  switch (v.type()) {
    case Value::value_t::null:
      out = 0;
      return true;
    case Value::value_t::boolean:
      out = v.get<bool>() ? 1 : 0;
      return true;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      out = v.get<double>();
      return true;
    case Value::value_t::string:
      return parseDouble(v.get_ref<const std::string&>(), out);
    default:
      return false;
  }
}

bool read(const Value& v, Bytes& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_string()) return false;
  out = vanyxsdk_dataFromHexString(v.get_ref<const std::string&>());
  return true;
}

bool read(const Value& v, Value& out, JsonKind kind) {
  if (v.is_null() || kind == JsonKind::Any || (kind == JsonKind::Dictionary && v.is_object()) ||
      (kind == JsonKind::Array && v.is_array())) {
    out = v;
    return true;
  }
  return false;
}

bool read(const Value& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  for (const auto& e : v) {
    if (e.is_string()) list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return true;
}

Value write(const std::string& v) { return v.empty() ? Value() : Value(v); }
Value write(bool v) { return v; }
Value write(int64_t v) { return v; }
Value write(uint64_t v) { return v; }
Value write(double v) { return std::isfinite(v) ? Value(v) : Value(0.0); }
Value write(const Bytes& v) { return v.empty() ? Value() : Value(vanyxsdk_hexString(v)); }
Value write(const Value& v) { return v; }
Value write(const std::vector<std::string>& v) { return Value(v); }

size_t combineHash(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace vanyx::model_mapper
